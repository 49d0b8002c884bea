// The grammar of the configuration, in one place: the settings, the key
// section prefixes, the keys a section may hold and what each sets in an int and in a
// float record, the mode and type names, and the limits of the table. The
// loader applies it; the tools read it to check and describe a file. Plain
// constant data: any thread.
#pragma once

#include <cstddef>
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

// The longest port name the plugin keeps and opens: every value that one
// configuration line can carry (the parser reads lines of up to 199
// characters). A longer name is cut to this length.
#define CONFIG_PORT_MAX 199

// Panel boards one file may name: board 1 in [serial] and the unmarked key
// sections, boards 2 to CONFIG_BOARDS in [serial2] ... and [Board2.Key0101] ...
inline constexpr int CONFIG_BOARDS = 4;

// The records of every board's table, numbered one board after another:
// record I is place I % KEY_TABLE_SIZE of board I / KEY_TABLE_SIZE + 1.
inline constexpr int DISPATCH_RECORDS = CONFIG_BOARDS * KEY_TABLE_SIZE;

// The settings in force: each text as the file gave it, cut to its room, and
// the two values parsed from them at the end of a load. What each text means
// is said by its row in config_settings below.
struct settings_record {
    char log[260];
    char port[CONFIG_PORT_MAX + 1];
    char keyinfo[50];
    char reload_key[50];
    int32_t reload_key_code;   // parsed reload_key; -1 when there is none
    int32_t reload_key_board;  // the board whose code it is, 1 to CONFIG_BOARDS
    char indication[50];
    char reconnect[50];
    char com_833[50];
    char power[260];
    char fast_interval_ms[50];
    int32_t fast_interval;  // parsed fast_interval_ms; the row's fallback when it is not set
    char overlay[50];       // the last file's own (cleared at each load)
    // Boards 2 to CONFIG_BOARDS: [serial2] ... port and reconnect, as
    // [serial] port and reconnect are board 1's.
    char board_port[CONFIG_BOARDS - 1][CONFIG_PORT_MAX + 1];
    char board_reconnect[CONFIG_BOARDS - 1][50];
};

// Board N's (1 to CONFIG_BOARDS) port as S names it: [serial]'s for board 1,
// [serial2]'s ... for the others.
inline const char *config_board_port(const settings_record &s, int board)
{
    return board <= 1 || board > CONFIG_BOARDS ? s.port : s.board_port[board - 2];
}
inline char *config_board_port(settings_record &s, int board)
{
    return board <= 1 || board > CONFIG_BOARDS ? s.port : s.board_port[board - 2];
}

// One setting the file may give, outside the key sections: where it is read,
// where its text is kept in settings_record (a longer text is cut to the
// room, its terminator included) and, for a number, its range and the value
// used when the file does not set it or sets it wrongly.
struct setting_row {
    const char *section;
    const char *key;
    size_t offset;  // of the text in settings_record
    size_t room;    // the text's room there
    int32_t min;    // a number's range; max < min: the setting is a text
    int32_t max;
    int32_t fallback;
};

// A text setting's row: no range.
constexpr setting_row setting_text_row(const char *section, const char *key, size_t offset, size_t room)
{
    return {section, key, offset, room, 0, -1, 0};
}

