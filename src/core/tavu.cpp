// Entry points and the flight-loop cycle: this file wires the modules
// together in the order the simulator's life cycle needs.
#include "core/key_dispatch.h"
#include "core/tavu.h"
#include "core/plugin.h"

#include "config/config.h"
#include "config/key_table.h"
#include "core/drefs.h"
#include "core/knob.h"
#include "core/leds.h"
#include "core/reply_source.h"
#include "core/status_text.h"
#include "core/status_window.h"
#include "link/frame_queue.h"
#include "panel/decoder.h"
#include "panel/display.h"
#include "support/logger.h"
#include "support/platform.h"

#include "tavu_version.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The one plugin record, between XPluginStart and XPluginStop. The entry
// points and the menu reach it here; every callback the plugin registers is
// handed it (or its board) as its reference.
tavu_plugin *live;

constexpr const char *PLUGIN_SIGNATURE = "Quintrel";
constexpr const char *PLUGIN_DESCRIPTION = "Quintrel IO board plugin for X-Plane";
constexpr const char *MENU_TITLE = "Quintrel IO plugin";
constexpr const char *MENU_RELOAD = "Re-register All";
constexpr const char *MENU_STATUS = "Status window";
void *const RELOAD_ITEM_REF = reinterpret_cast<void *>(1);
void *const STATUS_ITEM_REF = reinterpret_cast<void *>(2);

static_assert(FRAME_MAX <= PIPES_FRAME_MAX, "a collected frame must fit a queue slot");
static_assert(REPLY_CAPACITY <= SERIAL_REPLY_MAX, "a reply must fit the reader's buffer");

// Reader thread: what a frame is to the queue, from its event word's class
// and control.
int frame_role_of(uint32_t word, uint32_t *button)
{
    const uint32_t cls = event_class(word);
    if (cls == EVENT_ENCODER)
        return FRAME_STEP;
    if (cls != EVENT_PRESS && cls != EVENT_RELEASE)
        return FRAME_OTHER;
    *button = word & 0xFFFF;
    return cls == EVENT_PRESS ? FRAME_PRESS : FRAME_RELEASE;
}

// The panel's side of the link: the reader classifies each frame, composes
// its reply and times it through these.
serial_peer panel_peer(tavu_board *b)
{
    return {frame_role_of, reply_compose, status_frame_received, status_reply_written, b};
}

void menu_create(tavu_plugin *p)
{
    XPLMMenuID plugins = XPLMFindPluginsMenu();
    if (!plugins)
        return;
    int item = XPLMAppendMenuItem(plugins, MENU_TITLE, nullptr, 1);
    if (item < 0)
        return;
    XPLMMenuID menu = XPLMCreateMenu(MENU_TITLE, plugins, item, menu_CB, p);
    if (!menu)
        return;
    XPLMAppendMenuItem(menu, MENU_RELOAD, RELOAD_ITEM_REF, 1);
    status_window_menu(p, menu, XPLMAppendMenuItem(menu, MENU_STATUS, STATUS_ITEM_REF, 1));
}

// Tells every change of the serial link the reader recorded since the last
// cycle: one line in the simulator's log, and the same text in the event log
// while that is on.
void tell_link_changes(tavu_plugin *p, tavu_board *b)
{
    const int n = tavu_board_number(p, b);
    link_change c;
    while (serial_take_change(&b->sws, &c)) {
        char text[512];  // a port name of CONFIG_PORT_MAX characters and the system's reason
        serial_describe(&c, text, sizeof text);
        status_link(b, &c);
        if (n > 1)
            tell(TELL_SIM | TELL_LOG, "board %d: %s", n, text);
        else
            tell(TELL_SIM | TELL_LOG, "%s", text);
        // The panel is gone: no release can come for a button held on it.
        if (c.kind == LINK_AWAY)
            release_board_keys(p, n - 1);
    }
}

