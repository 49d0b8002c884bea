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

#include "tavu_version.h"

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

// Frames refused by the full queue: the total seen at the last cycle, the
// total already told, and how long the burst being counted has lasted.
uint32_t dropped_seen;
uint32_t dropped_told;
float dropped_burst_age;

static_assert(FRAME_MAX <= PIPES_FRAME_MAX, "a collected frame must fit a queue slot");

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

// One line in the simulator's log, headed by the plugin's name. Main thread.
void sim_log(const char *text)
{
    char line[320];
    std::snprintf(line, sizeof line, "%s: %s\n", PLUGIN_NAME, text);
    XPLMDebugString(line);
}

// Tells every change of the serial link the reader recorded since the last
// cycle: one line in the simulator's log, and the same text in the event log
// while that is on.
void tell_link_changes()
{
    link_change c;
    while (serial_take_change(&sws, &c)) {
        char text[256];
        serial_describe(&c, text, sizeof text);
        sim_log(text);
        log_write("%s", text);
    }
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
    sim_log("tavu " TAVU_VERSION " started");  // which version runs, first of the plugin's lines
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
    config_report_next_load();
    if (!load_config(path))
        load_config(CONFIG_DEFAULT_FOLDER);
    serial_follow_config(&sws);
    resolve_all();
}

void dirty_hack()
{
    if (dirty_hack_cmd1)
        XPLMCommandOnce(dirty_hack_cmd1);
    if (dirty_hack_cmd2)
        XPLMCommandOnce(dirty_hack_cmd2);
}

namespace {

// A cycle takes every frame that was waiting when it began, in order, but
// ends its share at a button press or release: each encoder step and selector
// change is performed at once, while the simulator sees every button state
// for at least one frame (a press and its release never share a cycle).
void take_frames()
{
    for (int taken = 0; taken < PIPES_DEPTH; taken++) {
        // Zeroed for every frame: a frame shorter than eight characters
        // decodes with zeros behind its end, never with what an earlier one left.
        char frame[101] = {};
        int32_t n;
        if (!recv_frame_from_device(frame, 100, &n))
            return;
        if (n <= 0)
            continue;  // an empty frame asks for a reply only: no event
        frame[n] = '\0';
        const uint32_t word = ulong_hex(frame);
        on_input_event(word);
        const uint32_t cls = word >> 28;
        if (cls == EVENT_PRESS || cls == EVENT_RELEASE)
            return;
    }
}

// Frames refused by a full queue are told once per burst: when a cycle finds
// no new refusal, or after a second of refusals without a pause.
void report_dropped(float elapsed)
{
    const uint32_t total = pipes_dropped();
    if (total != dropped_seen) {
        dropped_seen = total;
        dropped_burst_age += elapsed;
        if (dropped_burst_age < 1.0f)
            return;
    }
    if (dropped_seen == dropped_told)
        return;
    const uint32_t n = dropped_seen - dropped_told;
    dropped_told = dropped_seen;
    dropped_burst_age = 0.0f;
    log_write("%u panel events dropped", n);
    char text[80];
    std::snprintf(text, sizeof text, "%u panel events dropped (%u since start)", n, dropped_told);
    sim_log(text);
}

}  // namespace

float main_callback(float elapsed, float, int, void *)
{
    tell_link_changes();
    drefs_update();
    if (free_ap_indication_flag.load(std::memory_order_relaxed))
        poll_free_dataref();

    take_frames();
    const float dt = elapsed > 0.0f ? elapsed : 0.0f;
    report_dropped(dt);

    flaps_gear_timer += dt;
    if (static_cast<double>(flaps_gear_timer) >= 0.1) {
        flaps_gear_timer = 0.0f;
        gear_flaps_sample();
    }
    return -1.0f;
}
