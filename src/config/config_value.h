// A configuration file as a value: the parse reads a text in memory into one
// config_value (the settings, the key records, the problems and what the
// overlay report needs) and touches no module state; config_apply makes a
// value the configuration in force. load_config reads the file, parses,
// applies and tells; the tools parse and apply the same way.
#pragma once

#include "config/config.h"
#include "config/key_table.h"

#include <cstddef>
#include <cstdlib>
#include <cstdint>

// Where a parse writes its event log lines as it meets them, in the file's
// order: each line's text, and the value of each [mode] log line (which
// switches the log for the lines after it). Null members, or no sink at all:
// nothing is written.
struct config_log_sink {
    void (*line)(void *ctx, const char *text);
    void (*log_switch)(void *ctx, const char *value);
    void *ctx;
};

// What a load takes over from the configuration in force: the settings the
// file does not name, the reload key's origin, and the records (by position,
// the file's record N takes over the fields of record N that it does not
// name; by key code the file's records are filled fresh and merged with
// these when the parse ends). RECORDS holds KEY_TABLE_SIZE records.
struct config_before {
    const settings_record *settings;
    const char *reload_key_path;
    int reload_key_line;
    const key_record *records;
    // The board whose key sections the parse reads (0 or 1: board 1); the
    // other boards' sections are passed over.
    int board;
};

// Main thread: the configuration in force, as a load takes it over.
config_before config_current(const config_state *cs);

// The problems one load keeps: the first CONFIG_PROBLEMS_KEPT in full.
inline constexpr int CONFIG_PROBLEMS_KEPT = 20;
inline constexpr int CONFIG_PROBLEM_SIZE = 1600;
inline constexpr int CONFIG_BAD_SECTIONS_KEPT = 64;
inline constexpr int CONFIG_PATH_SIZE = 1024;

// What a load did to one place of the table.
enum key_change_kind { CHANGE_REPLACED, CHANGE_ADDED, CHANGE_REMOVED };
struct key_change {
    int kind;
    int place;       // 1-based: the place in the table as the load leaves it; for a record removed, its earlier place
    int32_t before;  // the earlier record's code
    int32_t after;   // the new record's code
    bool ends;       // the new record is a nop: the table ends there
};

inline constexpr int16_t KEY_FROM_NONE = INT16_MIN;

// One parsed file. Large (some 200 KiB): keep it in static or heap storage.
struct config_value {
    char path[CONFIG_PATH_SIZE];             // the file ("" for a text without one)
    settings_record settings;                // those in force, with the file's over them
    char reload_key_path[CONFIG_PATH_SIZE];  // where the reload key's text came from
    int reload_key_line;
    int32_t overlay;  // OVERLAY_POSITION or OVERLAY_KEY: the file's own rule
    int board;        // the board whose records the parse reads, 1 to CONFIG_BOARDS
    // The line of each board's port setting in this file (0: not named here).
    int port_line[CONFIG_BOARDS];
    // Board 1's read: bit N set for each board N above 1 whose key sections
    // the text has.
    uint32_t boards_named;
    // What the section of the last line read is (every line of a section
    // is the same): its name ("" when none is kept: a first line, a name too
    // long to keep), its board (config_key_board; -1 for a misspelt port
    // section), where its name after the mark begins, whether that is a key
    // section, and its code (config_section_code's result and value).
    char seen_section[64];
    int seen_board;
    int seen_name_at;
    bool seen_key;
    int seen_code_got;
    int32_t seen_code;

    // The parse's place: the line being read (0: not known), and the key
    // section being read ("" outside one).
    int line;
    const char *section;
    const config_log_sink *log;

    // The file's records in its order (its record I is file[I], I below
    // opened): by position, the records in force with the file's lines over
    // them; by key code, filled fresh. FILE_LINE[I] is the line of record I's
    // mode line.
    key_record file[KEY_TABLE_SIZE];
    int32_t file_line[KEY_TABLE_SIZE];
    int opened;
    // Set when a mode line was refused for want of room: the lines after it
    // are counted, not read, and told once when the parse ends.
    bool overflow;
    int32_t refused;
    int full_problem;  // the problem line of the full table; -1: none

    // The records in force when the parse began, and, once applied, the
    // table the load left: its place P holds file[from[P]] when from[P] >= 0,
    // else the earlier record -1 - from[P] as it was.
    key_record before[KEY_TABLE_SIZE];
    int before_count;
    key_record table[KEY_TABLE_SIZE];
    int16_t from[KEY_TABLE_SIZE];  // KEY_FROM_NONE: an empty record
    key_change changes[2 * KEY_TABLE_SIZE];
    int change_count;
    int stay;  // earlier records that stay as they were

