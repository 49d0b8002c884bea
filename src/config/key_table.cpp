#include "config/key_table.h"

#include "config/config.h"
#include "config/config_value.h"
#include "support/logger.h"
#include "support/numconv.h"

#include <cfloat>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstring>

namespace {

constexpr int ORIGIN_FILES = KEY_ORIGIN_FILES;
constexpr int ORIGIN_PATH_SIZE = KEY_ORIGIN_PATH_SIZE;
constexpr int OVERLAY_LINES = KEY_OVERLAY_LINES;

bool file_in_use(key_table_state *kt, int f)
{
    for (int i = 0; i < KEY_TABLE_SIZE; i++)
        if (kt->table_origin[i].file == f + 1)
            return true;
    return false;
}

// The pool's place of the file at PATH, plus one; 0 when it has no name.
// Looked up before the table in force changes.
uint8_t this_file(key_table_state *kt, const char *path)
{
    if (kt->load_file >= 0)
        return static_cast<uint8_t>(kt->load_file + 1);
    if (!path[0])
        return 0;
    int free_place = -1;
    for (int f = 0; f < ORIGIN_FILES; f++) {
        if (kt->origin_paths[f][0] && std::strncmp(kt->origin_paths[f], path, ORIGIN_PATH_SIZE - 1) == 0) {
            kt->load_file = f;
            return static_cast<uint8_t>(f + 1);
        }
        if (free_place < 0 && (!kt->origin_paths[f][0] || !file_in_use(kt, f)))
            free_place = f;
    }
    if (free_place < 0)
        free_place = ORIGIN_FILES - 1;  // eight files in force at once: the last place is named anew
    std::snprintf(kt->origin_paths[free_place], ORIGIN_PATH_SIZE, "%s", path);
    kt->load_file = free_place;
    return static_cast<uint8_t>(free_place + 1);
}

const char *origin_path(key_table_state *kt, const record_origin &o)
{
    return o.file > 0 && o.file <= ORIGIN_FILES ? kt->origin_paths[o.file - 1] : "";
}

}  // namespace

const char *mode_name(int32_t m)
{
    for (int i = 0; key_modes[i].name[0] != '\0'; i++)
        if (key_modes[i].value == m)
            return key_modes[i].name;
    return "?";
}

int key_table_count(const key_table_state *kt)
{
    int n = 0;
    while (n < KEY_TABLE_SIZE && kt->key_config[n].mode != MODE_NOP)
        n++;
    return n;
}

void key_table_begin_load(key_table_state *kt)
{
    kt->load_overlay = OVERLAY_POSITION;
    kt->load_file = -1;
    kt->load_count++;
}

