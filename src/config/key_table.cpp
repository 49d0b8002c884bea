#include "config/key_table.h"

#include "config/config.h"
#include "support/logger.h"
#include "support/numconv.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

key_record key_config[KEY_TABLE_SIZE];
int32_t cfg_item = -1;

// Set when a load has refused a `mode` line for lack of room: the lines that
// follow belong to a record that does not exist and are refused too. They are
// counted and reported once when the load ends: a huge file must not cost a
// log line (an open, append and close) for every line it has too many.
static bool cfg_overflow = false;
static int32_t cfg_refused = 0;
static int cfg_full_problem = -1;  // the load's problem line for the full table

uint8_t key_logged[KEY_TABLE_SIZE];

int32_t find_key(const name_value *table, const char *name)
{
    return key_grammar_value(table, name);
}

const char *mode_name(int32_t m)
{
    for (int i = 0; modes[i].name[0] != '\0'; i++)
        if (modes[i].value == m)
            return modes[i].name;
    return "?";
}

int key_table_count()
{
    int n = 0;
    while (n < KEY_TABLE_SIZE && key_config[n].mode != MODE_NOP)
        n++;
    return n;
}

void key_table_begin_load()
{
    cfg_item = -1;
    cfg_overflow = false;
    cfg_refused = 0;
    cfg_full_problem = -1;
    std::memset(key_logged, 0, sizeof key_logged);
}

void key_table_finish_load()
{
    if (cfg_refused > 0) {
        log_write("Error! Key table full (%d records): %d lines of key sections ignored",
                  KEY_TABLE_SIZE, static_cast<int>(cfg_refused));
        config_revise_problem(cfg_full_problem, "Error! Key table full (%d records): %d lines of key sections ignored",
                              KEY_TABLE_SIZE, static_cast<int>(cfg_refused));
    }
}

namespace {

// Decimal integer: optional sign, digits up to the first other character; no
// digits give 0. Values beyond 32 bits saturate.
int32_t parse_int(const char *s)
{
    while (*s == ' ' || *s == '\t')
        s++;
    bool neg = false;
    if (*s == '+' || *s == '-')
        neg = *s++ == '-';
    int64_t v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        v = v * 10 + (*s - '0');
        if (v > 2147483648LL)
            v = 2147483648LL;
    }
    if (neg)
        v = -v;
    if (v > INT32_MAX)
        v = INT32_MAX;
    return static_cast<int32_t>(v);
}

// A float field's line: the value when it gives a finite float, else a
// problem line, and the field keeps what it held. True when stored.
bool set_real(float *field, const char *key, const char *value)
{
    float v;
    if (key_parse_real(value, &v)) {
        *field = v;
        return true;
    }
    log_write("Error! %s = %s is not a finite number: the field keeps its earlier value", key, value);
    config_note_problem("Error! %s = %s is not a finite number: the field keeps its earlier value", key, value);
    return false;
}

// Stores a name if it fits whole; a cut name would bind a different dataref.
// A refused name empties the field: whatever an earlier load put there must
// not stay bound to this record.
void set_name(char *field, const char *key, const char *value)
{
    size_t len = std::strlen(value);
    if (len >= KEY_NAME_SIZE) {
        log_write("Error! Name too long (%d characters, at most %d) for %s: %s",
                  static_cast<int>(len), KEY_NAME_SIZE - 1, key, value);
        config_note_problem("Error! Name too long (%d characters, at most %d) for %s: %s",
                            static_cast<int>(len), KEY_NAME_SIZE - 1, key, value);
        field[0] = '\0';
        return;
    }
    std::memcpy(field, value, len + 1);
}

// A fast step's repeat count: 1 to KEY_FAST_REPEAT_MAX. A larger one is cut
// (every repeat is a command on the simulator's frame), and one below 1
// means once.
void set_fast_repeat(key_record &r, const char *value)
{
    int32_t n = parse_int(value);
    if (n > KEY_FAST_REPEAT_MAX) {
        log_write("Error! fast_repeat %s is more than %d: %d used", value, KEY_FAST_REPEAT_MAX, KEY_FAST_REPEAT_MAX);
        config_note_problem("Error! fast_repeat %s is more than %d: %d used", value, KEY_FAST_REPEAT_MAX,
                            KEY_FAST_REPEAT_MAX);
        n = KEY_FAST_REPEAT_MAX;
    }
    r.fast_repeat = n > 1 ? n : 0;
}

}  // namespace

