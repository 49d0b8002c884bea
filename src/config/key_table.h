// The key assignment table: what the key sections of the configuration bind
// to the panel's key codes (and, for polling records, to custom indication
// slots). Everything here runs on the simulator's main thread.
#pragma once

#include "config/key_grammar.h"
#include "support/xplm.h"

#include <cstdint>

struct key_table_state;

struct key_record {
    int32_t code;
    char name[KEY_NAME_SIZE];
    char command_1_name[KEY_NAME_SIZE];
    int32_t mode;
    int32_t type;
    float float_min;
    float float_max;
    float float_increment;
    int32_t int_min;
    int32_t int_max;
    int32_t int_increment;
    int32_t int_value_0;
    int32_t int_value_1;
    float float_value_0;
    float float_value_1;
    int32_t index_plus_one;  // 0: single value; n > 0: array element n - 1
    // Encoder acceleration, each record's own and absent unless its section
    // names it: a fast step of a loop record adds its fast increment (of the
    // record's type) instead of the increment; a fast step of a command
    // record issues the command fast_repeat times.
    int32_t has_fast_increment;
    int32_t int_fast_increment;
    float float_fast_increment;
    int32_t fast_repeat;  // 0: once
    // A loop step past a limit stays at that limit instead of landing on the
    // other one ([KeyNNNN] wrap = off); a new record wraps.
    int32_t wrap_off;
};

// The table, KEY_TABLE_SIZE records, read-only: only a load writes it.
const key_record *key_table_records(const key_table_state *kt);
// Tools and tests: every record emptied, as before a first load.
void key_table_clear(key_table_state *kt);
// The first name of mode M in `key_modes`, or "?".
const char *mode_name(int32_t m);

// Number of records in force: those before the first record whose mode is 0.
int key_table_count(const key_table_state *kt);

// Called by the loader at the start of each load, whether its file can be
// read or not: no record's messages written yet, and the last load's rule
// is by position until a parse is applied.
void key_table_begin_load(key_table_state *kt);

// The table emptied, with its origins and report, as before a first load;
// the base is kept.
void key_table_empty(key_table_state *kt);

// The base of every load after the start: the table as the plugins folder's
// file left it, read over nothing. key_table_keep_base makes the table in
// force (with its origins) the base; key_table_to_base makes the base the
// table in force, without a report.
void key_table_keep_base(key_table_state *kt);
void key_table_to_base(key_table_state *kt);

// Loads begun since the module was loaded (wraps): what is told once per
// record and load is told again when it changes.
uint32_t key_table_load_count(key_table_state *kt);

// The loader's parts (config_value.h): one line of a key section whose code
// is CODE, read into the value; and, on the main thread, the value's records
// landed on the records in force by the file's overlay rule (the table the
// load leaves, the lines refused for want of room told), made the table in
// force with their origins, and the overlay report.
struct config_value;
void key_table_fill(config_value *v, int32_t code, const char *key, const char *value);
void key_table_apply(key_table_state *kt, config_value *v);

// The last load applied: its overlay rule (OVERLAY_POSITION or OVERLAY_KEY of
// config.h) and its record I (0 to its last), in the file's order, whichever
// rule it followed; by position after a load whose file could not be read.
int32_t key_table_overlay(key_table_state *kt);
const key_record *key_table_file_record(key_table_state *kt, int i);

// Where record I of the table came from: the file and the line of its mode
// line; "" and 0 when not known.
const char *key_table_origin_path(key_table_state *kt, int i);
int key_table_origin_line(key_table_state *kt, int i);