namespace {

// The report's lines, as the apply writes them.
void report_line(key_table_state *kt, int kind, const char *fmt, ...) TAVU_PRINTF(3, 4);
void report_line(key_table_state *kt, int kind, const char *fmt, ...)
{
    if (kt->overlay_count >= OVERLAY_LINES)
        return;
    std::va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(kt->overlay_lines[kt->overlay_count], KEY_OVERLAY_LINE_MAX, fmt, ap);
    va_end(ap);
    kt->overlay_kinds[kt->overlay_count++] = kind;
}

void note_change(config_value *v, int kind, int place, int32_t before, int32_t after, bool ends)
{
    if (v->change_count < static_cast<int>(sizeof v->changes / sizeof v->changes[0]))
        v->changes[v->change_count++] = {kind, place, before, after, ends};
}

// One key code of a polling record and of a key record are not the same: a
// polling record's code is its indication slot.
bool same_key(const key_record &a, const key_record &b)
{
    return a.code == b.code && (a.mode == MODE_DATAREF_POLL) == (b.mode == MODE_DATAREF_POLL);
}

// The earlier records of V's code E beside E at place P: how many come
// before it, and how many there are in all.
void earlier_of_code(const config_value *v, int p, int *k, int *of_code)
{
    *k = *of_code = 0;
    for (int q = 0; q < v->before_count; q++)
        if (same_key(v->before[q], v->before[p])) {
            if (q < p)
                (*k)++;
            (*of_code)++;
        }
}

// By key code: each record of the file takes the place of the earlier record
// with its code, in order; a code with more records in the file than before
// has the rest right after its last earlier record, and one with fewer loses
// the earlier records beyond (a nop record of the file takes a code's
// records away); codes the table did not have join after its last record.
// Returns the earlier records that stay as they were.
int merge_by_key(config_value *v)
{
    int n = 0, left_out = 0, stay = 0;
    auto emit = [&](int16_t from) {
        if (n >= KEY_TABLE_SIZE) {
            left_out++;
            return;
        }
        v->from[n++] = from;
    };
    for (int p = 0; p < v->before_count; p++) {
        const key_record &e = v->before[p];
        bool named = false;
        int file_records[KEY_TABLE_SIZE];
        int f_count = 0;
        for (int i = 0; i < v->opened; i++) {
            if (!same_key(v->file[i], e))
                continue;
            named = true;
            if (v->file[i].mode != MODE_NOP)
                file_records[f_count++] = i;
        }
        if (!named) {
            emit(static_cast<int16_t>(-1 - p));
            stay++;
            continue;
        }
        int k, of_code;
        earlier_of_code(v, p, &k, &of_code);
        if (k < f_count) {
            emit(static_cast<int16_t>(file_records[k]));
            note_change(v, CHANGE_REPLACED, n, e.code, e.code, false);
        } else {
            note_change(v, CHANGE_REMOVED, p + 1, e.code, e.code, false);
        }
        if (k == of_code - 1)
            for (int j = of_code; j < f_count; j++) {
                emit(static_cast<int16_t>(file_records[j]));
                note_change(v, CHANGE_ADDED, n, e.code, e.code, false);
            }
    }
    for (int i = 0; i < v->opened; i++) {
        if (v->file[i].mode == MODE_NOP)
            continue;
        bool earlier = false;
        for (int p = 0; p < v->before_count && !earlier; p++)
            earlier = same_key(v->before[p], v->file[i]);
        if (earlier)
            continue;
        emit(static_cast<int16_t>(i));
        note_change(v, CHANGE_ADDED, n, v->file[i].code, v->file[i].code, false);
    }
    for (int p = n; p < KEY_TABLE_SIZE; p++)
        v->from[p] = KEY_FROM_NONE;
    if (left_out > 0) {
        config_value_tell(v, TELL_LOG | TELL_PROBLEM,
                          "Error! Key table full (%d records): %d records of the file left out", KEY_TABLE_SIZE,
                          left_out);
    }
    return stay;
}

// By position: the file's record N replaces record N in force, and the
// records after its last stay. Returns those that stay.
int merge_by_position(config_value *v)
{
    for (int p = 0; p < v->opened; p++) {
        const key_record &r = v->file[p];
        if (p < v->before_count)
            note_change(v, CHANGE_REPLACED, p + 1, v->before[p].code, r.code, r.mode == MODE_NOP);
        else
            note_change(v, CHANGE_ADDED, p + 1, 0, r.code, r.mode == MODE_NOP);
    }
    int count = 0;
    for (int p = 0; p < KEY_TABLE_SIZE; p++) {
        v->from[p] = static_cast<int16_t>(p < v->opened ? p : -1 - p);
        if (count == p && (p < v->opened ? v->file[p] : v->before[p]).mode != MODE_NOP)
            count++;
    }
    return count > v->opened ? count - v->opened : 0;
}

// "FILE line N" of record I in force.
void append_origin(key_table_state *kt, char *buf, size_t room, int i)
{
    const size_t at = std::strlen(buf);
    if (at >= room - 1)
        return;
    const record_origin &o = kt->table_origin[i];
    if (o.file && o.line > 0)
        std::snprintf(buf + at, room - at, "%s line %d", origin_path(kt, o), static_cast<int>(o.line));
    else
        std::snprintf(buf + at, room - at, "record %d", i + 1);
}

// The key codes that more than one record in force serves.
void report_served(key_table_state *kt)
{
    const int count = key_table_count(kt);
    int told = 0, more = 0;
    for (int i = 0; i < count; i++) {
        const key_record &r = kt->key_config[i];
        if (r.mode == MODE_DATAREF_POLL)
            continue;
        bool first = true;
        int records = 0;
        for (int j = 0; j < count; j++) {
            if (kt->key_config[j].mode == MODE_DATAREF_POLL || kt->key_config[j].code != r.code)
                continue;
            if (j < i)
                first = false;
            records++;
        }
        if (!first || records < 2)
            continue;
        if (told >= KEY_OVERLAY_SERVED) {
            more++;
            continue;
        }
        char text[KEY_OVERLAY_LINE_MAX];
        std::snprintf(text, sizeof text, "  key %04X is served by %d records: ", static_cast<unsigned>(r.code),
                      records);
        bool comma = false;
        for (int j = i; j < count; j++) {
            if (kt->key_config[j].mode == MODE_DATAREF_POLL || kt->key_config[j].code != r.code)
                continue;
            if (comma) {
                const size_t at = std::strlen(text);
                std::snprintf(text + at, sizeof text - at, ", ");
            }
            append_origin(kt, text, sizeof text, j);
            comma = true;
        }
        report_line(kt, OVERLAY_LINE_SERVED, "%s", text);
        told++;
    }
    if (more > 0)
        report_line(kt, OVERLAY_LINE_SERVED, "  and %d more key codes served by more than one record", more);
}

// One line of the report for the change CH.
void report_change(key_table_state *kt, const key_change &ch)
{
    if (ch.kind == CHANGE_ADDED)
        report_line(kt, OVERLAY_LINE_RECORD, "  record %d: added, %04X", ch.place, static_cast<unsigned>(ch.after));
    else if (ch.kind == CHANGE_REMOVED)
        report_line(kt, OVERLAY_LINE_RECORD, "  earlier record %d: %04X removed", ch.place,
                    static_cast<unsigned>(ch.before));
    else if (ch.ends)
        report_line(kt, OVERLAY_LINE_RECORD, "  record %d: %04X -> nop, the table ends here", ch.place,
                    static_cast<unsigned>(ch.before));
    else
        report_line(kt, OVERLAY_LINE_RECORD, "  record %d: %04X -> %04X", ch.place, static_cast<unsigned>(ch.before),
                    static_cast<unsigned>(ch.after));
}

// The earlier records that stay in force as they were, named: one line for
// each file they come from, each record by its place, code and the line of
// its mode, the first KEY_OVERLAY_RECORDS of them and then how many more.
void report_stays(key_table_state *kt, const config_value *v)
{
    const int count = key_table_count(kt);
    for (int f = 0; f <= ORIGIN_FILES; f++) {
        char text[KEY_OVERLAY_LINE_MAX];
        int at = 0, listed = 0, more = 0;
        for (int p = 0; p < count; p++) {
            if (v->from[p] >= 0 || v->from[p] == KEY_FROM_NONE || kt->table_origin[p].file != f)
                continue;
            if (listed == 0) {
                const char *path = f > 0 ? kt->origin_paths[f - 1] : "";
                at = std::snprintf(text, sizeof text,
                                   "  earlier records that stay, from %s:", path[0] ? path : "an earlier load");
            }
            char one[64];
            if (kt->table_origin[p].line > 0)
                std::snprintf(one, sizeof one, "%s record %d (%04X, line %d)", listed ? "," : "", p + 1,
                              static_cast<unsigned>(kt->key_config[p].code),
                              static_cast<int>(kt->table_origin[p].line));
            else
                std::snprintf(one, sizeof one, "%s record %d (%04X)", listed ? "," : "", p + 1,
                              static_cast<unsigned>(kt->key_config[p].code));
            const size_t len = std::strlen(one);
            if (listed >= KEY_OVERLAY_RECORDS || static_cast<size_t>(at) + len + 40 >= sizeof text) {
                more++;
                continue;
            }
            std::memcpy(text + at, one, len + 1);
            at += static_cast<int>(len);
            listed++;
        }
        if (listed == 0)
            continue;
        if (more > 0)
            std::snprintf(text + at, sizeof text - static_cast<size_t>(at), " and %d more", more);
        report_line(kt, OVERLAY_LINE_STAY, "%s", text);
    }
}

// What the load V did to the records in force before it; nothing when there
// were none, or when all of them came from its own file (a file read again).
void report_overlay(key_table_state *kt, const config_value *v)
{
    kt->overlay_count = 0;
    const char *path = v->path;
    bool landed = false;
    for (int p = 0; p < v->before_count && !landed; p++)
        landed = !kt->origin_before[p].file || std::strcmp(origin_path(kt, kt->origin_before[p]), path) != 0;
    if (!landed)
        return;
    int replaced = 0, added = 0, removed = 0;
    for (int c = 0; c < v->change_count; c++) {
        replaced += v->changes[c].kind == CHANGE_REPLACED;
        added += v->changes[c].kind == CHANGE_ADDED;
        removed += v->changes[c].kind == CHANGE_REMOVED;
    }
    char counts[160];
    int at = std::snprintf(counts, sizeof counts, "%d replaced", replaced);
    if (added > 0)
        at += std::snprintf(counts + at, sizeof counts - static_cast<size_t>(at), ", %d added", added);
    if (removed > 0)
        at += std::snprintf(counts + at, sizeof counts - static_cast<size_t>(at), ", %d removed", removed);
    std::snprintf(counts + at, sizeof counts - static_cast<size_t>(at), ", %d earlier record%s in force", v->stay,
                  v->stay == 1 ? " stays" : "s stay");
    report_line(kt, OVERLAY_LINE_SUMMARY, "%s loaded over %d record%s in force, overlay by %s: %s",
                path[0] ? path : "(file)", v->before_count, v->before_count == 1 ? "" : "s",
                v->overlay == OVERLAY_KEY ? "key code" : "position", counts);
    for (int c = 0; c < v->change_count; c++) {
        if (c >= KEY_OVERLAY_RECORDS) {
            report_line(kt, OVERLAY_LINE_RECORD, "  and %d more records", v->change_count - c);
            break;
        }
        report_change(kt, v->changes[c]);
    }
    report_stays(kt, v);
    report_served(kt);
}

}  // namespace

