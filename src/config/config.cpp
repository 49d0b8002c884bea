#include "config/config.h"

#include "config/config_value.h"
#include "config/key_table.h"
#include "support/logger.h"
#include "support/numconv.h"
#include "support/platform.h"

#include <ini.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// True the first time V meets SECTION as a bad section. When the list is
// full, the last row takes every further name.
bool first_bad_section(config_value *v, const char *section)
{
    for (int i = 0; i < v->bad_section_count; i++)
        if (std::strncmp(v->bad_sections[i], section, sizeof v->bad_sections[i] - 1) == 0)
            return false;
    int slot = v->bad_section_count < CONFIG_BAD_SECTIONS_KEPT ? v->bad_section_count++ : CONFIG_BAD_SECTIONS_KEPT - 1;
    std::snprintf(v->bad_sections[slot], sizeof v->bad_sections[slot], "%s", section);
    return true;
}

// Records one problem of V, its text cut to 1023 bytes; returns its place in
// the list, or -1 beyond the lines kept.
int note_at(config_value *v, const char *path, const char *section, int line, const char *text)
{
    const int index = v->problem_total;
    if (v->problem_total < INT32_MAX)
        v->problem_total++;
    if (index >= CONFIG_PROBLEMS_KEPT)
        return -1;
    char where[32] = "";
    if (line > 0)
        std::snprintf(where, sizeof where, ", line %d", line);
    char *const p = v->problem[index];
    int head = std::snprintf(p, CONFIG_PROBLEM_SIZE, "%s%s, [%s]: ", path[0] ? path : "(file)", where, section);
    if (head < 0 || head >= CONFIG_PROBLEM_SIZE)
        head = CONFIG_PROBLEM_SIZE - 1;
    v->problem_head[index] = head;
    std::snprintf(p + head, static_cast<size_t>(CONFIG_PROBLEM_SIZE - head), "%.1023s", text);
    return index;
}

// An event log line of V's parse, to its sink.
void value_log(const config_value *v, const char *text)
{
    if (v->log && v->log->line)
        v->log->line(v->log->ctx, text);
}

// Tells TEXT in V's places as WHERE names them, a problem at PATH, SECTION
// and LINE.
int value_tell_text(config_value *v, int where, const char *path, const char *section, int line, const char *text)
{
    if (where & TELL_LOG)
        value_log(v, text);
    if (!(where & TELL_PROBLEM))
        return -1;
    return note_at(v, path, section, line, text);
}

int value_tell_at(config_value *v, int where, const char *path, const char *section, int line, const char *fmt, ...)
    TAVU_PRINTF(6, 7);
int value_tell_at(config_value *v, int where, const char *path, const char *section, int line, const char *fmt, ...)
{
    char text[TELL_TEXT_MAX];
    std::va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return value_tell_text(v, where, path, section, line, text);
}

// Tells TEXT in each place WHERE names: the one writer of the plugin's lines
// in the simulator's log.
void tell_text(int where, const char *text)
{
    if (where & TELL_SIM) {
        static const char head[] = PLUGIN_NAME ": ";
        char out[sizeof head + TELL_TEXT_MAX + 1];
        std::snprintf(out, sizeof out, "%s%.*s\n", head, TELL_TEXT_MAX, text);
        XPLMDebugString(out);
    }
    if (where & TELL_LOG)
        log_write("%s", text);
}

// The hexadecimal code at the start of TEXT as the configuration writes
// codes: leading blanks, an optional 0x or 0X, then the run of digits. Stores
// the value (saturated at 0xFFFFFFFF, as int32 bits) and returns the first
// character after the run; nullptr when there is no digit.
const char *hex_run(const char *text, int32_t *out)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_digit(p[2]) >= 0)
        p += 2;
    uint64_t v = 0;
    int digits = 0;
    for (int d; (d = hex_digit(static_cast<unsigned char>(*p))) >= 0; p++, digits++) {
        v = v * 16 + static_cast<uint64_t>(d);
        if (v > 0xFFFFFFFFu)
            v = 0xFFFFFFFFu;  // saturate: a longer number must not wrap onto a real code
    }
    if (digits == 0)
        return nullptr;
    *out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return p;
}

// A letter or a digit, in ASCII or (any byte of a multi-byte character) beyond:
// what may not follow a code directly.
bool joins_code(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u >= 0x80;
}

// A text's lines handed to the parser as fgets reads a file: at most NUM - 1
// bytes, up to and with the line end; counted as the file's lines (a line
// longer than the parser's piece still counts once). A line end is LF, CR LF
// or a CR alone (a file saved by an old Mac editor), which is handed on as
// LF.
struct text_reader {
    const char *text;
    size_t size;
    size_t pos;
    int line;
    bool at_line_start;
};

