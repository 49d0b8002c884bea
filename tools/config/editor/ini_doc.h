// A configuration file held line by line for editing: every byte the user
// does not change stays as it was (comments, blank lines, spacing, line ends,
// the order of sections), and each edit touches only the lines it must.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct ini_line {
    std::string text;  // the line without its end
    std::string end;   // "\n", "\r\n" or "" (the last line without an end)
    int id = 0;        // a header line's identity (from 1), kept while the line moves
};

struct ini_doc {
    std::vector<ini_line> lines;
    int next_id = 1;  // the identity the next header line gets
};

// One key line of a section: its key, its value (without spacing or an
// inline comment) and its line (0-based).
struct ini_key {
    std::string key, value;
    int line;
};

struct ini_section {
    std::string name;  // "" for the lines before the first section header
    int header;        // the header's line, -1 for the lines before it
    int id;            // the header line's identity, 0 for the lines before it
    int end;           // the line after the section's last line
    std::vector<ini_key> keys;
};

ini_doc ini_doc_parse(const std::string &text);
std::string ini_doc_text(const ini_doc &doc);

// The sections in file order; the first holds the lines before the first
// header (its name is "" and its header -1).
std::vector<ini_section> ini_doc_sections(const ini_doc &doc);

// The index of the section whose header has identity ID (0: the lines
// before the first header), or -1 when no section has it any more.
int ini_doc_section_of(const ini_doc &doc, int id);

// Sets KEY of section SECTION (an index into ini_doc_sections) to VALUE: its
// first line with that key keeps its spacing and inline comment, or a new
// line in the section's style follows the section's last key line. False
// when there is no such section.
bool ini_doc_set(ini_doc &doc, int section, const std::string &key, const std::string &value);

// Removes every line of KEY in section SECTION. False when there is none.
bool ini_doc_remove_key(ini_doc &doc, int section, const std::string &key);

// Adds the section [NAME] with KEYS after the last key line of the file's
// last section for which IS_KEY_SECTION holds (at the end of the file when
// none does), in the file's own style: its line end, its spacing around '=',
// a blank line before the header where the file puts one before its key
// sections. Returns the new section's index.
int ini_doc_add_section(ini_doc &doc, const std::string &name,
                        const std::vector<std::pair<std::string, std::string>> &keys,
                        const std::function<bool(const std::string &name)> &is_key_section);

// Removes section SECTION from its header to its last key line; comments and
// blank lines after that (which lead into the next section) stay.
bool ini_doc_remove_section(ini_doc &doc, int section);
