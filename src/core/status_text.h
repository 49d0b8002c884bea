// What the status window shows, kept and written as text without the
// simulator: the link, the configuration in force, the last panel events and
// what they did, and the plugin's own cost. The window (status_window.h)
// draws these lines; a host program prints what the window drew.
//
// The reader thread hands over its figures through atomics only (no lock, no
// allocation per frame); everything else here runs on the main thread.
#pragma once

#include "config/key_table.h"
#include "link/serial.h"

#include <cstdint>

#define STATUS_EVENTS 10   // last events kept and shown, newest first
#define STATUS_OUTCOMES 3  // what one event did, kept in full (more are counted)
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

// A frame's event word is about to be decoded.
void status_event(uint32_t word);
// The decoder hands the event WORD to the key dispatch as KEY with STATE.
void status_key(uint32_t word, int32_t key, int32_t state);
// A release that ended nothing, as its press began nothing (the plugin was
// disabled then, or what it held was let go already).
void status_not_held(const char *name);
// A record of the key has been performed; a loop record gives the value it
// read (BEFORE) and the one it wrote (AFTER).
void status_performed(const key_record &r, int32_t state, double before, double after);
// A record of the key has no handle for NAME even after resolving again.
void status_unassigned(const char *name);
// A loop or dataref record of the key was not performed: its type or index
// does not fit its dataref.
void status_not_written(const key_record &r);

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
