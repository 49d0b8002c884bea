#include "config/config.h"

#include "config/key_table.h"
#include "support/logger.h"
#include "support/numconv.h"
#include "support/platform.h"

#include <ini.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

settings_record config;

namespace {

// Where each of config_settings is stored, row for row.
struct init_row {
    char *field;
    int capacity;
};

const init_row init_struct[] = {
    {config.log, sizeof config.log},
    {config.port, sizeof config.port},
    {config.keyinfo, sizeof config.keyinfo},
    {config.reload_key, sizeof config.reload_key},
    {config.indication, sizeof config.indication},
    {config.reconnect, sizeof config.reconnect},
    {config.com_833, sizeof config.com_833},
    {config.power, sizeof config.power},
    {config.fast_interval_ms, sizeof config.fast_interval_ms},
    {config.overlay, sizeof config.overlay},
};
static_assert(sizeof init_struct / sizeof init_struct[0] == CONFIG_SETTINGS, "one field per setting");

// The load under way: its file ("" for a tool that runs the parse itself), the
// line the parser is on (0: not known) and the section of the line being handled.
char load_path[1024];
int load_line = 0;
const char *load_section = "";

// Where the reload key's text came from: it stays in force across loads that
// do not name it, and its problem names the file that gave it.
char reload_key_path[1024];
int reload_key_line = 0;

// The problems of the load under way: the first PROBLEMS_SHOWN in full, and
// how many there were in all.
constexpr int PROBLEMS_SHOWN = 20;
constexpr int PROBLEM_SIZE = 1600;
char pending[PROBLEMS_SHOWN][PROBLEM_SIZE];
int pending_head[PROBLEMS_SHOWN];  // where each one's text begins, after its place
int pending_total = 0;

// The last load's problem lines, as the simulator's log got them (with the
// "and N more" line), and the file it read.
char shown[PROBLEMS_SHOWN + 1][PROBLEM_SIZE];
int shown_count = 0;
char loaded_path[1024];

// The bad key sections this load has reported already: each is reported
// once per load, however many lines or headers it has. When the list is
// full, the last row takes every further name.
constexpr int BAD_SECTIONS_KEPT = 64;
char bad_sections[BAD_SECTIONS_KEPT][64];
int bad_section_count = 0;

// True the first time this load meets SECTION as a bad section.
bool first_bad_section(const char *section)
{
    for (int i = 0; i < bad_section_count; i++)
        if (std::strncmp(bad_sections[i], section, sizeof bad_sections[i] - 1) == 0)
            return false;
    int slot = bad_section_count < BAD_SECTIONS_KEPT ? bad_section_count++ : BAD_SECTIONS_KEPT - 1;
    std::snprintf(bad_sections[slot], sizeof bad_sections[slot], "%s", section);
    return true;
}

// Records one problem of the load under way, its text cut to 1023 bytes;
// returns its place in the list, or -1 beyond the lines kept.
int note_at(const char *path, const char *section, int line, const char *text)
{
    const int index = pending_total;
    if (pending_total < INT32_MAX)
        pending_total++;
    if (index >= PROBLEMS_SHOWN)
        return -1;
    char where[32] = "";
    if (line > 0)
        std::snprintf(where, sizeof where, ", line %d", line);
    int head = std::snprintf(pending[index], PROBLEM_SIZE, "%s%s, [%s]: ", path[0] ? path : "(file)", where, section);
    if (head < 0 || head >= PROBLEM_SIZE)
        head = PROBLEM_SIZE - 1;
    pending_head[index] = head;
    std::snprintf(pending[index] + head, static_cast<size_t>(PROBLEM_SIZE - head), "%.1023s", text);
    return index;
}

// Tells TEXT in each place WHERE names: the one writer of the plugin's lines
// in the simulator's log.
int tell_text(int where, const char *path, const char *section, int line, const char *text)
{
    if (where & TELL_SIM) {
        static const char head[] = PLUGIN_NAME ": ";
        char out[sizeof head + TELL_TEXT_MAX + 1];
        std::snprintf(out, sizeof out, "%s%s\n", head, text);
        XPLMDebugString(out);
    }
    if (where & TELL_LOG)
        log_write("%s", text);
    if (!(where & TELL_PROBLEM))
        return -1;
    return note_at(path, section, line, text);
}

int vtell(int where, const char *path, const char *section, int line, const char *fmt, std::va_list ap)
{
    char text[TELL_TEXT_MAX];
    std::vsnprintf(text, sizeof text, fmt, ap);
    return tell_text(where, path, section, line, text);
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

// Lines read one by one, counted as the file's lines (a line longer than the
// parser's piece still counts once).
struct line_reader {
    std::FILE *file;
    bool at_line_start;
};

char *read_piece(char *str, int num, void *stream)
{
    auto *r = static_cast<line_reader *>(stream);
    char *got = std::fgets(str, num, r->file);
    if (!got)
        return nullptr;
    if (r->at_line_start && load_line < INT32_MAX)
        load_line++;
    size_t len = std::strlen(str);
    r->at_line_start = len > 0 && str[len - 1] == '\n';
    return got;
}

// A digest of the last load's problem lines (FNV-1a).
uint64_t shown_digest()
{
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < shown_count; i++)
        for (const char *c = shown[i];; c++) {
            h = (h ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
            if (!*c)
                break;
        }
    return h;
}
uint64_t reported_digest = 0;

// Writes the last load's problem lines to the simulator's log, unless they
// repeat word for word what the load before found in the same file: the
// start reads the same file more than once, and one report of it is enough.
// Every reload is told again (config_report_next_load).
void report_problems()
{
    const uint64_t digest = shown_digest();
    const bool repeat = digest == reported_digest;
    reported_digest = digest;
    if (repeat)
        return;
    for (int i = 0; i < shown_count; i++)
        tell_text(TELL_SIM, "", "", 0, shown[i]);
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

// A file that could not be read, named with the system's reason in the
// simulator's log: one that is there and cannot be read always (the user's
// file is passed over), a missing one only where no other place follows (the
// plugins folder's file, the last place looked).
void tell_not_loaded(const char *path, const char *why, bool missing)
{
    static const char last_place[] = CONFIG_DEFAULT_FOLDER CONFIG_FILE_NAME;
    if (missing && std::strcmp(path, last_place) != 0)
        return;
    tell(TELL_SIM, "could not load config file %s: %s", path, why);  // a path of up to 1023 bytes
}

// [encoder] fast_interval_ms: whole milliseconds, 0 to 10000, blanks around
// them allowed; anything else is told and the default used.
void parse_fast_interval()
{
    const char *p = config.fast_interval_ms;
    if (!*p)
        return;
    while (*p == ' ' || *p == '\t')
        p++;
    int64_t v = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9' && digits < 12; p++, digits++)
        v = v * 10 + (*p - '0');
    while (*p == ' ' || *p == '\t')
        p++;
    if (digits == 0 || *p || v > CONFIG_FAST_INTERVAL_MAX) {
        tell_at(TELL_LOG | TELL_PROBLEM, load_path, "encoder", load_line,
                "Error! [encoder] fast_interval_ms = %s is not a number of milliseconds from 0 to %d: %d used",
                config.fast_interval_ms, CONFIG_FAST_INTERVAL_MAX, CONFIG_FAST_INTERVAL_DEFAULT);
        v = CONFIG_FAST_INTERVAL_DEFAULT;
    }
    config.fast_interval = static_cast<int32_t>(v);
}

}  // namespace

int tell(int where, const char *fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    int index = vtell(where, load_path, load_section, load_line, fmt, ap);
    va_end(ap);
    return index;
}

int tell_at(int where, const char *path, const char *section, int line, const char *fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    int index = vtell(where, path, section, line, fmt, ap);
    va_end(ap);
    return index;
}

int config_note_problem(const char *fmt, ...)
{
    std::va_list ap;
    va_start(ap, fmt);
    int index = vtell(TELL_PROBLEM, load_path, load_section, load_line, fmt, ap);
    va_end(ap);
    return index;
}

void config_revise_problem(int index, const char *fmt, ...)
{
    if (index < 0 || index >= PROBLEMS_SHOWN || index >= pending_total)
        return;
    const int head = pending_head[index];
    std::va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(pending[index] + head, static_cast<size_t>(PROBLEM_SIZE - head), fmt, ap);
    va_end(ap);
}

void config_report_next_load()
{
    reported_digest = 0;  // no digest of a real load is 0
}

void config_reset()
{
    config = settings_record{};
    log_set_switch(config.log);
    reload_key_path[0] = '\0';
    reload_key_line = 0;
    shown_count = 0;
    loaded_path[0] = '\0';
    reported_digest = 0;
}

int config_problem_count()
{
    return shown_count;
}

const char *config_problem(int i)
{
    return i >= 0 && i < shown_count ? shown[i] : "";
}

const char *config_loaded_path()
{
    return loaded_path;
}

int config_section_code(const char *section, int32_t *out)
{
    const char *end = hex_run(section + KEY_SECTION_PREFIX_LENGTH, out);
    if (!end)
        return 0;
    return joins_code(*end) ? -1 : 1;
}

int config_reload_code(const char *text, int32_t *out)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p == '\0')
        return 0;
    const char *end = hex_run(p, out);
    if (!end)
        return -1;
    while (*end == ' ' || *end == '\t')
        end++;
    return *end == '\0' ? 1 : -1;
}

