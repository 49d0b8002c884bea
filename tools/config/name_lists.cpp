/*
 * Turns a list's text into a lookup by name and two vectors in line order, which suggestions are
 * drawn from; reading a text clears what the list held.
 */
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
        name_list_add(list, f.name, f.writable, f.type);
    }
}

void name_list_add(name_list *list, const std::string &name, bool writable, const std::string &type)
{
    // A repeated name replaces its map entry but is appended to the vectors again.
    list->names[name] = name_entry{writable, type};
    list->all.push_back(name);
    if (writable)
        list->writable.push_back(name);
}