inline constexpr setting_row config_settings[] = {
    // "on" or "ON" switches the event log on
    setting_text_row("mode", "log", offsetof(settings_record, log), sizeof(settings_record::log)),
    // the panel's port
    setting_text_row("serial", "port", offsetof(settings_record, port), sizeof(settings_record::port)),
    // exactly "on" logs every key code
    setting_text_row("debug", "keyinfo", offsetof(settings_record, keyinfo), sizeof(settings_record::keyinfo)),
    // hexadecimal key code that reloads the file
    setting_text_row("operation", "reload_key", offsetof(settings_record, reload_key),
                     sizeof(settings_record::reload_key)),
    // "CUSTOM_INDICATION" selects the polled lamps
    setting_text_row("operation", "indication", offsetof(settings_record, indication),
                     sizeof(settings_record::indication)),
    // exactly "on" keeps reopening the port
    setting_text_row("serial", "reconnect", offsetof(settings_record, reconnect), sizeof(settings_record::reconnect)),
    // exactly "on" shows COM frequencies to the kHz (8.33 kHz channels)
    setting_text_row("radio", "com_833", offsetof(settings_record, com_833), sizeof(settings_record::com_833)),
    // a dataref: while it reads 0 the displays are blank, the lamps off; "" for none
    setting_text_row("display", "power", offsetof(settings_record, power), sizeof(settings_record::power)),
    // milliseconds, 0 to 10000, 60 unless set: two steps of one encoder the
    // same way closer than this are a fast spin; 0 means never fast
    {"encoder", "fast_interval_ms", offsetof(settings_record, fast_interval_ms),
     sizeof(settings_record::fast_interval_ms), 0, 10000, 60},
    // "key" or "position": how the file's records land on those in force
    setting_text_row("mode", "overlay", offsetof(settings_record, overlay), sizeof(settings_record::overlay)),
    // boards 2 to 4: each one's port and reconnect switch, as [serial]'s
    setting_text_row("serial2", "port", offsetof(settings_record, board_port[0]), CONFIG_PORT_MAX + 1),
    setting_text_row("serial2", "reconnect", offsetof(settings_record, board_reconnect[0]), 50),
    setting_text_row("serial3", "port", offsetof(settings_record, board_port[1]), CONFIG_PORT_MAX + 1),
    setting_text_row("serial3", "reconnect", offsetof(settings_record, board_reconnect[1]), 50),
    setting_text_row("serial4", "port", offsetof(settings_record, board_port[2]), CONFIG_PORT_MAX + 1),
    setting_text_row("serial4", "reconnect", offsetof(settings_record, board_reconnect[2]), 50),
};
inline constexpr int CONFIG_SETTINGS = static_cast<int>(sizeof config_settings / sizeof config_settings[0]);

// The row of the setting (SECTION, KEY), or nullptr.
constexpr const setting_row *config_setting_find(std::string_view section, std::string_view key)
{
    for (const setting_row &row : config_settings)
        if (section == row.section && key == row.key)
            return &row;
    return nullptr;
}

// The text of ROW in S.
inline char *setting_text(settings_record &s, const setting_row &row)
{
    return reinterpret_cast<char *>(&s) + row.offset;
}
inline const char *setting_text(const settings_record &s, const setting_row &row)
{
    return reinterpret_cast<const char *>(&s) + row.offset;
}

// The three prefixes that make a section a key section; they are equivalent
// and case-sensitive. The section's code follows the prefix.
inline constexpr int KEY_SECTION_PREFIX_LENGTH = 3;
inline constexpr const char *key_section_prefixes[] = {"Key", "LED", "IND", nullptr};

// The board mark of a key section of boards 2 to CONFIG_BOARDS: "Board",
// the board's digit and a dot before the key section's own name
// ([Board2.Key0101]); [Board1.Key0101] is [Key0101].
inline constexpr const char *BOARD_MARK = "Board";
inline constexpr int BOARD_MARK_LENGTH = 5;

// How the plugin names a key of board INDEX (0 for board 1) in its logs and
// window, as the board's sections are named: "" for board 1, "Board2." for
// board 2 ([Board2.Key0101], Board2.Key0101: ...).
struct board_mark_text {
    char text[BOARD_MARK_LENGTH + 3];
};
inline board_mark_text board_mark_of(int index)
{
    board_mark_text m{};
    if (index <= 0 || index >= CONFIG_BOARDS)
        return m;
    for (int i = 0; i < BOARD_MARK_LENGTH; i++)
        m.text[i] = BOARD_MARK[i];
    m.text[BOARD_MARK_LENGTH] = static_cast<char>('1' + index);
    m.text[BOARD_MARK_LENGTH + 1] = '.';
    return m;
}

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

// How a field reads its value: KEY_NUMBER_INT a decimal integer,
// KEY_NUMBER_REAL a decimal real, 0 not as a number.
enum { KEY_NUMBER_INT = 1, KEY_NUMBER_REAL = 2 };
constexpr int key_field_number(key_field f)
{
    if ((f >= KEY_FIELD_FLOAT_MIN && f <= KEY_FIELD_FLOAT_VALUE_1) || f == KEY_FIELD_FLOAT_FAST_INCREMENT)
        return KEY_NUMBER_REAL;
    if ((f >= KEY_FIELD_INT_MIN && f <= KEY_FIELD_INT_VALUE_1) || f == KEY_FIELD_INDEX ||
        f == KEY_FIELD_INT_FAST_INCREMENT || f == KEY_FIELD_FAST_REPEAT)
        return KEY_NUMBER_INT;
    return 0;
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
static_assert(config_setting_find("encoder", "fast_interval_ms")->max == 10000);
static_assert(config_setting_find("serial", "port")->room == CONFIG_PORT_MAX + 1);
