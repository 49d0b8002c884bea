// The plugin's records: one plugin record, built by XPluginStart and dropped
// by XPluginStop, and in it the record of each panel board. Every piece of
// the plugin's state lives in one of them, with the thread that writes it
// named beside it; the functions that need state are handed the record.
#pragma once

#include "config/config_value.h"
#include "core/drefs.h"
#include "core/key_dispatch.h"
#include "core/knob.h"
#include "core/leds.h"
#include "core/reply_source.h"
#include "core/status_text.h"
#include "core/status_window.h"
#include "link/frame_queue.h"
#include "link/serial.h"
#include "panel/decoder.h"

#include <cstdint>

// One panel board: its link, its queue and the state of its panel.
struct tavu_board {
    // Main thread: its reader has been started (board 1 always; another
    // board once its port is named).
    bool served = false;

    // The serial work record: its main-thread fields written by the entry
    // points (start, the reload's port name, the stop), its reader fields by
    // the board's reader thread.
    serial_work sws;
    // Handoff 1: the frames from the reader to the main thread.
    pipes_queue queue;
    // Handoff 2: the snapshot the board's replies are composed from.
    reply_source reply;
    // The link's figures: the reader's counts and the last link change.
    link_figures figures;

    // Main thread: the panel's mode state and the controls held down on it.
    panel_mode panel;
    // Main thread: each encoder's last step.
    knob_timing knob;
    // Main thread, its one writer: the LED word the board's replies show.
    uint32_t leds = 0;

    // Main thread: frames refused by the full queue, the total seen at the
    // last cycle, the total already told, and how long the burst being
    // counted has lasted.
    uint32_t dropped_seen = 0;
    uint32_t dropped_told = 0;
    float dropped_burst_age = 0.0f;
};

struct tavu_plugin {
    // Main thread: between XPluginEnable and XPluginDisable.
    bool enabled = false;

    // Main thread: the settings and the key table in force, rewritten by
    // each load's apply (the start, a reload, an aircraft change).
    config_state config;

    // Main thread: flight-loop time since the last gear and flaps sample,
    // the gear and flaps datarefs and the samples read.
    float flaps_gear_timer = 0.0f;
    gear_flaps gear;

    // Main thread: the display tables' handles and values, and the late
    // lookups.
    drefs_state drefs;
    // Main thread: the key table's handles, what presses hold, the custom
    // indication.
    dispatch_state dispatch;

    // Main thread: the last events and the flight loop's cost, and the
    // status window.
    status_state status;
    status_window_state window;

    // The boards: board 1 first, served always; boards 2 to CONFIG_BOARDS
    // served from the load that names their ports on.
    tavu_board boards[CONFIG_BOARDS];
};

// The number (1 to CONFIG_BOARDS) of P's board B: its place among P's boards.
inline int tavu_board_number(const tavu_plugin *p, const tavu_board *b)
{
    return static_cast<int>(b - p->boards) + 1;
}

// The plugin record the five entry points reach, null outside a start and
// its stop. Main thread; tools and tests read the running plugin through it.
tavu_plugin *tavu_live();

// Board N (1 to CONFIG_BOARDS; board 1 by default) of the running plugin,
// null outside a start and its stop. Tools and tests.
tavu_board *tavu_live_board(int n = 1);

// Tools and tests: P (a record they built; null for none) becomes the one
// the entry points' callers reach (pass_to_sim, on_input_event,
// re_register_all) without a start. Returns the one it replaces. Main thread.
tavu_plugin *tavu_set_live(tavu_plugin *p);
