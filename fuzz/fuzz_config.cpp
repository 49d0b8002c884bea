// Random configuration texts through the parse, the apply and the name
// resolution, in memory: every field stays terminated, the table's limits
// hold, and the parse gives what the plain two reads give (over no records
// and over the text's own). Each input starts from the state of a freshly
// loaded module, so a failure reproduces alone.
#include "fuzz_env.h"

#include "config_reference.h"

#include "config/config.h"
#include "config/config_value.h"
#include "config/key_table.h"
#include "core/key_dispatch.h"
#include "core/tavu.h"
#include "support/logger.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_boot("");
    // An input may switch the log on. A folder in the log file's place makes
    // every line a cheap refused open (the plugin writes only into a regular
    // file): the log path runs up to the open, and nothing piles up on disk.
    if (mkdir(LOG_FILE_PATH, 0755) != 0)
        std::abort();
    return 0;
}

static void terminated(const char *field, size_t size)
{
    if (!std::memchr(field, '\0', size))
        std::abort();
}

// What a load leaves behind, set back to the module's state at load time.
static void reset_module_state()
{
    config_reset();
    key_table_reset();
    key_dispatch_reset();  // no custom indication, no polled value
}

// The event log as the plugin's own load writes it.
static void log_line(void *, const char *text)
{
    log_write("%s", text);
}

static void log_switch(void *, const char *value)
{
    log_set_switch(value);
}

static const config_log_sink sink = {log_line, log_switch, nullptr};
static config_value value, one, reference;

// The parse of DATA over the configuration in force gives what reading its
// overlay rule first and then every line under it gives.
static void same_as_reference(const char *data, size_t size)
{
    config_reference::events got, want;
    config_parse(&one, data, size, CONFIG_DEFAULT_FOLDER CONFIG_FILE_NAME, config_current(), &got.sink);
    config_reference::parse(&reference, data, size, CONFIG_DEFAULT_FOLDER CONFIG_FILE_NAME, config_current(),
                            &want.sink);
    if (!config_reference::difference(one, reference).empty() || got.seen != want.seen)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    reset_module_state();
    same_as_reference(reinterpret_cast<const char *>(data), size);
    config_parse(&value, reinterpret_cast<const char *>(data), size, CONFIG_DEFAULT_FOLDER CONFIG_FILE_NAME,
                 config_current(), &sink);
    if (value.opened < 0 || value.opened > KEY_TABLE_SIZE || value.problem_total < 0)
        std::abort();
    config_apply(&value);
    same_as_reference(reinterpret_cast<const char *>(data), size);  // read again over its own records
    reload_datarefs();
    const settings_record &config = config_in_force();
    for (const setting_row &row : config_settings)
        terminated(setting_text(config, row), row.room);
    for (int i = 0; i < KEY_TABLE_SIZE; i++) {
        const key_record &r = key_table_records()[i];
        terminated(r.name, sizeof r.name);
        terminated(r.command_1_name, sizeof r.command_1_name);
    }
    for (int i = 0; i < config_problem_count(); i++)
        terminated(config_problem(i), CONFIG_PROBLEM_SIZE);
    // Drive the first records once, as a press and as a release.
    for (int i = 0; i < key_table_count() && i < 16; i++) {
        pass_to_sim(static_cast<uint32_t>(key_table_records()[i].code), (key_table_records()[i].code >> 12) & 0xF,
                    (key_table_records()[i].code >> 10) & 1, (key_table_records()[i].code >> 8) & 3, 1);
        pass_to_sim(static_cast<uint32_t>(key_table_records()[i].code), (key_table_records()[i].code >> 12) & 0xF,
                    (key_table_records()[i].code >> 10) & 1, (key_table_records()[i].code >> 8) & 3, 0);
    }
    if (key_custom_indication())
        poll_free_dataref();
    return 0;
}
