// The simulator's name lists for completion: every dataref and command with
// its type, array size, writable flag and description, and the search that
// suggests names as the user types (prefix first, then fuzzy).
#pragma once

#include "name_lists.h"

#include <string>
#include <vector>

struct name_info {
    std::string name, lower, type, description;
    int array_size;  // 0: a single value; n: type[n]
    bool writable, replaced;
};

struct name_index {
    bool loaded = false;
    std::vector<name_info> entries;  // in the list's order
    name_list list;                  // the same list as the checker reads it
};

// Reads the text of DataRefs.txt (DATAREFS) or Commands.txt into INDEX.
void name_index_read(const std::string &text, bool datarefs, name_index *index);

// Up to LIMIT names for what the user typed (any case): the names that begin
// with it, then those that hold it, then those that hold its characters in
// order, nearest first. Indexes into INDEX.entries.
std::vector<int> name_index_complete(const name_index &index, const std::string &typed, int limit);
