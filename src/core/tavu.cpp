// Entry points and the flight-loop cycle: this file wires the modules
// together in the order the simulator's life cycle needs.
#include "core/tavu.h"

#include "config/config.h"
#include "core/drefs.h"
#include "core/leds.h"
#include "link/misc_utils.h"
#include "link/pipes.h"
#include "panel/formal_logic.h"
#include "support/logger.h"

#include <cstdio>
#include <cstring>

serial_work sws;

extern XPLMCommandRef dirty_hack_cmd1;
extern XPLMCommandRef dirty_hack_cmd2;

namespace {

constexpr const char *PLUGIN_NAME = "QuintrelIO";
constexpr const char *PLUGIN_SIGNATURE = "Quintrel";
constexpr const char *PLUGIN_DESCRIPTION = "Quintrel IO board plugin for X-Plane";
constexpr const char *MENU_TITLE = "Quintrel IO plugin";
constexpr const char *MENU_RELOAD = "Re-register All";
void *const RELOAD_ITEM_REF = reinterpret_cast<void *>(1);

float flaps_gear_timer;

void menu_create()
{
    XPLMMenuID plugins = XPLMFindPluginsMenu();
    if (!plugins)
        return;
    int item = XPLMAppendMenuItem(plugins, MENU_TITLE, nullptr, 1);
    if (item < 0)
        return;
    XPLMMenuID menu = XPLMCreateMenu(MENU_TITLE, plugins, item, menu_CB, nullptr);
    if (menu)
        XPLMAppendMenuItem(menu, MENU_RELOAD, RELOAD_ITEM_REF, 1);
}

void resolve_all()
{
    reload_datarefs();
    drefs_register();
    dwrefs_register();
}

}  // namespace

TAVU_EXPORT int XPluginStart(char *name, char *signature, char *description)
{
    load_config(CONFIG_DEFAULT_FOLDER);  // settles the log switch first
    log_remove();
    log_write("Plugin start....");
    std::snprintf(name, 256, "%s", PLUGIN_NAME);
    std::snprintf(signature, 256, "%s", PLUGIN_SIGNATURE);
    std::snprintf(description, 256, "%s", PLUGIN_DESCRIPTION);
    menu_create();
    XPLMRegisterFlightLoopCallback(main_callback, -1.0f, &sws);
    pipes_create();
    start_serial(&sws);
    resolve_all();
    gear_flaps_lookup();
    return 1;
}

TAVU_EXPORT int XPluginEnable(void)
{
    log_write("Plugin enabled");
    resolve_all();
    set_pipes_on();
    return 1;
}

TAVU_EXPORT void XPluginDisable(void)
{
    set_pipes_off();
    log_write("Plugin disabled");
}

TAVU_EXPORT void XPluginStop(void)
{
    log_write("XPluginStop(): unregister callback");
    XPLMUnregisterFlightLoopCallback(main_callback, &sws);
    log_write("XPluginStop(): stop serial");
    serial_stop(&sws);
    log_write("Serial closed");
    pipes_destroy();
    log_write("Plugin stopped");
}

TAVU_EXPORT void XPluginReceiveMessage(int from, int message, void *param)
{
    if (from == 0 && message == XPLM_MSG_PLANE_LOADED && reinterpret_cast<intptr_t>(param) == 0)
        re_register_all();
}

void menu_CB(void *, void *item_ref)
{
    if (item_ref == RELOAD_ITEM_REF)
        re_register_all();
}

void re_register_all()
{
    log_write("Will start XPLMGetNthAircraftModel()");
    char file_name[256] = {};
    char path[512] = {};
    XPLMGetNthAircraftModel(0, file_name, path);
    file_name[sizeof file_name - 1] = '\0';
    path[sizeof path - 1] = '\0';

    // The folder is the path up to the file name, its separator kept.
    char *cut = std::strstr(path, file_name);
    if (cut)
        *cut = '\0';
    log_write("Aircraft path: %s", path);
    log_write("Aircraft file name: %s", file_name);

    // No file in either place keeps the settings and keys in force: ending
    // the simulator's process here would throw away the user's flight.
    if (!load_config(path))
        load_config(CONFIG_DEFAULT_FOLDER);
    resolve_all();
}

void dirty_hack()
{
    if (dirty_hack_cmd1)
        XPLMCommandOnce(dirty_hack_cmd1);
    if (dirty_hack_cmd2)
        XPLMCommandOnce(dirty_hack_cmd2);
}

float main_callback(float elapsed, float, int, void *)
{
    drefs_update();
    if (free_ap_indication_flag.load(std::memory_order_relaxed))
        poll_free_dataref();

    // Zeroed every cycle: a frame shorter than eight characters decodes with
    // zeros behind its end, never with what an earlier frame left.
    char frame[101] = {};
    int32_t n = recv_from_device(frame, 100);
    if (n > 0) {
        frame[n] = '\0';
        on_input_event(ulong_hex(frame));
    }

    flaps_gear_timer += elapsed > 0.0f ? elapsed : 0.0f;
    if (static_cast<double>(flaps_gear_timer) >= 0.1) {
        flaps_gear_timer = 0.0f;
        gear_flaps_sample();
    }
    return -1.0f;
}
