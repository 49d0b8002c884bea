// One line of the simulator's name lists, as it ships them in
// Resources/plugins/: DataRefs.txt (a version line, then per line a name, its
// type, "y" when writable, units, description) and Commands.txt (per line a
// name and its description). The checker, the host and the configuration
// editor read the lists line by line through this.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>

namespace name_lists {

struct line_fields {
    std::string name;
    std::string type;  // DataRefs.txt's type column: int, float, double, int[8], byte[260], ...; "" for a command
    bool writable;     // DataRefs.txt's "y"; every command
    int array_size;    // n for a type[n], else 0
    std::string description;  // the rest of the line (after the units in DataRefs.txt), without trailing blanks
};

// The rest of LINE after its first N tab- or space-separated words, without
// trailing blanks and carriage return.
inline std::string after_words(const std::string &line, int n)
{
    size_t at = 0;
    for (int w = 0; w < n; w++) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string::npos)
            return "";
        at = line.find_first_of(" \t", at);
        if (at == std::string::npos)
            return "";
    }
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos)
        return "";
    std::string rest = line.substr(at);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ' || rest.back() == '\t'))
        rest.pop_back();
    return rest;
}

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
    const size_t b = out->type.find('[');
    out->array_size = b == std::string::npos ? 0 : std::atoi(out->type.c_str() + b + 1);
    // DataRefs.txt: the name, the type, the flag and the units come first.
    out->description = after_words(line, datarefs ? 4 : 1);
    return true;
}

}  // namespace name_lists
