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

// --- reader thread ---------------------------------------------------------

// A whole frame has arrived. Returns the time, for status_reply_written.
int64_t status_frame_received();
// The reply to the frame received at FRAME_TIME has been composed and written.
// The reply is counted after its write (the panel may have it a moment
// before the count shows it), its time before its count.
void status_reply_written(int64_t frame_time);

// --- main thread -----------------------------------------------------------

// An event has been decoded (E) and, when it has a key, dispatched: OUT is
// what the dispatch did (null for an event without a key). Kept as the
// newest of the last events.
void status_event(const panel_event &e, const dispatch_result *out);

// The link changed as the reader recorded it.
void status_link(const link_change *c);

// The flight loop's own time: measured only while ON (the window is shown).
void status_measure_cycles(bool on);
// Returns the start of a measured cycle, or 0 when cycles are not measured.
int64_t status_cycle_begin();
void status_cycle_end(int64_t begun);

// Empties the event list and the highest figures.
void status_clear();

// At the plugin's start, while the reader does not run: no event, no figure,
// no link change and no measuring, as when the module is loaded.
void status_reset();

// Writes the whole text into OUT (headings, link, configuration, events,
// cost), each line within STATUS_LINE_MAX.
void status_build(status_text *out);

// The control of an event word in words ("radio knob up, COM1, step 1"),
// with the panel state at the event. Any thread.
void status_control_words(uint32_t word, int32_t rb_mode, int32_t rb_submode, int32_t rb_step, int32_t ap_mode,
                          int32_t sw_mode, char *buf, int size);

// The steady clock in nanoseconds. Any thread.
int64_t status_now_ns();