char *read_piece(char *str, int num, void *stream)
{
    auto *r = static_cast<text_reader *>(stream);
    if (r->pos >= r->size || num < 1)
        return nullptr;
    const char *from = r->text + r->pos;
    size_t n = r->size - r->pos;
    if (n > static_cast<size_t>(num) - 1)
        n = static_cast<size_t>(num) - 1;
    if (const void *end = std::memchr(from, '\n', n))
        n = static_cast<size_t>(static_cast<const char *>(end) - from) + 1;
    // A CR not followed by LF (in the text, not only in this piece) ends the
    // line before any LF.
    bool lone_cr = false;
    for (const char *cr = static_cast<const char *>(std::memchr(from, '\r', n)); cr;
         cr = static_cast<const char *>(std::memchr(cr + 1, '\r', n - static_cast<size_t>(cr + 1 - from)))) {
        const size_t after = r->pos + static_cast<size_t>(cr - from) + 1;
        if (after == r->size || r->text[after] != '\n') {
            n = static_cast<size_t>(cr - from) + 1;
            lone_cr = true;
            break;
        }
    }
    std::memcpy(str, from, n);
    if (lone_cr)
        str[n - 1] = '\n';
    str[n] = '\0';
    r->pos += n;
    if (r->at_line_start && r->line < INT32_MAX)
        r->line++;
    // The piece as the parser reads it, up to its first NUL byte: a line is
    // over when that ends with the line end.
    r->at_line_start = n > 0 && str[n - 1] == '\n' && !std::memchr(str, '\0', n);
    return str;
}

// A digest of the last load's problem lines (FNV-1a).
uint64_t shown_digest(const config_state *cs)
{
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < cs->shown_count; i++)
        for (const char *c = cs->shown[i];; c++) {
            h = (h ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
            if (!*c)
                break;
        }
    return h;
}

// Writes the last load's problem lines to the simulator's log, unless they
// repeat word for word what the load before found in the same file: the
// same problems told again by a load that no one asked for add nothing.
// Every reload is told again (config_report_next_load).
void report_problems(config_state *cs)
{
    const uint64_t digest = shown_digest(cs);
    const bool repeat = digest == cs->reported_digest;
    cs->reported_digest = digest;
    if (repeat)
        return;
    for (int i = 0; i < cs->shown_count; i++)
        tell_text(TELL_SIM, cs->shown[i]);
}

// True when the open file F holds at most CONFIG_FILE_MAX bytes, and then it
// is read from its start; otherwise WHY says how large it is. A load reads
// the whole file on the simulator's main thread: a larger one is refused
// before anything of it is parsed.
bool size_within_limit(std::FILE *f, char *why, size_t size)
{
    if (std::fseek(f, 0, SEEK_END) != 0) {
        std::snprintf(why, size, "its size cannot be read");
        return false;
    }
    const long bytes = std::ftell(f);
    if (bytes < 0 || bytes > CONFIG_FILE_MAX) {
        if (bytes < 0)
            std::snprintf(why, size, "larger than %d bytes (1 MiB), the most a configuration file may hold",
                          CONFIG_FILE_MAX);
        else
            std::snprintf(why, size, "%ld bytes, more than the %d (1 MiB) a configuration file may hold", bytes,
                          CONFIG_FILE_MAX);
        return false;
    }
    std::rewind(f);
    return true;
}

// The start's one load: its event log lines, kept from the load (before the
// log starts) to config_tell_start_lines (config_state's start_kept). Each entry is a kind
// (START_LOG_LINE, START_LOG_SWITCH) and a text, with its terminator. The
// simulator's log has had its lines at once: none is replayed there.
enum : char { START_LOG_LINE = 'L', START_LOG_SWITCH = 'S' };

void start_forget(config_state *cs)
{
    std::free(cs->start_kept);
    cs->start_kept = nullptr;
    cs->start_used = cs->start_room = 0;
    cs->start_keeping = false;
}

// Keeps one entry while the start keeps them; without memory, the rest of
// them are not kept (the event log drops lines the same way).
void start_keep(config_state *cs, char kind, const char *text)
{
    if (!cs->start_keeping)
        return;
    const size_t n = std::strlen(text) + 2;
    if (cs->start_used + n > cs->start_room) {
        size_t room = cs->start_room ? cs->start_room : 4096;
        while (room < cs->start_used + n)
            room *= 2;
        char *grown = static_cast<char *>(std::realloc(cs->start_kept, room));
        if (!grown) {
            cs->start_keeping = false;
            return;
        }
        cs->start_kept = grown;
        cs->start_room = room;
    }
    cs->start_kept[cs->start_used] = kind;
    std::memcpy(cs->start_kept + cs->start_used + 1, text, n - 1);
    cs->start_used += n;
}

// A load's own line in the event log.
void load_log(config_state *cs, const char *text)
{
    log_write("%s", text);
    start_keep(cs, START_LOG_LINE, text);
}

// The sink of load_config's parse: each line and each [mode] log switch as
// the file gives them.
void sink_line(void *ctx, const char *text)
{
    load_log(static_cast<config_state *>(ctx), text);
}

void sink_switch(void *ctx, const char *value)
{
    log_set_switch(value);
    start_keep(static_cast<config_state *>(ctx), START_LOG_SWITCH, value);
}

// A file that could not be read, named with the system's reason in the
// simulator's log: one that is there and cannot be read always (the user's
// file is passed over), a missing one only where no other place follows (the
// plugins folder's file, the last place looked).
void tell_not_loaded(const char *path, const char *why, bool missing, bool tell_missing)
{
    static const char last_place[] = CONFIG_DEFAULT_FOLDER CONFIG_FILE_NAME;
    if (missing && (!tell_missing || std::strcmp(path, last_place) != 0))
        return;
    char text[TELL_TEXT_MAX];
    std::snprintf(text, sizeof text, "could not load config file %s: %s", path, why);  // a path of up to 1023 bytes
    tell_text(TELL_SIM, text);  // once: the start's replay is for the event log alone
}

