#include "name_lists.h"

#include "../common/name_list_line.h"

#include <sstream>

void name_list_read(const std::string &text, bool datarefs, name_list *list)
{
    *list = name_list();
    list->loaded = true;
    std::istringstream in(text);
    std::string line;
    name_lists::line_fields f;
    while (std::getline(in, line)) {
        if (!name_lists::read_line(line, datarefs, &f))
            continue;  // header lines
        name_entry e{f.writable, f.type};
        list->names[f.name] = e;
        list->all.push_back(f.name);
        if (e.writable)
            list->writable.push_back(f.name);
    }
}