int config_is_key_section(const char *section)
{
    for (int i = 0; key_section_prefixes[i]; i++)
        if (std::strncmp(section, key_section_prefixes[i], KEY_SECTION_PREFIX_LENGTH) == 0)
            return 1;
    return 0;
}

int config_reconnect_on()
{
    return std::strcmp(config.reconnect, "on") == 0;
}

int config_com_833_on()
{
    return std::strcmp(config.com_833, "on") == 0;
}

int config_is_setting(const char *section, const char *key)
{
    for (const setting_name &s : config_settings)
        if (std::strcmp(section, s.section) == 0 && std::strcmp(key, s.key) == 0)
            return 1;
    return 0;
}

int config_is_settings_section(const char *section)
{
    for (const setting_name &s : config_settings)
        if (std::strcmp(section, s.section) == 0)
            return 1;
    return 0;
}

int parse_hex_code(const char *text, int32_t *out)
{
    return hex_run(text, out) ? 1 : 0;
}

int config_cb(void *, const char *section, const char *key, const char *value)
{
    for (int i = 0; i < CONFIG_SETTINGS; i++) {
        const init_row &row = init_struct[i];
        if (std::strcmp(section, config_settings[i].section) != 0 || std::strcmp(key, config_settings[i].key) != 0)
            continue;
        std::memset(row.field, 0, static_cast<size_t>(row.capacity));
        std::strncpy(row.field, value, static_cast<size_t>(row.capacity - 1));
        if (row.field == config.log)
            log_set_switch(config.log);
        if (row.field == config.fast_interval_ms)
            parse_fast_interval();  // told at its line, as the file is read
        if (row.field == config.overlay && config_overlay_value(config.overlay) < 0) {
            tell_at(TELL_LOG | TELL_PROBLEM, load_path, section, load_line,
                    "Error! Unknown overlay: %s (key or position; the file is loaded by position)", config.overlay);
        }
        if (row.field == config.reload_key) {
            std::snprintf(reload_key_path, sizeof reload_key_path, "%s", load_path);
            reload_key_line = load_line;
        }
    }

    if (!config_is_key_section(section))
        return 1;

    load_section = section;
    int32_t code;
    const int got = config_section_code(section, &code);
    if (got == 0) {
        log_write("Key section [%s] has no hexadecimal code; line %s = %s ignored", section, key, value);
        if (first_bad_section(section))
            config_note_problem("Key section [%s] has no hexadecimal code", section);
    } else if (got < 0) {
        // A typo in the code ([Key1O05]) must not bind the control of the
        // digits before it: the section binds nothing.
        if (first_bad_section(section)) {
            tell(TELL_LOG | TELL_PROBLEM, "Error! Bad key section: [%s]", section);
        }
    } else {
        key_table_fill(code, key, value);
    }
    load_section = "";
    return 1;
}