// Starts board B's reader on its port, with its reconnect switch, as the
// configuration in force names them.
void serve_board(tavu_plugin *p, tavu_board *b)
{
    const int n = tavu_board_number(p, b);
    b->served = true;
    const serial_peer peer = panel_peer(b);
    start_serial(&b->sws, &peer, &b->queue, config_board_port(config_in_force(&p->config), n),
                 config_board_reconnect_on(&p->config, n));
    if (p->enabled)
        set_pipes_on(&b->queue);
}

// Starts the reader of each board above 1 whose port the configuration
// names and that has none yet, in a plugin whose start has served board 1
// (a record a tool or a test built without the start serves none).
void serve_named_boards(tavu_plugin *p)
{
    if (!p->boards[0].served)
        return;
    for (int n = 2; n <= CONFIG_BOARDS; n++) {
        tavu_board *b = &p->boards[n - 1];
        if (!b->served && config_board_port(config_in_force(&p->config), n)[0])
            serve_board(p, b);
    }
}

// Tells in the simulator's log, once for each cause, that the event log's
// file refused lines.
void tell_log_failure()
{
    char text[320];
    if (log_take_failure_news(text, sizeof text))
        tell(TELL_SIM, "%s", text);
}

// Asks the host for native paths (UTF-8, '/' on every system) where it has
// them, and sets the file functions to match. Without the feature, or
// without the functions, paths stay in the host's legacy form as before.
void use_native_paths()
{
    const plat_feature_functions f = plat_host_features();
    auto has = f.has;
    auto is_enabled = f.is_enabled;
    auto enable = f.enable;
    int on = 0;
    if (has && enable && has(XPLM_FEATURE_NATIVE_PATHS) == 1) {
        enable(XPLM_FEATURE_NATIVE_PATHS, 1);
        on = is_enabled ? is_enabled(XPLM_FEATURE_NATIVE_PATHS) == 1 : 1;
    }
    plat_set_utf8_paths(on);
}

// The folder of the aircraft's file: the path up to the file name, its
// separator kept, whichever separator the host used. The host's path ends in
// the name; a path that does not is cut at the name's first place, and one
// without the name is used whole, as ever.
void cut_aircraft_folder(char *path, const char *file_name)
{
    const size_t len = std::strlen(path);
    const size_t name_len = std::strlen(file_name);
    if (name_len > 0 && name_len <= len && std::strcmp(path + len - name_len, file_name) == 0) {
        path[len - name_len] = '\0';
        return;
    }
    char *cut = std::strstr(path, file_name);
    if (cut)
        *cut = '\0';
}

// A path shown in the simulator's log: bytes that are not text there (a
// name that is not UTF-8) written as \xHH.
void printable_path(const char *path, char *out, size_t size)
{
    size_t at = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p && at + 5 < size; p++) {
        if (*p < 0x20 || *p >= 0x80)
            at += static_cast<size_t>(std::snprintf(out + at, size - at, "\\x%02X", *p));
        else
            out[at++] = static_cast<char>(*p);
    }
    out[at] = '\0';
}

// The profile of the aircraft file FILE_NAME (its name without ".acf") into
// PATH; false when there is no name or the path does not fit.
bool profile_path(const char *file_name, char *path, size_t room)
{
    size_t len = std::strlen(file_name);
    if (len >= 4 && std::strcmp(file_name + len - 4, ".acf") == 0)
        len -= 4;
    if (len == 0)
        return false;
    const int n = std::snprintf(path, room, "%s%.*s.ini", CONFIG_PROFILES_FOLDER, static_cast<int>(len), file_name);
    return n > 0 && static_cast<size_t>(n) < room;
}

bool file_readable(const char *path)
{
    std::FILE *f = plat_fopen_regular(path, 0);
    if (f)
        std::fclose(f);
    return f != nullptr;
}

// Names the file a reload read, in the simulator's log and the event log.
void tell_loaded(const char *folder, const char *file)
{
    tell(TELL_SIM | TELL_LOG, "configuration loaded from %s%s", folder, file);
}