// What the last load did to the records in force before it, as lines of
// text: nothing when it landed on no earlier records, or only on records
// of its own file (the same file read again). Else, in order: one
// line with the file, the rule and the counts; one line for each record
// replaced, added or removed ("  record 3: 0101 -> 3039"), at most
// KEY_OVERLAY_RECORDS and then "  and N more records"; for each file whose
// records stay as they were, one line that names them ("  earlier records
// that stay, from FILE: record 2 (0006, line 9), ..."); one line for each key
// code that more than one record in force serves, with each record's file
// and line. A load whose file cannot be opened leaves them as they were.
inline constexpr int KEY_OVERLAY_RECORDS = 20;
inline constexpr int KEY_OVERLAY_SERVED = 20;
inline constexpr int KEY_OVERLAY_LINE_MAX = 1200;
enum key_overlay_kind { OVERLAY_LINE_SUMMARY, OVERLAY_LINE_RECORD, OVERLAY_LINE_SERVED, OVERLAY_LINE_STAY };
int key_overlay_count(key_table_state *kt);
const char *key_overlay_line(key_table_state *kt, int i);  // "" beyond the count
int key_overlay_kind_of(key_table_state *kt, int i);
// The value of a float field: a decimal real (sign, fraction, exponent) up to
// the first character that does not fit, read without the locale. Returns 1
// and stores it when it gives a finite float; 0 for a text without one ("",
// "nan", "inf", "x") or a number beyond the float's range (1e39), which a
// load tells as a problem, keeping the field's earlier value. Any thread.
int key_parse_real(const char *value, float *out);
// What follows the number at the start of VALUE as a field of KIND
// (KEY_NUMBER_INT or KEY_NUMBER_REAL) reads it: "" when VALUE is that number
// alone ("359abc" leaves "abc", "1,5" ",5", "abc" all of it). Any thread.
const char *key_number_rest(const char *value, int kind);

// Where each record of the table came from: a file of the pool (its place
// plus one; 0: not known) and the line of its mode line. The pool holds the
// few files whose records the table holds; a file no record refers to any
// more gives its place to the next.
struct record_origin {
    uint8_t file;
    int32_t line;
};
inline constexpr int KEY_ORIGIN_FILES = 8;
inline constexpr int KEY_ORIGIN_PATH_SIZE = 1024;
// The last load's report: the summary, the records, the lines of the records
// that stay (one for each file they come from), the codes served more than
// once.
inline constexpr int KEY_OVERLAY_LINES = 1 + KEY_OVERLAY_RECORDS + 1 + KEY_ORIGIN_FILES + 1 + KEY_OVERLAY_SERVED + 1;

// The key table in force and its load's marks: the plugin's record (a tool
// keeps one of its own). Main thread: written by a load's apply alone, read
// by dispatch and the tools through key_table_records.
struct key_table_state {
    key_record key_config[KEY_TABLE_SIZE] = {};
    uint32_t load_count = 0;  // loads begun
    char origin_paths[KEY_ORIGIN_FILES][KEY_ORIGIN_PATH_SIZE] = {};
    record_origin table_origin[KEY_TABLE_SIZE] = {};
    // The last load applied: its rule, the pool's place of its file (-1:
    // not yet looked up), and, by key code, its records in the file's order.
    int32_t load_overlay = 0;  // OVERLAY_POSITION
    int load_file = -1;
    key_record key_new[KEY_TABLE_SIZE] = {};
    record_origin origin_before[KEY_TABLE_SIZE] = {};  // the origins in force when the apply began
    // The table as the plugins folder's file left it when it was last read
    // over nothing, with its origins: where every later load begins.
    key_record base_records[KEY_TABLE_SIZE] = {};
    record_origin base_origin[KEY_TABLE_SIZE] = {};
    char base_paths[KEY_ORIGIN_FILES][KEY_ORIGIN_PATH_SIZE] = {};
    // The last load's report.
    char overlay_lines[KEY_OVERLAY_LINES][KEY_OVERLAY_LINE_MAX] = {};
    int overlay_kinds[KEY_OVERLAY_LINES] = {};
    int overlay_count = 0;
};

inline const key_record *key_table_records(const key_table_state *kt)
{
    return kt->key_config;
}
