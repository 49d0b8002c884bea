// The key assignment table: what the key sections of the configuration bind
// to the panel's key codes (and, for polling records, to custom indication
// slots). Everything here runs on the simulator's main thread.
#pragma once

#include "config/key_grammar.h"
#include "core/xplm.h"

#include <cstdint>

struct key_record {
    int32_t code;
    XPLMCommandRef command_ref;
    XPLMCommandRef command_1_ref;
    XPLMDataRef data_ref;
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
};

extern key_record key_config[KEY_TABLE_SIZE];
extern int32_t cfg_item;
// The grammar's mode and type names under their short names.
inline constexpr const auto &modes = key_modes;
inline constexpr const auto &types = key_types;

// The value of the first row whose name equals NAME exactly, or -1.
int32_t find_key(const name_value *table, const char *name);

// The first name of mode M in `modes`, or "?".
const char *mode_name(int32_t m);

// Number of records in force: those before the first record whose mode is 0.
int key_table_count();

// Called by the loader before each load: no record is open yet, nothing
// refused, no record's messages written yet.
void key_table_begin_load();

// Called by the loader when a load has read its file: reports the lines
// refused for want of room, once, with their count.
void key_table_finish_load();

// Which of a record's messages about missing names have been written in the
// current load (bits KEY_LOGGED_*): each is written at most once per record
// per load, however often the record is resolved again.
enum {
    KEY_LOGGED_NAME = 1,        // "Could not found ..." for `name`
    KEY_LOGGED_NAME_1 = 2,      // "Could not found command: ..." for `command_1_name`
    KEY_LOGGED_UNASSIGNED = 4,  // "dref/command is not assigned: ..."
};
extern uint8_t key_logged[KEY_TABLE_SIZE];

// Applies one line of a key section whose code is CODE.
void key_table_fill(int32_t code, const char *key, const char *value);

// The value of a float field: a decimal real (sign, fraction, exponent) up to
// the first character that does not fit, read without the locale. Returns 1
// and stores it when it gives a finite float; 0 for a text without one ("",
// "nan", "inf", "x") or a number beyond the float's range (1e39), which a
// load tells as a problem, keeping the field's earlier value. Any thread.
int key_parse_real(const char *value, float *out);