// ASCII letters compared without case, for the marks and port names below.
char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_caseless(const char *text, const char *prefix)
{
    for (; *prefix; text++, prefix++)
        if (ascii_lower(*text) != ascii_lower(*prefix))
            return false;
    return true;
}

bool same_caseless(const char *a, const char *b)
{
    for (; *a && *b; a++, b++)
        if (ascii_lower(*a) != ascii_lower(*b))
            return false;
    return *a == *b;
}

// The board (0 for board 1) whose port ROW sets, or -1 for another row.
int port_row_board(const setting_row &row)
{
    if (row.offset == offsetof(settings_record, port))
        return 0;
    for (int b = 1; b < CONFIG_BOARDS; b++)
        if (row.offset == offsetof(settings_record, board_port[0]) + static_cast<size_t>(b - 1) * (CONFIG_PORT_MAX + 1))
            return b;
    return -1;
}

// At the end of a parse: a port named for two boards is opened for the
// first of them only, and the line that named it for the second is told.
void check_ports_named_twice(config_value *v)
{
    for (int b = 1; b < CONFIG_BOARDS; b++) {
        char *port = config_board_port(v->settings, b + 1);
        for (int a = 0; a < b && port[0]; a++) {
            const char *earlier = config_board_port(v->settings, a + 1);
            if (!earlier[0] || !same_caseless(earlier, port))
                continue;
            const int at = v->port_line[b] > 0 ? b : a;
            if (v->port_line[at] > 0) {
                char section[16];
                std::snprintf(section, sizeof section, at == 0 ? "serial" : "serial%d", at + 1);
                value_tell_at(v, TELL_LOG | TELL_PROBLEM, v->path, section, v->port_line[at],
                              "Error! port = %s is named for board %d and board %d: board %d's port is not opened",
                              port, a + 1, b + 1, b + 1);
            }
            port[0] = '\0';
        }
    }
}

// [encoder] fast_interval_ms: whole milliseconds within its row's range,
// blanks around them allowed; anything else is told and the fallback used.
void parse_fast_interval(config_value *v, const setting_row &row)
{
    const char *text = setting_text(v->settings, row);
    const char *p = text;
    if (!*p)
        return;
    while (*p == ' ' || *p == '\t')
        p++;
    int64_t n = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9' && digits < 12; p++, digits++)
        n = n * 10 + (*p - '0');
    while (*p == ' ' || *p == '\t')
        p++;
    if (digits == 0 || *p || n < row.min || n > row.max) {
        value_tell_at(v, TELL_LOG | TELL_PROBLEM, v->path, "encoder", v->line,
                      "Error! [encoder] fast_interval_ms = %s is not a number of milliseconds from %d to %d: %d used",
                      text, static_cast<int>(row.min), static_cast<int>(row.max), static_cast<int>(row.fallback));
        n = row.fallback;
    }
    v->settings.fast_interval = static_cast<int32_t>(n);
}

// One setting's line: its text kept, cut to its room, and what it sets at once.
void parse_setting(config_value *v, const setting_row &row, const char *section, const char *value)
{
    char *field = setting_text(v->settings, row);
    std::memset(field, 0, row.room);
    std::strncpy(field, value, row.room - 1);
    if (row.offset == offsetof(settings_record, log) && v->log && v->log->log_switch)
        v->log->log_switch(v->log->ctx, field);
    if (row.offset == offsetof(settings_record, fast_interval_ms))
        parse_fast_interval(v, row);  // told at its line, as the file is read
    if (row.offset == offsetof(settings_record, overlay) && config_overlay_value(field) < 0) {
        value_tell_at(v, TELL_LOG | TELL_PROBLEM, v->path, section, v->line,
                      "Error! Unknown overlay: %s (key or position; the file is loaded by position)", field);
    }
    if (row.offset == offsetof(settings_record, reload_key)) {
        std::snprintf(v->reload_key_path, sizeof v->reload_key_path, "%s", v->path);
        v->reload_key_line = v->line;
    }
    if (const int b = port_row_board(row); b >= 0)
        v->port_line[b] = v->line;
}

// A [mode] overlay line, and the rule it gives a text: by key code for
// "key", by position for anything else.
bool names_overlay(const char *section, const char *key)
{
    return std::strcmp(section, "mode") == 0 && std::strcmp(key, "overlay") == 0;
}

int32_t text_rule(const char *value)
{
    return config_overlay_value(value) == OVERLAY_KEY ? OVERLAY_KEY : OVERLAY_POSITION;
}

int overlay_scan(void *user, const char *section, const char *key, const char *value)
{
    if (names_overlay(section, key))
        *static_cast<int32_t *>(user) = text_rule(value);
    return 1;
}

// The file's records from place FROM on, as they start under RULE: by
// position each is the record in force in its place, by key code empty.
void lay_records(config_value *v, int32_t rule, int from)
{
    v->overlay = rule;
    const size_t bytes = static_cast<size_t>(KEY_TABLE_SIZE - from) * sizeof v->file[0];
    if (rule == OVERLAY_KEY)
        std::memset(static_cast<void *>(&v->file[from]), 0, bytes);
    else
        std::memcpy(static_cast<void *>(&v->file[from]), &v->before[from], bytes);
}