void key_table_empty(key_table_state *kt)
{
    std::memset(static_cast<void *>(kt->key_config), 0, sizeof kt->key_config);
    std::memset(kt->table_origin, 0, sizeof kt->table_origin);
    std::memset(kt->origin_paths, 0, sizeof kt->origin_paths);
    kt->overlay_count = 0;
    key_table_begin_load(kt);
}

void key_table_keep_base(key_table_state *kt)
{
    std::memcpy(static_cast<void *>(kt->base_records), kt->key_config, sizeof kt->base_records);
    std::memcpy(kt->base_origin, kt->table_origin, sizeof kt->base_origin);
    std::memcpy(kt->base_paths, kt->origin_paths, sizeof kt->base_paths);
}

void key_table_to_base(key_table_state *kt)
{
    std::memcpy(static_cast<void *>(kt->key_config), kt->base_records, sizeof kt->key_config);
    std::memcpy(kt->table_origin, kt->base_origin, sizeof kt->table_origin);
    std::memcpy(kt->origin_paths, kt->base_paths, sizeof kt->origin_paths);
    kt->overlay_count = 0;
    kt->load_overlay = OVERLAY_POSITION;
}

void key_table_apply(key_table_state *kt, config_value *v)
{
    // The overlay rule: where the file's records land among those in force.
    v->change_count = 0;
    v->stay = v->overlay == OVERLAY_KEY ? merge_by_key(v) : merge_by_position(v);
    if (v->refused > 0) {
        char text[200];
        std::snprintf(text, sizeof text, "Error! Key table full (%d records): %d lines of key sections ignored",
                      KEY_TABLE_SIZE, static_cast<int>(v->refused));
        config_value_tell(v, TELL_LOG, "%s", text);
        config_value_revise(v, v->full_problem, "%s", text);
    }

    std::memcpy(kt->origin_before, kt->table_origin, sizeof kt->origin_before);
    kt->load_overlay = v->overlay == OVERLAY_KEY ? OVERLAY_KEY : OVERLAY_POSITION;
    kt->load_file = -1;
    const uint8_t file = v->opened > 0 ? this_file(kt, v->path) : 0;
    for (int p = 0; p < KEY_TABLE_SIZE; p++) {
        const int from = v->from[p];
        if (from >= 0) {
            kt->key_config[p] = v->file[from];
            kt->table_origin[p] = {file, v->file_line[from]};
        } else if (from == KEY_FROM_NONE) {
            kt->key_config[p] = key_record{};
            kt->table_origin[p] = record_origin{};
        } else {
            kt->key_config[p] = v->before[-1 - from];
            kt->table_origin[p] = kt->origin_before[-1 - from];
        }
    }
    if (kt->load_overlay == OVERLAY_KEY)
        std::memcpy(static_cast<void *>(kt->key_new), v->file, sizeof kt->key_new);
    report_overlay(kt, v);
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
bool set_real(config_value *v, float *field, const char *key, const char *value)
{
    float f;
    if (key_parse_real(value, &f)) {
        *field = f;
        return true;
    }
    config_value_tell(v, TELL_LOG | TELL_PROBLEM,
                      "Error! %s = %s is not a finite number: the field keeps its earlier value", key, value);
    return false;
}

// Stores a name if it fits whole; a cut name would bind a different dataref.
// A refused name empties the field: whatever an earlier load put there must
// not stay bound to this record.
void set_name(config_value *v, char *field, const char *key, const char *value)
{
    size_t len = std::strlen(value);
    if (len >= KEY_NAME_SIZE) {
        config_value_tell(v, TELL_LOG | TELL_PROBLEM, "Error! Name too long (%d characters, at most %d) for %s: %s",
                          static_cast<int>(len), KEY_NAME_SIZE - 1, key, value);
        field[0] = '\0';
        return;
    }
    std::memcpy(field, value, len + 1);
}

// A fast step's repeat count: 1 to KEY_FAST_REPEAT_MAX. A larger one is cut
// (every repeat is a command on the simulator's frame), and one below 1
// means once.
void set_fast_repeat(config_value *v, key_record &r, const char *value)
{
    int32_t n = parse_int(value);
    if (n > KEY_FAST_REPEAT_MAX) {
        config_value_tell(v, TELL_LOG | TELL_PROBLEM, "Error! fast_repeat %s is more than %d: %d used", value,
                          KEY_FAST_REPEAT_MAX, KEY_FAST_REPEAT_MAX);
        n = KEY_FAST_REPEAT_MAX;
    }
    r.fast_repeat = n > 1 ? n : 0;
}

// A mode line: opens the file's next record for CODE, unless the table is
// full (then it and every key line after it are counted and refused).
void open_record(config_value *v, int32_t code, const char *value)
{
    if (v->opened >= KEY_TABLE_SIZE) {
        if (!v->overflow)  // the place of the first refused line; the count comes at the end
            v->full_problem = config_value_tell(v, TELL_PROBLEM, "Error! Key table full (%d records)", KEY_TABLE_SIZE);
        v->overflow = true;
        if (v->refused < INT32_MAX)
            v->refused++;
        return;
    }
    key_record &r = v->file[v->opened];
    v->file_line[v->opened] = v->line;
    v->opened++;
    r.code = code;
    int32_t m = key_grammar_value(key_modes, value);
    if (m == -1) {
        // As on a fresh record: the table ends here, and an earlier load's
        // mode cannot drive this record's fields.
        config_value_tell(v, TELL_LOG | TELL_PROBLEM, "Error! Unknown mode: %s", value);
        m = MODE_NOP;
    }
    r.mode = m;
    // A new record starts without acceleration: keys an earlier load gave
    // the record in this place do not speed up one that does not name them.
    r.has_fast_increment = 0;
    r.int_fast_increment = 0;
    r.float_fast_increment = 0.0f;
    r.fast_repeat = 0;
    r.wrap_off = 0;
}

// A number followed by other characters is read as the number alone (as
// ever, so that no file changes meaning) and told at its line.
void tell_number_rest(config_value *v, key_field field, const char *key, const char *value)
{
    const int kind = key_field_number(field);
    float ignored;
    if (kind == 0 || (kind == KEY_NUMBER_REAL && !key_parse_real(value, &ignored)))
        return;  // not a number field, or a real refused and told already
    const char *rest = key_number_rest(value, kind);
    if (!*rest)
        return;
    const int read = static_cast<int>(rest - value);
    if (rest == value || read == 0)
        config_value_tell(v, TELL_LOG | TELL_PROBLEM, "Error! %s = %s is not a number: 0 is read", key, value);
    else
        config_value_tell(v, TELL_LOG | TELL_PROBLEM,
                          "Error! %s = %s is not wholly a number: %.*s is read, \"%s\" is not", key, value, read, value,
                          rest);
}

// The number fields: true when FIELD is one of them and the line is read.
bool set_number(config_value *v, key_record &r, key_field field, const char *key, const char *value)
{
    tell_number_rest(v, field, key, value);
    switch (field) {
    case KEY_FIELD_INT_MIN:
        r.int_min = parse_int(value);
        return true;
    case KEY_FIELD_INT_MAX:
        r.int_max = parse_int(value);
        return true;
    case KEY_FIELD_INT_INCREMENT:
        r.int_increment = parse_int(value);
        return true;
    case KEY_FIELD_INT_VALUE_0:
        r.int_value_0 = parse_int(value);
        return true;
    case KEY_FIELD_INT_VALUE_1:
        r.int_value_1 = parse_int(value);
        return true;
    case KEY_FIELD_FLOAT_MIN:
        set_real(v, &r.float_min, key, value);
        return true;
    case KEY_FIELD_FLOAT_MAX:
        set_real(v, &r.float_max, key, value);
        return true;
    case KEY_FIELD_FLOAT_INCREMENT:
        set_real(v, &r.float_increment, key, value);
        return true;
    case KEY_FIELD_FLOAT_VALUE_0:
        set_real(v, &r.float_value_0, key, value);
        return true;
    case KEY_FIELD_FLOAT_VALUE_1:
        set_real(v, &r.float_value_1, key, value);
        return true;
    case KEY_FIELD_INDEX:
        r.index_plus_one = wrap_add(parse_int(value), 1);
        return true;
    case KEY_FIELD_INT_FAST_INCREMENT:
        r.int_fast_increment = parse_int(value);
        r.has_fast_increment = 1;
        return true;
    case KEY_FIELD_FLOAT_FAST_INCREMENT:
        // A refused value gives the record no acceleration it did not have.
        if (set_real(v, &r.float_fast_increment, key, value))
            r.has_fast_increment = 1;
        return true;
    default:
        return false;
    }
}

// The names and the named values (type, wrap) and the repeat count.
void set_other(config_value *v, key_record &r, key_field field, const char *key, const char *value)
{
    switch (field) {
    case KEY_FIELD_NAME:
        set_name(v, r.name, key, value);
        break;
    case KEY_FIELD_COMMAND_1_NAME:
        set_name(v, r.command_1_name, key, value);
        break;
    case KEY_FIELD_TYPE: {
        const int32_t t = key_grammar_value(key_types, value);
        if (t == -1)
            config_value_tell(v, TELL_LOG | TELL_PROBLEM, "Error! Unknown type: %s", value);
        else
            r.type = t;
        break;
    }
    case KEY_FIELD_FAST_REPEAT:
        set_fast_repeat(v, r, value);
        break;
    case KEY_FIELD_WRAP: {
        const int32_t w = key_grammar_value(key_wraps, value);
        if (w == -1)
            config_value_tell(v, TELL_LOG | TELL_PROBLEM, "Error! Unknown wrap: %s (on or off)", value);
        else
            r.wrap_off = w == 0 ? 1 : 0;
        break;
    }
    default:  // none, the mode (a line of its own), the numbers
        break;
    }
}

}  // namespace

