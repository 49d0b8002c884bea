#include "config/config.h"

#include "config/key_table.h"
#include "link/misc_utils.h"
#include "support/logger.h"
#include "support/platform.h"

#include <ini.h>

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
};
static_assert(sizeof init_struct / sizeof init_struct[0] == CONFIG_SETTINGS, "one field per setting");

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

}  // namespace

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
    }

    if (!config_is_key_section(section))
        return 1;

    int32_t code;
    const int got = config_section_code(section, &code);
    if (got == 0) {
        log_write("Key section [%s] has no hexadecimal code; line %s = %s ignored",
                  section, key, value);
    } else if (got < 0) {
        // A typo in the code ([Key1O05]) must not bind the control of the
        // digits before it: the section binds nothing.
        if (first_bad_section(section))
            log_write("Error! Bad key section: [%s]", section);
    } else {
        key_table_fill(code, key, value);
    }
    return 1;
}

void config_begin_load()
{
    key_table_begin_load();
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
    if (got < 0)
        log_write("Error! Bad reload key: %s (no key reloads the configuration)", config.reload_key);
}

int32_t load_config(const char *folder)
{
    config_begin_load();

    // The host reports folders of up to 511 characters; any folder that would
    // not fit here counts as a file that cannot be opened.
    char path[1024];
    int n = std::snprintf(path, sizeof path, "%s%s", folder, CONFIG_FILE_NAME);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        log_write("could not load config file %s%s", folder, CONFIG_FILE_NAME);
        return 0;
    }

    // Anything but a regular file (a FIFO that would wait for a writer, a link
    // to an endless device, a folder) counts as a file that cannot be opened,
    // so the caller goes on to the next folder.
    std::FILE *f = plat_fopen_regular(path, 0);
    int parsed = f ? ini_parse_file(f, config_cb, &config) : -1;
    if (f)
        std::fclose(f);
    if (parsed == -1) {
        log_write("could not load config file %s", path);
        return 0;
    }

    config_finish_load();
    return 1;
}