// True when the records V opened start the same under either rule: every
// record in force in their places was empty.
bool opened_start_alike(const config_value *v)
{
    static const key_record empty{};
    for (int i = 0; i < v->opened; i++)
        if (std::memcmp(&v->before[i], &empty, sizeof empty) != 0)
            return false;
    return true;
}

// One read of a text. A file may name its overlay rule anywhere, after its
// records too, and the rule says where each record starts; the read begins
// by position, the default, and takes up the file's rule where it meets it
// before the first record. A rule met only after that is taken up at the
// end if the records read start alike under it (a first load), else the
// text is read once more under it. So that the sink gets what one parse
// under the file's rule gives, its events after the first record are held
// (kind, text and terminator each) and told at the end; the events told
// before are told once.
enum : char { EVENT_LINE = 'L', EVENT_SWITCH = 'S' };
struct held_events {
    char small[1024];
    char *grown;  // null: small holds them
    size_t used;
    size_t room;
    bool lost;  // one could not be held: the text is read again
};

struct one_read {
    text_reader reader;
    config_value *v;
    const config_log_sink *log;  // the caller's
    int32_t named;               // the rule of the last [mode] overlay line so far
    bool settled;                // the rule is known: a second read
    bool holding;                // a record is open: events wait for the end
    long told;                   // events told as they came
    long skip;                   // in a second read, events the first told
    held_events held;
};

char *held_at(held_events *h)
{
    return h->grown ? h->grown : h->small;
}

void hold(held_events *h, char kind, const char *text)
{
    if (h->lost)
        return;
    const size_t n = std::strlen(text) + 2;
    if (h->used + n > h->room) {
        size_t room = h->room * 2;
        while (room < h->used + n)
            room *= 2;
        char *grown = static_cast<char *>(h->grown ? std::realloc(h->grown, room) : std::malloc(room));
        if (!grown) {
            h->lost = true;
            return;
        }
        if (!h->grown)
            std::memcpy(grown, h->small, h->used);
        h->grown = grown;
        h->room = room;
    }
    char *at = held_at(h) + h->used;
    at[0] = kind;
    std::memcpy(at + 1, text, n - 1);
    h->used += n;
}

void tell_event(const config_log_sink *log, char kind, const char *text)
{
    if (kind == EVENT_SWITCH) {
        if (log->log_switch)
            log->log_switch(log->ctx, text);
    } else if (log->line) {
        log->line(log->ctx, text);
    }
}

void read_event(one_read *r, char kind, const char *text)
{
    if (r->skip > 0)
        r->skip--;
    else if (r->holding)
        hold(&r->held, kind, text);
    else {
        r->told++;
        tell_event(r->log, kind, text);
    }
}

void read_sink_line(void *ctx, const char *text)
{
    read_event(static_cast<one_read *>(ctx), EVENT_LINE, text);
}

void read_sink_switch(void *ctx, const char *value)
{
    read_event(static_cast<one_read *>(ctx), EVENT_SWITCH, value);
}

int read_line(void *user, const char *section, const char *key, const char *value)
{
    auto *r = static_cast<one_read *>(user);
    config_value *v = r->v;
    if (!r->settled && names_overlay(section, key)) {
        r->named = text_rule(value);
        if (v->opened == 0 && r->named != v->overlay)
            lay_records(v, r->named, 0);  // no record read yet
    }
    config_parse_line(v, r->reader.line, section, key, value);
    if (!r->settled && v->opened > 0)
        r->holding = true;
    return 1;
}

void read_text(one_read *r, const char *text, size_t size)
{
    r->reader = {text, size, 0, 0, true};
    ini_parse_stream(read_piece, &r->reader, read_line, r);
}

// The records before the first nop.
int records_before_end(const key_record *records)
{
    int n = 0;
    while (n < KEY_TABLE_SIZE && records[n].mode != MODE_NOP)
        n++;
    return n;
}

// Board 1, and each other board a load has read records for: the tables a
// load has to begin, empty, keep or bring back (the others are empty).
bool board_used(const config_state *cs, int b)
{
    return b == 1 || (cs->boards_used & (1u << b)) != 0;
}

// The module's side of a load's start, whether its file can be read or not.
void begin_load(config_state *cs)
{
    for (int b = 1; b <= CONFIG_BOARDS; b++)
        if (board_used(cs, b))
            key_table_begin_load(config_board_keys(cs, b));
    cs->settings_in_force.overlay[0] = '\0';  // each file's own
}

const settings_record no_settings{};
const key_record no_records[KEY_TABLE_SIZE] = {};

// Reads the file at PATH into the record's file_text; its size in *SIZE. A file that
// cannot be read is told in the event log, and in the simulator's log as
// tell_not_loaded says (a missing one only when TELL_MISSING).
bool read_file_text(config_state *cs, const char *path, bool tell_missing, size_t *size)
{
    char text[TELL_TEXT_MAX];
    std::snprintf(text, sizeof text, "could not load config file %s", path);
    const size_t n = std::strlen(path);
    if (n >= CONFIG_PATH_SIZE) {
        load_log(cs, text);
        return false;
    }

    // Anything but a regular file (a FIFO that would wait for a writer, a link
    // to an endless device, a folder) counts as a file that cannot be opened,
    // so the caller goes on to the next folder.
    char why[128] = "";
    int missing = 0;
    std::FILE *f = plat_fopen_regular_why(path, 0, why, sizeof why, &missing);
    if (f && !size_within_limit(f, why, sizeof why)) {
        std::fclose(f);
        f = nullptr;
    }
    if (!f) {
        load_log(cs, text);
        tell_not_loaded(path, why, missing != 0, tell_missing);
        return false;
    }
    *size = std::fread(cs->file_text, 1, sizeof cs->file_text, f);
    std::fclose(f);
    return true;
}