void key_table_fill(int32_t code, const char *key, const char *value)
{
    const key_grammar_row *row = key_grammar_find(key);
    if (row && row->int_field == KEY_FIELD_MODE) {
        if (cfg_item + 1 >= KEY_TABLE_SIZE) {
            if (!cfg_overflow)  // the place of the first refused line; the count comes at the end
                cfg_full_problem = config_note_problem("Error! Key table full (%d records)", KEY_TABLE_SIZE);
            cfg_overflow = true;
            if (cfg_refused < INT32_MAX)
                cfg_refused++;
            return;
        }
        cfg_item++;
        key_record &r = key_config[cfg_item];
        r.code = code;
        int32_t m = find_key(modes, value);
        if (m == -1) {
            // As on a fresh record: the table ends here, and an earlier load's
            // mode cannot drive this record's fields.
            log_write("Error! Unknown mode: %s", value);
            config_note_problem("Error! Unknown mode: %s", value);
            m = MODE_NOP;
        }
        r.mode = m;
        // A new record starts without acceleration: keys an earlier load gave
        // the record in this place do not speed up one that does not name them.
        r.has_fast_increment = 0;
        r.int_fast_increment = 0;
        r.float_fast_increment = 0.0f;
        r.fast_repeat = 0;
        return;
    }

    if (cfg_overflow) {
        if (cfg_refused < INT32_MAX)
            cfg_refused++;
        return;
    }
    if (cfg_item < 0) {
        log_write("Error! No mode line before %s = %s in key section %04X: line ignored",
                  key, value, static_cast<unsigned>(code));
        config_note_problem("Error! No mode line before %s = %s in key section %04X: line ignored",
                            key, value, static_cast<unsigned>(code));
        return;
    }

    if (!row)
        return;
    key_record &r = key_config[cfg_item];
    switch (key_grammar_field(*row, r.type)) {
    case KEY_FIELD_NONE:
    case KEY_FIELD_MODE:
        break;
    case KEY_FIELD_NAME: set_name(r.name, key, value); break;
    case KEY_FIELD_COMMAND_1_NAME: set_name(r.command_1_name, key, value); break;
    case KEY_FIELD_TYPE: {
        int32_t t = find_key(types, value);
        if (t == -1) {
            log_write("Error! Unknown type: %s", value);
            config_note_problem("Error! Unknown type: %s", value);
        } else {
            r.type = t;
        }
        break;
    }
    case KEY_FIELD_INT_MIN: r.int_min = parse_int(value); break;
    case KEY_FIELD_INT_MAX: r.int_max = parse_int(value); break;
    case KEY_FIELD_INT_INCREMENT: r.int_increment = parse_int(value); break;
    case KEY_FIELD_INT_VALUE_0: r.int_value_0 = parse_int(value); break;
    case KEY_FIELD_INT_VALUE_1: r.int_value_1 = parse_int(value); break;
    case KEY_FIELD_FLOAT_MIN: set_real(&r.float_min, key, value); break;
    case KEY_FIELD_FLOAT_MAX: set_real(&r.float_max, key, value); break;
    case KEY_FIELD_FLOAT_INCREMENT: set_real(&r.float_increment, key, value); break;
    case KEY_FIELD_FLOAT_VALUE_0: set_real(&r.float_value_0, key, value); break;
    case KEY_FIELD_FLOAT_VALUE_1: set_real(&r.float_value_1, key, value); break;
    case KEY_FIELD_INDEX: r.index_plus_one = wrap_add(parse_int(value), 1); break;
    case KEY_FIELD_INT_FAST_INCREMENT:
        r.int_fast_increment = parse_int(value);
        r.has_fast_increment = 1;
        break;
    case KEY_FIELD_FLOAT_FAST_INCREMENT:
        // A refused value gives the record no acceleration it did not have.
        if (set_real(&r.float_fast_increment, key, value))
            r.has_fast_increment = 1;
        break;
    case KEY_FIELD_FAST_REPEAT: set_fast_repeat(r, value); break;
    }
}

int key_parse_real(const char *s, float *out)
{
    while (*s == ' ' || *s == '\t')
        s++;
    bool neg = false;
    if (*s == '+' || *s == '-')
        neg = *s++ == '-';
    const char *num = s;
    int mantissa_digits = 0;
    while (*s >= '0' && *s <= '9') {
        s++;
        mantissa_digits++;
    }
    if (*s == '.') {
        s++;
        while (*s >= '0' && *s <= '9') {
            s++;
            mantissa_digits++;
        }
    }
    if (mantissa_digits == 0)
        return 0;  // no number at all: "nan", "inf" and "" among them
    if (*s == 'e' || *s == 'E') {
        const char *e = s + 1;
        if (*e == '+' || *e == '-')
            e++;
        if (*e >= '0' && *e <= '9') {
            while (*e >= '0' && *e <= '9')
                e++;
            s = e;
        }
    }
    double v = 0.0;
    auto res = std::from_chars(num, s, v, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Too large is refused; too small gives 0, as the C library does.
        const char *e = num;
        while (e < s && *e != 'e' && *e != 'E')
            e++;
        if (e + 1 < s && e[1] != '-')
            return 0;
        v = 0.0;
    }
    // Beyond the float's range (a double of 1e39): no finite float.
    if (!std::isfinite(v) || v > static_cast<double>(FLT_MAX))
        return 0;
    *out = static_cast<float>(neg ? -v : v);
    return 1;
}
