// Random configuration files through the loader and the name resolution:
// every field stays terminated and the table's limits hold. Each input starts
// from the state of a freshly loaded module, so a failure reproduces alone.
#include "fuzz_env.h"

#include "config/config.h"
#include "config/key_table.h"
#include "core/key_dispatch.h"
#include "core/tavu.h"
#include "support/logger.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
    std::memset(&config, 0, sizeof config);
    std::memset(key_config, 0, sizeof key_config);
    cfg_item = -1;
    log_set_switch("");
    key_dispatch_reset();  // no custom indication, no polled value
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    reset_module_state();
    {
        std::ofstream out("Resources/plugins/tavu_quintrel.ini", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    if (load_config(CONFIG_DEFAULT_FOLDER) != 1)
        std::abort();
    reload_datarefs();
    if (cfg_item < -1 || cfg_item >= KEY_TABLE_SIZE)
        std::abort();
    terminated(config.log, sizeof config.log);
    terminated(config.port, sizeof config.port);
    terminated(config.keyinfo, sizeof config.keyinfo);
    terminated(config.reload_key, sizeof config.reload_key);
    terminated(config.indication, sizeof config.indication);
    for (auto &r : key_config) {
        terminated(r.name, sizeof r.name);
        terminated(r.command_1_name, sizeof r.command_1_name);
    }
    // Drive the first records once, as a press and as a release.
    for (int i = 0; i < key_table_count() && i < 16; i++) {
        pass_to_sim(static_cast<uint32_t>(key_config[i].code), (key_config[i].code >> 12) & 0xF,
                    (key_config[i].code >> 10) & 1, (key_config[i].code >> 8) & 3, 1);
        pass_to_sim(static_cast<uint32_t>(key_config[i].code), (key_config[i].code >> 12) & 0xF,
                    (key_config[i].code >> 10) & 1, (key_config[i].code >> 8) & 3, 0);
    }
    if (key_custom_indication())
        poll_free_dataref();
    return 0;
}