// Board N's overlay report, told: board 1's lines as they are, the other
// boards' lines with their board's name before them.
void tell_overlay(config_state *cs, int board)
{
    key_table_state *kt = config_board_keys(cs, board);
    for (int i = 0; i < key_overlay_count(kt); i++) {
        char text[KEY_OVERLAY_LINE_MAX + 16];
        if (board == 1)
            std::snprintf(text, sizeof text, "%s", key_overlay_line(kt, i));
        else
            std::snprintf(text, sizeof text, "board %d: %s", board, key_overlay_line(kt, i));
        tell_text(TELL_SIM, text);
        log_write("%s", text);
    }
}

// The problems of board N's read (N above 1), kept after those of the reads
// before it while there is room; returns how many found none.
int keep_board_problems(config_state *cs, const config_value *v)
{
    int more = 0;
    for (int i = 0; i < v->problem_total; i++) {
        if (i < CONFIG_PROBLEMS_KEPT && cs->shown_count < CONFIG_PROBLEMS_KEPT)
            std::memcpy(cs->shown[cs->shown_count++], v->problem[i], CONFIG_PROBLEM_SIZE);
        else
            more++;
    }
    return more;
}

// The parse of the file just read (file_text, SIZE bytes) over BEFORE, made
// the configuration in force, and told. Board 1's read takes the settings
// and board 1's records; each other board the text names, or whose table
// holds records, is read for its own records after it, over its own table.
void apply_text(config_state *cs, const char *path, size_t size, const config_before &before)
{
    const config_log_sink load_sink = {sink_line, sink_switch, cs};
    config_parse(&cs->loading, cs->file_text, size, path, before, &load_sink);
    config_apply(cs, &cs->loading);
    std::snprintf(cs->loaded_path, sizeof cs->loaded_path, "%s", path);
    uint32_t boards = cs->loading.boards_named;
    for (int b = 2; b <= CONFIG_BOARDS; b++)
        if (key_table_count(config_board_keys(cs, b)) > 0)
            boards |= 1u << b;
    if (boards != 0) {
        // Board 1's problems, then the other boards', within the lines kept
        // and one "and N more" line for all.
        int more = 0;
        if (cs->shown_count > CONFIG_PROBLEMS_KEPT) {
            cs->shown_count = CONFIG_PROBLEMS_KEPT;
            more = cs->loading.problem_total - CONFIG_PROBLEMS_KEPT;
        }
        for (int b = 2; b <= CONFIG_BOARDS; b++) {
            if (!(boards & (1u << b)))
                continue;
            key_table_state *kt = config_board_keys(cs, b);
            config_before own = before;
            own.records = key_table_records(kt);
            own.board = b;
            config_parse(&cs->loading, cs->file_text, size, path, own, &load_sink);
            cs->boards_used |= 1u << b;
            key_table_apply(kt, &cs->loading);
            more += keep_board_problems(cs, &cs->loading);
        }
        if (more > 0)
            std::snprintf(cs->shown[cs->shown_count++], CONFIG_PROBLEM_SIZE, "%s: and %d more",
                          path[0] ? path : "(file)", more);
    }
    report_problems(cs);
    // What the file's records did to the records in force before it.
    for (int b = 1; b <= CONFIG_BOARDS; b++)
        tell_overlay(cs, b);
}

}  // namespace

const settings_record &config_in_force(const config_state *cs)
{
    return cs->settings_in_force;
}

config_before config_current(const config_state *cs)
{
    return {&cs->settings_in_force, cs->reload_key_path, cs->reload_key_line, key_table_records(&cs->keys), 1};
}

int tell(int where, const char *fmt, ...)
{
    char text[TELL_TEXT_MAX];
    std::va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    tell_text(where, text);
    return -1;
}

int config_value_tell(config_value *v, int where, const char *fmt, ...)
{
    char text[TELL_TEXT_MAX];
    std::va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return value_tell_text(v, where, v->path, v->section, v->line, text);
}

void config_value_revise(config_value *v, int index, const char *fmt, ...)
{
    if (index < 0 || index >= CONFIG_PROBLEMS_KEPT || index >= v->problem_total)
        return;
    const int head = v->problem_head[index];
    std::va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(v->problem[index] + head, static_cast<size_t>(CONFIG_PROBLEM_SIZE - head), fmt, ap);
    va_end(ap);
}

void config_report_next_load(config_state *cs)
{
    cs->reported_digest = 0;  // no digest of a real load is 0
}

void config_keep_start_lines(config_state *cs)
{
    start_forget(cs);
    cs->start_keeping = true;
}

void config_tell_start_lines(config_state *cs)
{
    for (size_t at = 0; at < cs->start_used;) {
        const char kind = cs->start_kept[at];
        const char *text = cs->start_kept + at + 1;
        if (kind == START_LOG_SWITCH)
            log_set_switch(text);
        else
            log_write("%s", text);
        at += std::strlen(text) + 2;
    }
    start_forget(cs);
}

