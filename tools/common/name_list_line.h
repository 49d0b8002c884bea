// One line of the simulator's name lists, as it ships them in
// Resources/plugins/: DataRefs.txt (a version line, then per line a name, its
// type, "y" when writable, units, description) and Commands.txt (per line a
// name and its description). The checker and the host both read the lists
// line by line through this.
#pragma once

#include <sstream>
#include <string>

namespace name_lists {

struct line_fields {
    std::string name;
    std::string type;  // DataRefs.txt's type column: int, float, double, int[8], byte[260], ...; "" for a command
    bool writable;     // DataRefs.txt's "y"; every command
};

// The fields of LINE of DataRefs.txt (DATAREFS) or Commands.txt. False for a
// line whose first word has no "/" (the version line, headers, blank lines).
inline bool read_line(const std::string &line, bool datarefs, line_fields *out)
{
    std::istringstream fields(line);
    std::string name, type, writable;
    fields >> name >> type >> writable;
    if (name.find('/') == std::string::npos)
        return false;
    out->name = name;
    out->type = datarefs ? type : "";
    out->writable = datarefs ? writable == "y" : true;
    return true;
}

}  // namespace name_lists