int32_t config_overlay_value(const char *value)
{
    if (std::strcmp(value, "key") == 0)
        return OVERLAY_KEY;
    if (value[0] == '\0' || std::strcmp(value, "position") == 0)
        return OVERLAY_POSITION;
    return -1;
}

int config_overlay_scan(void *user, const char *section, const char *key, const char *value)
{
    if (std::strcmp(section, "mode") == 0 && std::strcmp(key, "overlay") == 0)
        *static_cast<int32_t *>(user) = config_overlay_value(value) == OVERLAY_KEY ? OVERLAY_KEY : OVERLAY_POSITION;
    return 1;
}

void config_set_overlay(int32_t overlay)
{
    key_table_set_overlay(overlay);
}

void config_set_load_place(const char *path, int line)
{
    std::snprintf(load_path, sizeof load_path, "%s", path);
    load_line = line;
}

const char *config_load_path()
{
    return load_path;
}

int config_load_line()
{
    return load_line;
}

void config_begin_load()
{
    key_table_begin_load();
    config.overlay[0] = '\0';  // each file's own
    load_path[0] = '\0';
    load_line = 0;
    load_section = "";
    pending_total = 0;
    bad_section_count = 0;
}

void config_finish_load()
{
    key_table_finish_load();
    // A text that is not wholly a code gives no reload key: a typo must not
    // make a control (code 0, the radio knob) reload the file instead.
    int32_t code = -1;
    const int got = config_reload_code(config.reload_key, &code);
    config.reload_key_code = got > 0 ? code : -1;
    if (got < 0) {
        tell_at(TELL_LOG | TELL_PROBLEM, reload_key_path, "operation", reload_key_line,
                "Error! Bad reload key: %s (no key reloads the configuration)", config.reload_key);
    }

    shown_count = 0;
    for (int i = 0; i < pending_total && i < PROBLEMS_SHOWN; i++)
        std::memcpy(shown[shown_count++], pending[i], PROBLEM_SIZE);
    if (pending_total > PROBLEMS_SHOWN)
        std::snprintf(shown[shown_count++], PROBLEM_SIZE, "%s: and %d more", load_path[0] ? load_path : "(file)",
                      pending_total - PROBLEMS_SHOWN);
}

