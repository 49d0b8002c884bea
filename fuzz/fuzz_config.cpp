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
#include "core/plugin.h"
#include "core/tavu.h"
#include "support/logger.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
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

// What a load leaves behind, set back to a new start's: the configuration
// and dispatch's records made new (no custom indication, no polled value).
static void reset_module_state(tavu_plugin *p)
{
    p->config.~config_state();
    new (&p->config) config_state;
    p->dispatch.~dispatch_state();
    new (&p->dispatch) dispatch_state;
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
static void same_as_reference(tavu_plugin *p, const char *data, size_t size)
{
    config_reference::events got, want;
    config_parse(&one, data, size, CONFIG_DEFAULT_FOLDER CONFIG_FILE_NAME, config_current(&p->config), &got.sink);
    config_reference::parse(&reference, data, size, CONFIG_DEFAULT_FOLDER CONFIG_FILE_NAME, config_current(&p->config),
                            &want.sink);
    if (!config_reference::difference(one, reference).empty() || got.seen != want.seen)
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tavu_plugin *p = tavu_live();
    reset_module_state(p);
    same_as_reference(p, reinterpret_cast<const char *>(data), size);
    config_parse(&value, reinterpret_cast<const char *>(data), size, CONFIG_DEFAULT_FOLDER CONFIG_FILE_NAME,
                 config_current(&p->config), &sink);
    if (value.opened < 0 || value.opened > KEY_TABLE_SIZE || value.problem_total < 0)
        std::abort();
    config_apply(&p->config, &value);
    same_as_reference(p, reinterpret_cast<const char *>(data), size);  // read again over its own records
    reload_datarefs(p);
    const settings_record &config = config_in_force(&p->config);
    for (const setting_row &row : config_settings)
        terminated(setting_text(config, row), row.room);
    const key_record *records = key_table_records(&p->config.keys);
    for (int i = 0; i < KEY_TABLE_SIZE; i++) {
        terminated(records[i].name, sizeof records[i].name);
        terminated(records[i].command_1_name, sizeof records[i].command_1_name);
    }
    for (int i = 0; i < config_problem_count(&p->config); i++)
        terminated(config_problem(&p->config, i), CONFIG_PROBLEM_SIZE);
    // Drive the first records once, as a press and as a release.
    for (int i = 0; i < key_table_count(&p->config.keys) && i < 16; i++) {
        const int32_t code = records[i].code;
        pass_to_sim(static_cast<uint32_t>(code), (code >> 12) & 0xF, (code >> 10) & 1, (code >> 8) & 3, 1);
        pass_to_sim(static_cast<uint32_t>(code), (code >> 12) & 0xF, (code >> 10) & 1, (code >> 8) & 3, 0);
    }
    if (key_custom_indication(p))
        poll_free_dataref(p);
    return 0;
}
