// The checks of a configuration: its files are loaded with the plugin's own
// loader and key table, line by line, and every problem found is kept with
// the file and line it belongs to.
#pragma once

#include "config/config_value.h"
#include "config/key_table.h"
#include "name_lists.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

struct problem {
    std::string file;  // "" for the file being checked, else the earlier file's path
    int line;
    bool error;  // false: a warning
    std::string text;
};

// Where each line of one record stands in its file (0: not given).
struct record_lines {
    int mode = 0, name = 0, name_1 = 0, type = 0, min = 0, max = 0, increment = 0, index = 0, wrap = 0;
    std::map<std::string, int> before_type;             // value keys read before the type line
    std::map<int, std::pair<int, std::string>> fields;  // field set (key_field) -> line and key
};

// Where the lines of one board's records stand in one file: the records
// this load opened (0 to opened - 1) and whether its table was full.
struct board_lines {
    record_lines rec[KEY_TABLE_SIZE];
    int opened = 0;
    bool full = false;
};

// One file's load: its lines and the records it opened, board by board.
struct file_check {
    std::string path, label;                   // label: "" for the checked file, its path for the earlier one
    std::string text;                          // the file as read
    std::map<std::string, int> settings_seen;  // "section.key" -> line
    // Each board's port as the file names it so far: board -> (port, line).
    std::map<int, std::pair<std::string, int>> board_ports;
    std::map<int, std::string> headers;  // line of each section header -> the section's name
    board_lines boards[CONFIG_BOARDS];   // board 1's first
    // Bit N set for each board N above 1 that the file has a port section
    // or a key line of.
    unsigned boards_named = 0;
    board_lines &lines(int board) { return boards[board - 1]; }
    const board_lines &lines(int board) const { return boards[board - 1]; }
};

// The target system of the port name's check.
enum check_system { SYSTEM_LINUX, SYSTEM_WINDOWS };

// What one run of the checker is given and finds.
struct check_run {
    std::unique_ptr<file_check> main, base;  // base: the plugins folder's file, loaded first
    name_list datarefs, commands;
    check_system system = SYSTEM_LINUX;
    std::vector<problem> problems;
    int counts[CONFIG_BOARDS] = {};  // each board's records in force after the loads
    // Each board's reconnect switch in the plugin: the plugins folder's file's.
    bool reconnect[CONFIG_BOARDS] = {};
    // The settings and key table the run loads into: the run's own, empty
    // as a freshly started plugin's.
    std::shared_ptr<config_state> config = std::make_shared<config_state>();
};

// Board BOARD's key table in the run (1 to CONFIG_BOARDS; board 1's is the
// configuration's own).
key_table_state *check_keys(check_run &run, int board);

// The boards a run shows beside board 1: bit N for each board N above 1 that
// one of its files names.
unsigned check_boards_named(const check_run &run);

// Whether board BOARD's reader starts with the plugin, from the plugins
// folder's file (RUN's base): board 1 always, another when that file gives
// it a port. A board an aircraft's file names first starts at its load.
bool check_base_serves(const check_run &run, int board);

// Board BOARD's port in force: "" when it has none (or is another board's).
const char *check_port(const check_run &run, int board);

// "[Key0101]" or, for board 2, "[Board2.Key0101]": the section of CODE.
std::string check_section_name(int board, int32_t code);

// Adds a problem of the file that FC checks.
void check_add(check_run &run, const file_check &fc, int line, bool error, const std::string &text);

// Loads FC's text on top of what the table and the settings hold, as the
// plugin does, with the checks of every line (settings, sections, key lines,
// lines the parser skips or cuts).
void check_load(check_run &run, file_check &fc);

// The checks of the records FC opened, against the table as it now stands.
void check_records(check_run &run, file_check &fc);

// What an aircraft's file (LATER) takes over from the earlier file unsaid.
void check_merge(check_run &run, file_check &later, const file_check &earlier);

// The settings in force: the reload key, the port name for the system.
void check_settings(check_run &run);

// Every check of RUN, whose files are read: from a freshly loaded plugin
// (empty table and settings), the plugins folder's file (the base) first and
// the aircraft's file on top, as the plugin loads them. The command line and
// the editor both check this way.
void check_all(check_run &run);