int config_problem_count(const config_state *cs)
{
    return cs->shown_count;
}

const char *config_problem(const config_state *cs, int i)
{
    return i >= 0 && i < cs->shown_count ? cs->shown[i] : "";
}

const char *config_loaded_path(const config_state *cs)
{
    return cs->loaded_path;
}

int config_section_code(const char *section, int32_t *out)
{
    const char *end = hex_run(section + KEY_SECTION_PREFIX_LENGTH, out);
    if (!end)
        return 0;
    return joins_code(*end) ? -1 : 1;
}

int config_key_board(const char *section, const char **name)
{
    *name = section;
    if (config_is_key_section(section))
        return 1;
    const char *dot = std::strchr(section, '.');
    const char *after = dot ? dot + 1 : section;
    bool key_after = false;
    for (int i = 0; dot && key_section_prefixes[i]; i++)
        key_after = key_after || starts_caseless(after, key_section_prefixes[i]);
    const char *digits = section + BOARD_MARK_LENGTH;
    while (starts_caseless(section, BOARD_MARK) && *digits >= '0' && *digits <= '9')
        digits++;
    const bool numbered = digits > section + BOARD_MARK_LENGTH && *digits == '.';
    if (!key_after && !numbered)
        return 1;
    const char digit = section[BOARD_MARK_LENGTH];
    if (std::strncmp(section, BOARD_MARK, BOARD_MARK_LENGTH) != 0 || digit < '1' || digit > '0' + CONFIG_BOARDS ||
        section[BOARD_MARK_LENGTH + 1] != '.')
        return 0;
    *name = section + BOARD_MARK_LENGTH + 2;
    return digit - '0';
}

int config_serial_board(const char *section)
{
    if (std::strcmp(section, "serial") == 0)
        return 1;
    if (!starts_caseless(section, "serial") || section[6] < '0' || section[6] > '9')
        return -1;
    const char *p = section + 6;
    while (*p >= '0' && *p <= '9')
        p++;
    if (*p)
        return -1;
    if (std::strncmp(section, "serial", 6) == 0 && section[7] == '\0' && section[6] >= '2' &&
        section[6] <= '0' + CONFIG_BOARDS)
        return section[6] - '0';
    return 0;
}

int config_reload_code(const char *text, int32_t *out, int *board)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p == '\0')
        return 0;
    // Board N's code: the board mark and a dot before it (Board2.0004).
    int of = 1;
    if (std::strncmp(p, BOARD_MARK, BOARD_MARK_LENGTH) == 0 && p[BOARD_MARK_LENGTH] >= '1' &&
        p[BOARD_MARK_LENGTH] <= '0' + CONFIG_BOARDS && p[BOARD_MARK_LENGTH + 1] == '.') {
        of = p[BOARD_MARK_LENGTH] - '0';
        p += BOARD_MARK_LENGTH + 2;
    }
    const char *end = hex_run(p, out);
    if (!end)
        return -1;
    while (*end == ' ' || *end == '\t')
        end++;
    if (*end != '\0')
        return -1;
    if (board)
        *board = of;
    return 1;
}

int config_is_key_section(const char *section)
{
    for (int i = 0; key_section_prefixes[i]; i++)
        if (std::strncmp(section, key_section_prefixes[i], KEY_SECTION_PREFIX_LENGTH) == 0)
            return 1;
    return 0;
}

int config_reconnect_on(const config_state *cs)
{
    return config_board_reconnect_on(cs, 1);
}

int config_board_reconnect_on(const config_state *cs, int board)
{
    const settings_record &s = cs->settings_in_force;
    const char *text = board <= 1 || board > CONFIG_BOARDS ? s.reconnect : s.board_reconnect[board - 2];
    return std::strcmp(text, "on") == 0;
}

int config_com_833_on(const config_state *cs)
{
    return std::strcmp(cs->settings_in_force.com_833, "on") == 0;
}

int config_is_setting(const char *section, const char *key)
{
    return config_setting_find(section, key) ? 1 : 0;
}

int config_is_settings_section(const char *section)
{
    for (const setting_row &s : config_settings)
        if (std::strcmp(section, s.section) == 0)
            return 1;
    return 0;
}

int parse_hex_code(const char *text, int32_t *out)
{
    return hex_run(text, out) ? 1 : 0;
}

int32_t config_overlay_value(const char *value)
{
    if (std::strcmp(value, "key") == 0)
        return OVERLAY_KEY;
    if (value[0] == '\0' || std::strcmp(value, "position") == 0)
        return OVERLAY_POSITION;
    return -1;
}

int32_t config_text_overlay(const char *text, size_t size)
{
    int32_t overlay = OVERLAY_POSITION;
    text_reader scan{text, size, 0, 0, true};
    ini_parse_stream(read_piece, &scan, overlay_scan, &overlay);
    return overlay;
}