void resolve_all(tavu_plugin *p)
{
    reload_datarefs(p);
    drefs_register(p);
    drefs_late_begin(p);
    reply_publish_boards(p, false);
}

}  // namespace

tavu_plugin *tavu_live()
{
    return live;
}

tavu_plugin *tavu_set_live(tavu_plugin *p)
{
    tavu_plugin *was = live;
    live = p;
    return was;
}

tavu_board *tavu_live_board(int n)
{
    return live && n >= 1 && n <= CONFIG_BOARDS ? &live->boards[n - 1] : nullptr;
}

const serial_work *tavu_link()
{
    return live ? &live->boards[0].sws : nullptr;
}

TAVU_EXPORT int XPluginStart(char *name, char *signature, char *description)
{
    if (live)
        return 1;  // started already: the simulator starts a plugin once
    live = new (std::nothrow) tavu_plugin;
    if (!live)
        return 0;
    tavu_plugin *p = live;
    log_set_switch(p->config.settings_in_force.log);  // the log as the settings' defaults set it
    reply_publish_boards(p, false);                   // what a reply shows before the first load
    plat_stdout_hold();                               // the reader's dots: before any file or port of ours is opened
    tell(TELL_SIM, "tavu " TAVU_VERSION " started");  // which version runs, first of the plugin's lines
    use_native_paths();                               // before any path is asked for or opened
    config_keep_start_lines(&p->config);              // its event log lines are told again once the log runs
    config_load_base(&p->config, 1);                  // settles the log switch first
    log_remove();
    log_start();  // from here on the log's lines are written by its own thread
    log_write("Plugin start....");
    std::snprintf(name, 256, "%s", PLUGIN_NAME);
    std::snprintf(signature, 256, "%s", PLUGIN_SIGNATURE);
    std::snprintf(description, 256, "%s", PLUGIN_DESCRIPTION);
    menu_create(p);
    XPLMRegisterFlightLoopCallback(main_callback, -1.0f, p);
    for (tavu_board &b : p->boards)
        pipes_create(&b.queue);
    config_tell_start_lines(&p->config);  // the load's event log lines, in the log begun since
    serve_board(p, &p->boards[0]);        // board 1 always, as ever
    serve_named_boards(p);
    resolve_all(p);
    gear_flaps_lookup(&p->gear);
    return 1;
}

TAVU_EXPORT int XPluginEnable(void)
{
    if (!live)
        return 0;
    log_write("Plugin enabled");
    resolve_all(live);
    live->enabled = true;
    for (tavu_board &b : live->boards)
        if (b.served)
            set_pipes_on(&b.queue);
    return 1;
}

TAVU_EXPORT void XPluginDisable(void)
{
    if (!live)
        return;
    live->enabled = false;
    for (tavu_board &b : live->boards)
        set_pipes_off(&b.queue);
    release_held_keys(live);  // no release can reach the simulator from here on
    status_window_hide(live);
    log_write("Plugin disabled");
}

TAVU_EXPORT void XPluginStop(void)
{
    tavu_plugin *p = live;
    if (!p)
        return;
    log_write("XPluginStop(): unregister callback");
    XPLMUnregisterFlightLoopCallback(main_callback, p);
    release_held_keys(p);  // also when the simulator stops the plugin without disabling it
    status_window_destroy(p);
    log_write("XPluginStop(): stop serial");
    serial_work *served[CONFIG_BOARDS];
    int n = 0;
    for (tavu_board &b : p->boards)
        if (b.served)
            served[n++] = &b.sws;
    serial_stop_all(served, n);  // every board's at once
    log_write("Serial closed");
    for (tavu_board &b : p->boards)
        pipes_destroy(&b.queue);
    plat_stdout_release();
    log_write("Plugin stopped");
    log_stop();  // every queued line is in the file before the simulator goes on
    tell_log_failure();
    live = nullptr;
    delete p;
}

