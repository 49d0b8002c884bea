// What the status window shows, kept and written as text without the
// simulator: the link, the configuration in force, the last panel events and
// what they did, and the plugin's own cost. The window (status_window.h)
// draws these lines; a host program prints what the window drew.
//
// The reader thread hands over its figures through atomics only (no lock, no
// allocation per frame); everything else here runs on the main thread.
#pragma once

#include "config/key_table.h"
#include "core/key_dispatch.h"
#include "link/serial.h"

#include <atomic>
#include <cstdint>

#define STATUS_EVENTS 10                   // last events kept and shown, newest first
#define STATUS_OUTCOMES DISPATCH_OUTCOMES  // what one event did, kept in full (more are counted)
#define STATUS_LINES 80
#define STATUS_LINE_MAX 256     // bytes of one line, its NUL included (a problem line holds a path)
#define STATUS_MISSING_SHOWN 8  // records with a name not found, listed one a line

// How a line is drawn.
enum status_style { STYLE_HEADING, STYLE_TEXT, STYLE_PROBLEM };

struct status_line {
    int style;
    char text[STATUS_LINE_MAX];
};

struct status_text {
    int count;
    status_line line[STATUS_LINES];
};

struct tavu_plugin;
struct tavu_board;

#define REPLY_SAMPLES 32  // the last replies' times, for their median

// One board's link figures. The reader's are atomics, each stored and
// loaded whole, written by the board's reader thread alone and read by the
// main thread; the last link change is the main thread's.
struct link_figures {
    std::atomic<uint32_t> frames_received{0};
    std::atomic<uint32_t> replies_written{0};
    std::atomic<int64_t> last_frame_at{0};  // 0: none yet
    std::atomic<uint32_t> reply_ns[REPLY_SAMPLES] = {};
    std::atomic<uint32_t> reply_highest_ns{0};
    link_change link_state = {};  // main thread
    bool link_seen = false;       // main thread
};

// A dispatch outcome as kept: its name copied, as a load may rewrite the
// key table the outcome named.
struct status_outcome {
    int kind;  // OUT_*
    int type;  // TYPE_INT or TYPE_FLOAT
    double before, after;
    const char *limit;  // a loop that does not wrap: "max" or "min" when it stands there, else null
    char name[KEY_NAME_SIZE];
};

struct status_panel {
    int32_t rb_mode, rb_submode, rb_step, ap_mode, sw_mode;
};

struct status_event_record {
    uint32_t word;
    int32_t key;      // -1: not a key
    bool open;        // the newest, its outcomes still coming
    status_panel at;  // the state the event was decoded in
    status_panel after;
    int outcomes;  // all of them; the first STATUS_OUTCOMES kept
    status_outcome out[STATUS_OUTCOMES];
    int board;  // the board it came from, 0 for board 1
};

// The plugin's last events and the flight loop's cost. Main thread.
struct status_state {
    status_event_record events[STATUS_EVENTS] = {};  // a ring, events[newest] the last one
    int newest = -1;
    int event_count = 0;
    bool measuring = false;
    int64_t window_start = 0;  // the second being measured
    int64_t window_sum = 0, window_max = 0;
    int window_cycles = 0;
    int64_t last_mean = -1, last_max = -1;  // the last whole second; -1 none
};

// --- reader thread ---------------------------------------------------------

// A whole frame has arrived on BOARD (a tavu_board). Returns the time, for
// status_reply_written.
int64_t status_frame_received(void *board);
// The reply to the frame received at FRAME_TIME has been composed and written.
// The reply is counted after its write (the panel may have it a moment
// before the count shows it), its time before its count.
void status_reply_written(void *board, int64_t frame_time);

// --- main thread -----------------------------------------------------------

// An event has been decoded (E) and, when it has a key, dispatched: OUT is
// what the dispatch did (null for an event without a key). Kept as the
// newest of the last events.
void status_event(tavu_plugin *p, const panel_event &e, const dispatch_result *out);

// The link of board B changed as its reader recorded it.
void status_link(tavu_board *b, const link_change *c);

// The flight loop's own time: measured only while ON (the window is shown).
void status_measure_cycles(tavu_plugin *p, bool on);
// Returns the start of a measured cycle, or 0 when cycles are not measured.
int64_t status_cycle_begin(tavu_plugin *p);
void status_cycle_end(tavu_plugin *p, int64_t begun);

// Empties the event list and the highest figures.
void status_clear(tavu_plugin *p);

// Writes the whole text into OUT (headings, link, configuration, events,
// cost), each line within STATUS_LINE_MAX.
void status_build(tavu_plugin *p, status_text *out);

// The control of an event word in words ("radio knob up, COM1, step 1"),
// with the panel state at the event. Any thread.
void status_control_words(uint32_t word, int32_t rb_mode, int32_t rb_submode, int32_t rb_step, int32_t ap_mode,
                          int32_t sw_mode, char *buf, int size);

// The steady clock in nanoseconds. Any thread.
int64_t status_now_ns();