    // The problems, "FILE, line N, [SECTION]: TEXT", and how many in all.
    char problem[CONFIG_PROBLEMS_KEPT][CONFIG_PROBLEM_SIZE];
    int problem_head[CONFIG_PROBLEMS_KEPT];  // where each one's text begins
    int problem_total;
    // The bad key sections told already: each once per load.
    char bad_sections[CONFIG_BAD_SECTIONS_KEPT][64];
    int bad_section_count;
};

// The overlay rule the text names: the last [mode] overlay line's, by
// position when there is none. Any thread.
int32_t config_text_overlay(const char *text, size_t size);

// Parses TEXT (SIZE bytes, the file at PATH) over BEFORE into V: every line
// under the file's overlay rule, wherever the file names it, then the end.
// LOG gets the lines in the file's order, by the end of the parse. Any
// thread; V and LOG are the caller's.
void config_parse(config_value *v, const char *text, size_t size, const char *path, const config_before &before,
                  const config_log_sink *log);

// The same in three steps, for a tool that reads the lines itself: the start
// (the file's rule already known), one line read at LINE, and the end (the
// reload key's code).
void config_parse_begin(config_value *v, const char *path, int32_t overlay, const config_before &before,
                        const config_log_sink *log);
void config_parse_line(config_value *v, int line, const char *section, const char *key, const char *value);
void config_parse_end(config_value *v);

// The record the lines being read act on (the file's last opened), or null
// before the first mode line.
const key_record *config_open_record(const config_value *v);

// Main thread: V becomes the configuration in force. Its records land on the
// records in force by the file's overlay rule (by position, or by key code),
// which tells V's last problems (a full table, a bad reload key) to V's
// sink and list; then the settings, the records and their origins, the last
// load's problems and the overlay report are those of V. Writes nothing to
// the simulator's log.
void config_apply(config_state *cs, config_value *v);

// For the parse's own parts: tells one message of the line being read, in
// the event log (TELL_LOG, through the value's sink) and as a problem
// (TELL_PROBLEM) at V's file, section and line; returns the problem's place
// in the list, -1 when it is beyond the lines kept or not a problem. Then
// rewrites the text of problem INDEX (for a count known only at the end).
int config_value_tell(config_value *v, int where, const char *fmt, ...) TAVU_PRINTF(3, 4);
void config_value_revise(config_value *v, int index, const char *fmt, ...) TAVU_PRINTF(3, 4);

// The configuration in force and what its loads keep: the settings and the
// key table, where the reload key's text came from (it stays in force across
// loads that do not name it, and its problem names the file that gave it),
// the last load's problem lines as the simulator's log got them (with the
// "and N more" line) and their digest, the file it read, the start's kept
// event log lines, and the buffer and value a load reads into. The plugin's
// record holds one, a tool one of its own. Main thread.
struct config_state {
    settings_record settings_in_force = {};
    key_table_state keys;  // board 1's
    // Boards 2 to CONFIG_BOARDS: each one's records, a table of its own.
    key_table_state board_keys[CONFIG_BOARDS - 1];
    // Bit N: board N's records have been read by a load (its table, and its
    // base, may hold records); the other boards' tables are empty.
    uint32_t boards_used = 0;
    char reload_key_path[CONFIG_PATH_SIZE] = {};
    int reload_key_line = 0;
    char shown[CONFIG_PROBLEMS_KEPT + 1][CONFIG_PROBLEM_SIZE] = {};
    int shown_count = 0;
    char loaded_path[CONFIG_PATH_SIZE] = {};
    // The digest of the problem lines last written to the simulator's log;
    // 0: none, or a reload asked for them again.
    uint64_t reported_digest = 0;
    bool start_keeping = false;
    char *start_kept = nullptr;  // malloc'd; freed when told, or with the record
    size_t start_used = 0;
    size_t start_room = 0;
    char file_text[CONFIG_FILE_MAX];
    config_value loading;
    // The plugins folder's file as it was last read over nothing (the base
    // of every load after it): its settings and the reload key's origin,
    // beside the key table's own base.
    settings_record base_settings = {};
    char base_reload_key_path[CONFIG_PATH_SIZE] = {};
    int base_reload_key_line = 0;
    bool base_read = false;

    config_state() = default;
    config_state(const config_state &) = delete;
    config_state &operator=(const config_state &) = delete;
    ~config_state() { std::free(start_kept); }
};

// The key table of board BOARD (1 to CONFIG_BOARDS; board 1's is KEYS).
inline key_table_state *config_board_keys(config_state *cs, int board)
{
    return board <= 1 || board > CONFIG_BOARDS ? &cs->keys : &cs->board_keys[board - 2];
}

inline const key_table_state *config_board_keys(const config_state *cs, int board)
{
    return board <= 1 || board > CONFIG_BOARDS ? &cs->keys : &cs->board_keys[board - 2];
}