TAVU_EXPORT void XPluginReceiveMessage(int from, int message, void *param)
{
    if (from == 0 && message == XPLM_MSG_PLANE_LOADED && reinterpret_cast<intptr_t>(param) == 0)
        re_register_all();
}

void menu_CB(void *menu_ref, void *item_ref)
{
    tavu_plugin *p = static_cast<tavu_plugin *>(menu_ref);
    if (!p)
        return;
    if (item_ref == RELOAD_ITEM_REF)
        re_register_all();
    else if (item_ref == STATUS_ITEM_REF)
        status_window_toggle(p);
}

void re_register_all()
{
    tavu_plugin *p = live;
    if (!p)
        return;
    log_write("Will start XPLMGetNthAircraftModel()");
    // The load may rebind any key: what a press holds is let go while its
    // record is still the one that pressed.
    release_held_keys(p);
    char file_name[256] = {};
    char path[512] = {};
    XPLMGetNthAircraftModel(0, file_name, path);
    file_name[sizeof file_name - 1] = '\0';
    path[sizeof path - 1] = '\0';

    cut_aircraft_folder(path, file_name);
    log_write("Aircraft path: %s", path);
    log_write("Aircraft file name: %s", file_name);

    // A folder name that cannot be converted for the system's file functions
    // is not guessed at: the user is told, and the plugins folder's file used.
    bool usable = plat_path_valid(path) != 0;
    if (!usable) {
        char shown[sizeof path * 4 + 1];
        printable_path(path, shown, sizeof shown);
        static_assert(sizeof shown + 64 < TELL_TEXT_MAX, "the line is told whole");
        tell(TELL_SIM | TELL_LOG, "aircraft folder is not valid UTF-8, its %s is not read: %s", CONFIG_FILE_NAME,
             shown);
    }

    // Every load begins with the plugins folder's file, read again over
    // nothing as at the start: nothing of the aircraft flown before stays.
    // On it, the aircraft folder's file, else the aircraft's profile, by its
    // own overlay rule. A plugins folder's file that cannot be read now is
    // stood in for by its last reading: ending the simulator's process here
    // would throw away the user's flight. Where the aircraft has a profile,
    // the file read is named.
    config_report_next_load(&p->config);
    char profile[1024];
    const bool has_profile = profile_path(file_name, profile, sizeof profile) && file_readable(profile);
    char own[1024];
    const int own_len = std::snprintf(own, sizeof own, "%s%s", path, CONFIG_FILE_NAME);
    const bool has_own = usable && own_len > 0 && static_cast<size_t>(own_len) < sizeof own && file_readable(own);
    const bool base = config_load_base(&p->config, has_own || has_profile ? 0 : 1) != 0;
    if (usable && load_config(&p->config, path)) {
        if (has_profile)
            tell_loaded(path, CONFIG_FILE_NAME);
    } else if (has_profile && load_config_file(&p->config, profile)) {
        tell_loaded(profile, "");
    } else if (base && has_profile) {
        tell_loaded(CONFIG_DEFAULT_FOLDER, CONFIG_FILE_NAME);
    }
    for (tavu_board &b : p->boards)
        if (b.served)
            serial_follow_config(&b.sws, config_board_port(config_in_force(&p->config), tavu_board_number(p, &b)));
    serve_named_boards(p);  // a board named only now
    resolve_all(p);
}

namespace {

void take_event(tavu_plugin *p, tavu_board *b, uint32_t word)
{
    panel_event e = panel_take_event(&b->panel, word);
    e.board = tavu_board_number(p, b) - 1;
    dispatch_result out;
    if (e.has_key)
        dispatch_event(p, e, &out);
    status_event(p, e, e.has_key ? &out : nullptr);
    if (e.brightness)
        dispatch_brightness(p);
}

}  // namespace

void on_input_event(uint32_t word)
{
    if (live)
        take_event(live, &live->boards[0], word);
}