void config_parse_begin(config_value *v, const char *path, int32_t overlay, const config_before &before,
                        const config_log_sink *log)
{
    std::snprintf(v->path, sizeof v->path, "%s", path);
    v->settings = *before.settings;
    v->settings.overlay[0] = '\0';  // each file's own
    std::snprintf(v->reload_key_path, sizeof v->reload_key_path, "%s", before.reload_key_path);
    v->reload_key_line = before.reload_key_line;
    v->overlay = overlay == OVERLAY_KEY ? OVERLAY_KEY : OVERLAY_POSITION;
    v->board = before.board > 1 && before.board <= CONFIG_BOARDS ? before.board : 1;
    std::memset(v->port_line, 0, sizeof v->port_line);
    v->boards_named = 0;
    v->seen_section[0] = '\0';
    v->line = 0;
    v->section = "";
    v->log = log;
    std::memcpy(static_cast<void *>(v->before), before.records, sizeof v->before);
    v->before_count = records_before_end(v->before);
    // By key code the file's records are filled fresh; by position each
    // takes over what the record in its place does not name.
    lay_records(v, v->overlay, 0);
    std::memset(v->file_line, 0, sizeof v->file_line);
    v->opened = 0;
    v->overflow = false;
    v->refused = 0;
    v->full_problem = -1;
    v->change_count = 0;
    v->stay = 0;
    v->problem_total = 0;
    v->bad_section_count = 0;
}

void config_parse_line(config_value *v, int line, const char *section, const char *key, const char *value)
{
    v->line = line;
    // Board 1's read takes the settings and tells what is not a board's;
    // the reads of boards 2 to CONFIG_BOARDS take their key sections alone.
    const bool first_board = v->board == 1;

    // A section is looked at once, at its first line.
    if (section[0] == '\0' || std::strcmp(section, v->seen_section) != 0) {
        const char *name;
        int board = config_key_board(section, &name);
        if (config_serial_board(section) == 0)
            board = 0;
        v->seen_board = board;
        v->seen_name_at = static_cast<int>(name - section);
        v->seen_key = config_is_key_section(name) != 0;
        v->seen_code_got = v->seen_key ? config_section_code(name, &v->seen_code) : 0;
        const size_t n = std::strlen(section);
        if (n < sizeof v->seen_section)
            std::memcpy(v->seen_section, section, n + 1);
        else
            v->seen_section[0] = '\0';
    }
    // No setting is in a key section.
    if (const setting_row *row = first_board && !v->seen_key ? config_setting_find(section, key) : nullptr)
        parse_setting(v, *row, section, value);

    const int board = v->seen_board;
    if (board == 0) {
        // A misspelt board mark binds nothing: never a record of board 1.
        v->section = section;
        if (first_board && first_bad_section(v, section))
            config_value_tell(v, TELL_LOG | TELL_PROBLEM,
                              "Error! Bad board mark: [%s] names no board (boards 2 to %d are [serial2] ... and "
                              "[Board2.Key0101] ...): its lines are ignored",
                              section, CONFIG_BOARDS);
        v->section = "";
        return;
    }
    if (board != v->board || !v->seen_key) {
        if (board > 1 && first_board)
            v->boards_named |= 1u << board;
        return;
    }

    v->section = section;
    const int got = v->seen_code_got;
    if (got == 0) {
        char text[TELL_TEXT_MAX];
        std::snprintf(text, sizeof text, "Key section [%s] has no hexadecimal code; line %s = %s ignored", section, key,
                      value);
        value_log(v, text);
        if (first_bad_section(v, section))
            config_value_tell(v, TELL_PROBLEM, "Key section [%s] has no hexadecimal code", section);
    } else if (got < 0) {
        // A typo in the code ([Key1O05]) must not bind the control of the
        // digits before it: the section binds nothing.
        if (first_bad_section(v, section))
            config_value_tell(v, TELL_LOG | TELL_PROBLEM, "Error! Bad key section: [%s]", section);
    } else {
        key_table_fill(v, v->seen_code, key, value);
    }
    v->section = "";
}

void config_parse_end(config_value *v)
{
    v->section = "";
    if (v->board != 1)
        return;
    check_ports_named_twice(v);
    // A text that is not wholly a code gives no reload key: a typo must not
    // make a control (code 0, the radio knob) reload the file instead.
    int32_t code = -1;
    int board = 1;
    const int got = config_reload_code(v->settings.reload_key, &code, &board);
    v->settings.reload_key_code = got > 0 ? code : -1;
    v->settings.reload_key_board = got > 0 ? board : 1;
}

void config_parse(config_value *v, const char *text, size_t size, const char *path, const config_before &before,
                  const config_log_sink *log)
{
    one_read r{};
    r.v = v;
    r.log = log;
    r.named = OVERLAY_POSITION;
    r.held.room = sizeof r.held.small;
    const config_log_sink read_sink = {read_sink_line, read_sink_switch, &r};
    const config_log_sink *sink = log ? &read_sink : nullptr;
    config_parse_begin(v, path, OVERLAY_POSITION, before, sink);
    read_text(&r, text, size);
    if (r.named != v->overlay && opened_start_alike(v))
        lay_records(v, r.named, v->opened);
    if (r.named != v->overlay || r.held.lost) {
        config_parse_begin(v, path, r.named, before, sink);
        r.settled = true;
        r.holding = false;
        r.skip = r.told;
        read_text(&r, text, size);
    } else {
        for (size_t at = 0; at < r.held.used;) {
            const char *event = held_at(&r.held) + at;
            tell_event(log, event[0], event + 1);
            at += std::strlen(event + 1) + 2;
        }
    }
    std::free(r.held.grown);
    v->log = log;  // what the end tells goes straight to the caller's sink
    config_parse_end(v);
}

