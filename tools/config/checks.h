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

// One file's load: its lines and the records it opened.
struct file_check {
    std::string path, label;                   // label: "" for the checked file, its path for the earlier one
    std::string text;                          // the file as read
    std::map<std::string, int> settings_seen;  // "section.key" -> line
    // Each board's port as the file names it so far: board -> (port, line).
    std::map<int, std::pair<std::string, int>> board_ports;
    std::map<int, std::string> headers;  // line of each section header -> the section's name
    record_lines rec[KEY_TABLE_SIZE];
    int opened = 0;  // records this load opened: 0 to opened - 1
    bool full = false;
};

// The target system of the port name's check.
enum check_system { SYSTEM_LINUX, SYSTEM_WINDOWS };

// What one run of the checker is given and finds.
struct check_run {
    std::unique_ptr<file_check> main, base;  // base: the plugins folder's file, loaded first
    name_list datarefs, commands;
    check_system system = SYSTEM_LINUX;
    std::vector<problem> problems;
    int count = 0;           // records in force after the loads
    bool reconnect = false;  // the plugin's reconnect switch: the plugins folder's file's
    // The settings and key table the run loads into: the run's own, empty
    // as a freshly started plugin's.
    std::shared_ptr<config_state> config = std::make_shared<config_state>();
};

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
