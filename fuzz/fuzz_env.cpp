#include "fuzz_env.h"

#include "plugin_host.h"
#include "xphost.h"

#include "config/config.h"
#include "core/drefs.h"
#include "core/key_dispatch.h"
#include "core/leds.h"
#include "core/plugin.h"
#include "core/tavu.h"
#include "link/frame_queue.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

void fuzz_boot(const std::string &config)
{
    char tmpl[] = "/tmp/tavu-fuzz-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir)
        std::abort();
    std::filesystem::current_path(dir);
    xphost::reset();
    xphost::keep_records(false);
    plugin_host::lay_out_folder(".", config);
    plugin_host::add_aircraft(false);
    // The plugin's record, as a start builds it, the one its ways in reach;
    // it lives as long as the process.
    tavu_plugin *p = new tavu_plugin;
    tavu_set_live(p);
    load_config(&p->config, CONFIG_DEFAULT_FOLDER);
    reload_datarefs(p);
    drefs_register(p);
    gear_flaps_lookup(&p->gear);
    pipes_create(&p->boards[0].queue);
    set_pipes_on(&p->boards[0].queue);
}