const key_record *config_open_record(const config_value *v)
{
    return v->opened > 0 ? &v->file[v->opened - 1] : nullptr;
}

void config_apply(config_state *cs, config_value *v)
{
    key_table_apply(&cs->keys, v);
    // Told after what the landing finds, as the file's last problem.
    int32_t code;
    const int reload = config_reload_code(v->settings.reload_key, &code);
    if (reload < 0) {
        value_tell_at(v, TELL_LOG | TELL_PROBLEM, v->reload_key_path, "operation", v->reload_key_line,
                      "Error! Bad reload key: %s (no key reloads the configuration)", v->settings.reload_key);
    }
    // A key that also has a record performs it and reloads: told once, at
    // the reload key's line.
    const key_record *table = key_table_records(&cs->keys);
    for (int i = 0; reload > 0 && i < KEY_TABLE_SIZE && table[i].mode != MODE_NOP; i++) {
        if (table[i].code != code || table[i].mode == MODE_DATAREF_POLL)
            continue;
        value_tell_at(v, TELL_LOG | TELL_PROBLEM, v->reload_key_path, "operation", v->reload_key_line,
                      "Warning! reload_key = %s is also bound by [Key%04X]: a press performs that record and "
                      "reloads",
                      v->settings.reload_key, static_cast<unsigned>(code));
        break;
    }
    cs->settings_in_force = v->settings;
    std::snprintf(cs->reload_key_path, sizeof cs->reload_key_path, "%s", v->reload_key_path);
    cs->reload_key_line = v->reload_key_line;
    cs->shown_count = 0;
    for (int i = 0; i < v->problem_total && i < CONFIG_PROBLEMS_KEPT; i++)
        std::memcpy(cs->shown[cs->shown_count++], v->problem[i], CONFIG_PROBLEM_SIZE);
    if (v->problem_total > CONFIG_PROBLEMS_KEPT)
        std::snprintf(cs->shown[cs->shown_count++], CONFIG_PROBLEM_SIZE, "%s: and %d more",
                      v->path[0] ? v->path : "(file)", v->problem_total - CONFIG_PROBLEMS_KEPT);
}

int32_t load_config(config_state *cs, const char *folder)
{
    // The host reports folders of up to 511 characters; any folder that would
    // not fit here counts as a file that cannot be opened.
    char path[CONFIG_PATH_SIZE];
    int n = std::snprintf(path, sizeof path, "%s%s", folder, CONFIG_FILE_NAME);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        begin_load(cs);
        char text[TELL_TEXT_MAX];
        std::snprintf(text, sizeof text, "could not load config file %s%s", folder, CONFIG_FILE_NAME);
        load_log(cs, text);
        return 0;
    }
    return load_config_file(cs, path);
}

int32_t load_config_file(config_state *cs, const char *path)
{
    begin_load(cs);
    size_t size = 0;
    if (!read_file_text(cs, path, true, &size))
        return 0;
    apply_text(cs, path, size, config_current(cs));
    return 1;
}

int32_t config_load_base(config_state *cs, int tell_missing)
{
    static const char path[] = CONFIG_DEFAULT_FOLDER CONFIG_FILE_NAME;
    begin_load(cs);
    size_t size = 0;
    if (!read_file_text(cs, path, tell_missing != 0, &size)) {
        // Its last reading stands in for it (before the first: nothing).
        cs->settings_in_force = cs->base_settings;
        std::snprintf(cs->reload_key_path, sizeof cs->reload_key_path, "%s", cs->base_reload_key_path);
        cs->reload_key_line = cs->base_reload_key_line;
        for (int b = 1; b <= CONFIG_BOARDS; b++)
            if (board_used(cs, b))
                key_table_to_base(config_board_keys(cs, b));
        log_set_switch(cs->settings_in_force.log);
        std::snprintf(cs->loaded_path, sizeof cs->loaded_path, "%s", cs->base_read ? path : "");
        return 0;
    }
    // Over nothing, as at the start: no setting and no record of an earlier
    // load stays.
    for (int b = 1; b <= CONFIG_BOARDS; b++)
        if (board_used(cs, b))
            key_table_empty(config_board_keys(cs, b));
    apply_text(cs, path, size, config_before{&no_settings, "", 0, no_records, 1});
    log_set_switch(cs->settings_in_force.log);
    cs->base_settings = cs->settings_in_force;
    std::snprintf(cs->base_reload_key_path, sizeof cs->base_reload_key_path, "%s", cs->reload_key_path);
    cs->base_reload_key_line = cs->reload_key_line;
    cs->base_read = true;
    for (int b = 1; b <= CONFIG_BOARDS; b++)
        if (board_used(cs, b))
            key_table_keep_base(config_board_keys(cs, b));
    return 1;
}

int config_base_read(const config_state *cs)
{
    return cs->base_read ? 1 : 0;
}

int32_t config_fast_interval_ms(const config_state *cs)
{
    // Found when the module is built, not at every knob step.
    constexpr int32_t fallback = config_setting_find("encoder", "fast_interval_ms")->fallback;
    return cs->settings_in_force.fast_interval_ms[0] ? cs->settings_in_force.fast_interval : fallback;
}
