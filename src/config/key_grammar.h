// The grammar of the configuration, in one place: the settings, the key
// section prefixes, the keys a section may hold and what each sets in an int and in a
// float record, the mode and type names, and the limits of the table. The
// loader applies it; the tools read it to check and describe a file. Plain
// constant data: any thread.
#pragma once

#include <cstdint>
#include <string_view>

// Records the table holds; the lines that would open more are refused.
inline constexpr int KEY_TABLE_SIZE = 256;
// Room for a dataref or command name with its terminator: a name holds at most
// KEY_NAME_SIZE - 1 characters, and a longer one is refused whole.
inline constexpr int KEY_NAME_SIZE = 80;
inline constexpr int KEY_NAME_MAX = KEY_NAME_SIZE - 1;
// A polling record's code is its custom indication slot: 0 to KEY_POLL_SLOTS - 1.
inline constexpr int KEY_POLL_SLOTS = 32;

// The settings the file may give, outside the key sections: (section, key).
struct setting_name {
    const char *section;
    const char *key;
};
inline constexpr setting_name config_settings[] = {
    {"mode", "log"},                  // "on" or "ON" switches the event log on
    {"serial", "port"},               // the panel's port
    {"debug", "keyinfo"},             // exactly "on" logs every key code
    {"operation", "reload_key"},      // hexadecimal key code that reloads the file
    {"operation", "indication"},      // "CUSTOM_INDICATION" selects the polled lamps
    {"serial", "reconnect"},          // exactly "on" keeps reopening the port
    {"radio", "com_833"},             // exactly "on" shows COM frequencies to the kHz (8.33 kHz channels)
    {"display", "power"},             // a dataref: while it reads 0 the displays are blank, the lamps off
    {"encoder", "fast_interval_ms"},  // milliseconds, 0 to 10000: steps closer are a fast spin
    {"mode", "overlay"},              // "key": the file's records replace those of their key codes
};
inline constexpr int CONFIG_SETTINGS = static_cast<int>(sizeof config_settings / sizeof config_settings[0]);

// The three prefixes that make a section a key section; they are equivalent
// and case-sensitive. The section's code follows the prefix.
inline constexpr int KEY_SECTION_PREFIX_LENGTH = 3;
inline constexpr const char *key_section_prefixes[] = {"Key", "LED", "IND", nullptr};

// Values of `mode`.
enum {
    MODE_NOP = 0,            // no action; also ends the table
    MODE_DATAREF_POLL = 1,   // polled for the custom indication
    MODE_LOOP = 2,           // step between limits
    MODE_DATAREF = 3,        // write value 0 or value 1
    MODE_COMMAND = 4,        // begin, end or once
    MODE_COMMAND_TOGGLE = 5  // once, first or second command
};

// Values of `type`.
enum { TYPE_INT = 0, TYPE_FLOAT = 1 };

struct name_value {
    const char *name;  // "" ends the table
    int32_t value;     // -1 in the end row
};

// The names of `mode`, exact and case-sensitive; several may name one mode,
// and the first of them is the mode's own name.
inline constexpr name_value key_modes[] = {
    {"nop", MODE_NOP},
    {"datarefPoll", MODE_DATAREF_POLL},
    {"dataref-poll", MODE_DATAREF_POLL},
    {"loop", MODE_LOOP},
    {"dataref", MODE_DATAREF},
    {"command", MODE_COMMAND},
    {"command-toggle", MODE_COMMAND_TOGGLE},
    {"", -1},
};

// The names of `type`.
inline constexpr name_value key_types[] = {
    {"int", TYPE_INT},
    {"float", TYPE_FLOAT},
    {"", -1},
};

// The names of `wrap`: 1 for a loop that lands on the other limit.
inline constexpr name_value key_wraps[] = {
    {"on", 1},
    {"off", 0},
    {"", -1},
};

// The field of a record that a key's value goes to, and how the value reads.
enum key_field : uint8_t {
    KEY_FIELD_NONE,            // nothing (the line is ignored)
    KEY_FIELD_MODE,            // opens the next record; a name of key_modes
    KEY_FIELD_NAME,            // the dataref or command name (a whole name or none)
    KEY_FIELD_COMMAND_1_NAME,  // the second command's name (a whole name or none)
    KEY_FIELD_TYPE,            // a name of key_types; an unknown one changes nothing
    KEY_FIELD_INT_MIN,         // the int fields: a decimal integer, saturated at 32 bits
    KEY_FIELD_INT_MAX,
    KEY_FIELD_INT_INCREMENT,
    KEY_FIELD_INT_VALUE_0,
    KEY_FIELD_INT_VALUE_1,
    KEY_FIELD_FLOAT_MIN,  // the float fields: a decimal real
    KEY_FIELD_FLOAT_MAX,
    KEY_FIELD_FLOAT_INCREMENT,
    KEY_FIELD_FLOAT_VALUE_0,
    KEY_FIELD_FLOAT_VALUE_1,
    KEY_FIELD_INDEX,               // a decimal integer; stored plus one (0: no index)
    KEY_FIELD_INT_FAST_INCREMENT,  // a fast encoder step's increment, as the increment reads
    KEY_FIELD_FLOAT_FAST_INCREMENT,
    KEY_FIELD_FAST_REPEAT,  // a decimal integer: times a fast step issues a command, at most KEY_FAST_REPEAT_MAX
    KEY_FIELD_WRAP,         // a name of key_wraps: whether a loop past a limit lands on the other one
};