int32_t load_config(const char *folder)
{
    // The host reports folders of up to 511 characters; any folder that would
    // not fit here counts as a file that cannot be opened.
    char path[1024];
    int n = std::snprintf(path, sizeof path, "%s%s", folder, CONFIG_FILE_NAME);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        config_begin_load();
        log_write("could not load config file %s%s", folder, CONFIG_FILE_NAME);
        return 0;
    }
    return load_config_file(path);
}

int32_t load_config_file(const char *path)
{
    config_begin_load();

    const size_t n = std::strlen(path);
    if (n >= sizeof load_path) {
        log_write("could not load config file %s", path);
        return 0;
    }

    // Anything but a regular file (a FIFO that would wait for a writer, a link
    // to an endless device, a folder) counts as a file that cannot be opened,
    // so the caller goes on to the next folder.
    char why[128] = "";
    int missing = 0;
    std::FILE *f = plat_fopen_regular_why(path, 0, why, sizeof why, &missing);
    int parsed = -1;
    if (f && !size_within_limit(f, why, sizeof why)) {
        std::fclose(f);
        f = nullptr;
    }
    if (f) {
        std::memcpy(load_path, path, n + 1);
        // The file's overlay rule first: it holds for every key line, the
        // ones before its [mode] section too.
        int32_t overlay = OVERLAY_POSITION;
        line_reader scan{f, true};
        ini_parse_stream(read_piece, &scan, config_overlay_scan, &overlay);
        std::rewind(f);
        load_line = 0;
        config_set_overlay(overlay);
        line_reader reader{f, true};
        parsed = ini_parse_stream(read_piece, &reader, config_cb, &config);
        std::fclose(f);
    }
    if (parsed == -1) {
        load_path[0] = '\0';
        log_write("could not load config file %s", path);
        tell_not_loaded(path, why, missing != 0);
        return 0;
    }

    config_finish_load();
    std::memcpy(loaded_path, path, n + 1);
    load_path[0] = '\0';
    load_line = 0;
    report_problems();
    // What the file's records did to the records in force before it.
    for (int i = 0; i < key_overlay_count(); i++)
        tell_text(TELL_SIM | TELL_LOG, "", "", 0, key_overlay_line(i));
    return 1;
}

int32_t config_fast_interval_ms()
{
    return config.fast_interval_ms[0] ? config.fast_interval : CONFIG_FAST_INTERVAL_DEFAULT;
}