int32_t key_table_overlay(key_table_state *kt)
{
    return kt->load_overlay;
}

const key_record *key_table_file_record(key_table_state *kt, int i)
{
    if (i < 0 || i >= KEY_TABLE_SIZE)
        return nullptr;
    return kt->load_overlay == OVERLAY_KEY ? &kt->key_new[i] : &kt->key_config[i];
}

const char *key_table_origin_path(key_table_state *kt, int i)
{
    return i >= 0 && i < KEY_TABLE_SIZE ? origin_path(kt, kt->table_origin[i]) : "";
}

int key_table_origin_line(key_table_state *kt, int i)
{
    return i >= 0 && i < KEY_TABLE_SIZE && kt->table_origin[i].file ? kt->table_origin[i].line : 0;
}

int key_overlay_count(key_table_state *kt)
{
    return kt->overlay_count;
}

const char *key_overlay_line(key_table_state *kt, int i)
{
    return i >= 0 && i < kt->overlay_count ? kt->overlay_lines[i] : "";
}

int key_overlay_kind_of(key_table_state *kt, int i)
{
    return i >= 0 && i < kt->overlay_count ? kt->overlay_kinds[i] : OVERLAY_LINE_SUMMARY;
}

void key_table_fill(config_value *v, int32_t code, const char *key, const char *value)
{
    const key_grammar_row *row = key_grammar_find(key);
    if (row && row->int_field == KEY_FIELD_MODE) {
        open_record(v, code, value);
        return;
    }
    if (v->overflow) {
        if (v->refused < INT32_MAX)
            v->refused++;
        return;
    }
    if (v->opened == 0) {
        config_value_tell(v, TELL_LOG | TELL_PROBLEM,
                          "Error! No mode line before %s = %s in key section %04X: line ignored", key, value,
                          static_cast<unsigned>(code));
        return;
    }
    if (!row)
        return;
    key_record &r = v->file[v->opened - 1];
    const key_field field = key_grammar_field(*row, r.type);
    if (!set_number(v, r, field, key, value))
        set_other(v, r, field, key, value);
}

