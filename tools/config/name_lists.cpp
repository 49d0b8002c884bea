#include "name_lists.h"

#include <sstream>

void name_list_read(const std::string &text, bool datarefs, name_list *list)
{
    *list = name_list();
    list->loaded = true;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string name, type, w;
        ss >> name >> type >> w;
        if (name.find('/') == std::string::npos)
            continue;  // header lines
        name_entry e{datarefs ? w == "y" : true, datarefs ? type : ""};
        list->names[name] = e;
        list->all.push_back(name);
        if (e.writable)
            list->writable.push_back(name);
    }
}