void pass_to_sim(uint32_t event, int32_t mode, int32_t submode, int32_t step, int32_t state)
{
    tavu_plugin *p = live;
    if (!p)
        return;
    const panel_event e = panel_key_event(&p->boards[0].panel, event, mode, submode, step, state);
    dispatch_result out;
    dispatch_event(p, e, &out);
    status_event(p, e, &out);
}

namespace {

// A cycle takes every frame that was waiting when it began, in order, but
// ends its share at a button press or release: each encoder step and selector
// change is performed at once, while the simulator sees every button state
// for at least one frame (a press and its release never share a cycle).
// A frame of a device that has gone away since it was queued (another may
// be behind the port by now) is performed, and what it pressed let go before
// the next frame of the device now there, or at the cycle's end: true when
// that is still the caller's to do.
bool take_frames(tavu_plugin *p, tavu_board *b)
{
    bool lost = false;
    for (int taken = 0; taken < PIPES_DEPTH; taken++) {
        pipes_event f;
        if (!pipes_take_event(&b->queue, &f))
            break;
        if (f.len <= 0)
            continue;  // an empty frame asks for a reply only: no event
        if (lost && !f.from_lost_device) {
            release_board_keys(p, tavu_board_number(p, b) - 1);
            lost = false;
        }
        lost = lost || f.from_lost_device != 0;
        knob_set_frame_time(&b->knob, f.received_us);  // an encoder step is timed by its arrival
        take_event(p, b, f.word);
        reply_publish_panel(b);
        knob_set_frame_time(&b->knob, KNOB_NO_TIME);
        if (f.cls == EVENT_PRESS || f.cls == EVENT_RELEASE)
            break;
    }
    return lost;
}

// Frames refused by a full queue are told once per burst: when a cycle finds
// no new refusal, or after a second of refusals without a pause.
void report_dropped(tavu_plugin *p, tavu_board *b, float elapsed)
{
    const uint32_t total = pipes_dropped(&b->queue);
    if (total != b->dropped_seen) {
        b->dropped_seen = total;
        b->dropped_burst_age += elapsed;
        if (b->dropped_burst_age < 1.0f)
            return;
    }
    if (b->dropped_seen == b->dropped_told)
        return;
    const uint32_t n = b->dropped_seen - b->dropped_told;
    b->dropped_told = b->dropped_seen;
    b->dropped_burst_age = 0.0f;
    if (const int board = tavu_board_number(p, b); board > 1) {
        log_write("board %d: %u panel events dropped", board, n);
        tell(TELL_SIM, "board %d: %u panel events dropped (%u since start)", board, n, b->dropped_told);
        return;
    }
    log_write("%u panel events dropped", n);
    tell(TELL_SIM, "%u panel events dropped (%u since start)", n, b->dropped_told);
}

}  // namespace

float main_callback(float elapsed, float, int, void *refcon)
{
    tavu_plugin *p = static_cast<tavu_plugin *>(refcon);
    const int64_t begun = status_window_cycle_begin(p);
    for (tavu_board &b : p->boards)
        if (b.served)
            tell_link_changes(p, &b);
    tell_log_failure();
    drefs_late_cycle(p, elapsed);
    drefs_update(p);
    if (key_custom_indication(p))
        poll_free_dataref(p);

    const float dt = elapsed > 0.0f ? elapsed : 0.0f;
    for (tavu_board &b : p->boards) {
        if (!b.served)
            continue;
        if (take_frames(p, &b))
            release_board_keys(p, tavu_board_number(p, &b) - 1);  // what a frame of the lost device pressed
        report_dropped(p, &b, dt);
    }

    p->flaps_gear_timer += dt;
    if (static_cast<double>(p->flaps_gear_timer) >= 0.1) {
        p->flaps_gear_timer = 0.0f;
        // One sample of the simulator's gear and flaps: the same lamps on
        // every board.
        gear_flaps_sample(&p->gear, &p->boards[0].leds);
        for (tavu_board &b : p->boards)
            b.leds = p->boards[0].leds;
    }
    reply_publish_boards(p, true);
    status_cycle_end(p, begun);
    return -1.0f;
}