namespace {

// S past an exponent ("e5", "E-3") when one begins there; S itself
// otherwise (an "e" without digits is not one).
const char *after_exponent(const char *s)
{
    if (*s != 'e' && *s != 'E')
        return s;
    const char *e = s + 1;
    if (*e == '+' || *e == '-')
        e++;
    if (*e < '0' || *e > '9')
        return s;
    while (*e >= '0' && *e <= '9')
        e++;
    return e;
}

}  // namespace

const char *key_number_rest(const char *s, int kind)
{
    while (*s == ' ' || *s == '\t')
        s++;
    const char *start = s;
    if (*s == '+' || *s == '-')
        s++;
    int digits = 0;
    for (; *s >= '0' && *s <= '9'; s++)
        digits++;
    if (kind == KEY_NUMBER_REAL && *s == '.')
        for (s++; *s >= '0' && *s <= '9'; s++)
            digits++;
    if (digits == 0)
        return start;
    if (kind == KEY_NUMBER_REAL)
        s = after_exponent(s);
    return s;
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
    s = after_exponent(s);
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

void key_table_clear(key_table_state *kt)
{
    std::memset(static_cast<void *>(kt->key_config), 0, sizeof kt->key_config);
}

uint32_t key_table_load_count(key_table_state *kt)
{
    return kt->load_count;
}
