// The simulator's lists of its datarefs and commands (DataRefs.txt,
// Commands.txt), read to check the names a configuration uses.
#pragma once

#include <map>
#include <string>
#include <vector>

struct name_entry {
    bool writable;
    std::string type;  // DataRefs.txt's type column: int, float, double, int[8], byte[260], ...
};

struct name_list {
    bool loaded = false;
    std::map<std::string, name_entry> names;
    std::vector<std::string> all, writable;
};

// Fills LIST from the text of a list: DATAREFS for DataRefs.txt (name, type,
// writable flag), else Commands.txt (name, description). Lines without a
// "/" in their first word (the headers) are skipped.
void name_list_read(const std::string &text, bool datarefs, name_list *list);

// Adds one name of a list, as name_list_read does for each line.
void name_list_add(name_list *list, const std::string &name, bool writable, const std::string &type);