// The most commands one fast encoder step issues: each is a command on the
// simulator's frame.
inline constexpr int KEY_FAST_REPEAT_MAX = 100;

// One key of a key section: the field it sets in a record of type int and in
// a record of type float. Where the two differ, the value's meaning depends on
// the record's type when the line is read.
struct key_grammar_row {
    const char *key;
    key_field int_field;
    key_field float_field;
};

inline constexpr key_grammar_row key_grammar[] = {
    {"mode", KEY_FIELD_MODE, KEY_FIELD_MODE},
    {"command", KEY_FIELD_NAME, KEY_FIELD_NAME},
    {"dataref", KEY_FIELD_NAME, KEY_FIELD_NAME},
    {"array", KEY_FIELD_NAME, KEY_FIELD_NAME},
    {"command_0", KEY_FIELD_NAME, KEY_FIELD_NAME},
    {"command_1", KEY_FIELD_COMMAND_1_NAME, KEY_FIELD_COMMAND_1_NAME},
    {"type", KEY_FIELD_TYPE, KEY_FIELD_TYPE},
    {"min", KEY_FIELD_INT_MIN, KEY_FIELD_FLOAT_MIN},
    {"max", KEY_FIELD_INT_MAX, KEY_FIELD_FLOAT_MAX},
    {"increment", KEY_FIELD_INT_INCREMENT, KEY_FIELD_FLOAT_INCREMENT},
    {"0", KEY_FIELD_INT_VALUE_0, KEY_FIELD_FLOAT_VALUE_0},
    {"1", KEY_FIELD_INT_VALUE_1, KEY_FIELD_FLOAT_VALUE_1},
    {"index", KEY_FIELD_INDEX, KEY_FIELD_INDEX},
    // The number of digits a display record shows, kept in the int maximum
    // whatever the record's type.
    {"digits_number", KEY_FIELD_INT_MAX, KEY_FIELD_INT_MAX},
    // Encoder acceleration: a loop record's step when the knob is spun, and
    // how often a command record's command goes for such a step.
    {"fast_increment", KEY_FIELD_INT_FAST_INCREMENT, KEY_FIELD_FLOAT_FAST_INCREMENT},
    {"fast_repeat", KEY_FIELD_FAST_REPEAT, KEY_FIELD_FAST_REPEAT},
    // A loop record's step past a limit: onto the other limit (on, as ever)
    // or held at the limit it passed (off).
    {"wrap", KEY_FIELD_WRAP, KEY_FIELD_WRAP},
};

inline constexpr int KEY_GRAMMAR_ROWS = static_cast<int>(sizeof key_grammar / sizeof key_grammar[0]);

// The row of KEY (exact, case-sensitive), or nullptr for a key the sections
// do not know.
constexpr const key_grammar_row *key_grammar_find(std::string_view key)
{
    for (const key_grammar_row &row : key_grammar)
        if (key == row.key)
            return &row;
    return nullptr;
}

// The field ROW sets in a record of type TYPE (TYPE_INT or TYPE_FLOAT).
constexpr key_field key_grammar_field(const key_grammar_row &row, int32_t type)
{
    if (type == TYPE_FLOAT)
        return row.float_field;
    if (type == TYPE_INT)
        return row.int_field;
    return row.int_field == row.float_field ? row.int_field : KEY_FIELD_NONE;
}

// True when the field holds a name (and so is refused beyond KEY_NAME_MAX).
constexpr bool key_field_is_name(key_field f)
{
    return f == KEY_FIELD_NAME || f == KEY_FIELD_COMMAND_1_NAME;
}

// True when the key reads its value as a number that depends on the record's
// type (its row sets an int field in one and a float field in the other).
constexpr bool key_grammar_typed(const key_grammar_row &row)
{
    return row.int_field != row.float_field;
}

// The value of the first row of TABLE (key_modes or key_types) whose name
// equals NAME exactly, or -1.
constexpr int32_t key_grammar_value(const name_value *table, std::string_view name)
{
    for (int i = 0; table[i].name[0] != '\0'; i++)
        if (name == table[i].name)
            return table[i].value;
    return -1;
}

static_assert(key_grammar_find("min")->float_field == KEY_FIELD_FLOAT_MIN);
static_assert(key_grammar_find("Mode") == nullptr);
static_assert(key_grammar_value(key_modes, "dataref-poll") == MODE_DATAREF_POLL);
static_assert(key_grammar_value(key_types, "Float") == -1);
