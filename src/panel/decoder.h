// The input event decoder and the panel's mode state. The state (a board's
// panel_mode record) is the main thread's alone (panel_take_event, the
// readers and the setters run there);
// the reader thread's reply shows it from the snapshot the main thread
// publishes (panel/reply_snapshot.h). panel_decode and panel_state_replied
// are pure. The decoder calls nothing outside the panel: what an event asks
// of the simulator, the caller does with the record it returns.
#pragma once

#include "panel/controls.h"

#include <cstdint>

extern const int32_t radio_submode_mask[16];
extern const int32_t radio_step_mask[16];

// The panel's mode state as one value, for computing with it.
struct panel_state {
    int32_t rb_mode, rb_submode, rb_step, rb_dme, ap_mode, sw_mode;
};

// What the press of a control acted on, by the key code's low byte (the
// control): the arguments its key code was formed from. Its release acts on
// the same key, and a second press before that release begins nothing new.
// A press let go (a reload, a disable, the device's loss) is no longer down,
// but its release still belongs to it: that release acts on nothing.
struct control_press {
    bool down;
    bool let_go;
    int32_t mode, submode, step;
};

// One board's panel: its mode state and the controls held down on it. Main
// thread only: the reply shows the state from the snapshot the main thread
// publishes, never from here.
struct panel_mode {
    panel_state current = {};
    control_press presses[256] = {};
};

int32_t get_rb_mode(const panel_mode *m);
int32_t get_rb_submode(const panel_mode *m);
int32_t get_rb_step(const panel_mode *m);
int32_t get_current_dme_units(const panel_mode *m);
int32_t get_ap_mode(const panel_mode *m);
int32_t get_sw_mode(const panel_mode *m);

void set_rb_step(panel_mode *m, int32_t step);
void set_current_dme_units(panel_mode *m, int32_t units);

// What the decoder does with one event word in one state: the key it hands to
// the key dispatch (if any), with the dispatch's arguments and the key code
// they form; whether the two brightness commands follow; and the state after.
// Which part of the state a key's mode comes from.
enum { KEY_MODE_FIXED = 0, KEY_MODE_RADIO = 1, KEY_MODE_AP = 2, KEY_MODE_SWITCH = 3 };

struct panel_decoded {
    int has_key;                         // 1: the dispatch is called
    int32_t mode, submode, step, state;  // its arguments after the event word
    int mode_from;                       // KEY_MODE_*: where the mode comes from
    int32_t key_code;                    // the key code those form
    int brightness;                      // 1: the brightness commands follow
    panel_state after;
};

// One event word as the main thread takes it, decoded once: its control and
// class, the state it left, and the key it forms. A release acts for its
// press: it carries the mode, submode and step its control's press was
// formed from, whatever the modes did in between.
struct panel_event {
    uint32_t word;
    uint32_t control;             // the word's low 16 bits
    uint32_t cls;                 // EVENT_*, or another class (ignored)
    int has_key;                  // 1: a key for the dispatch
    int32_t state;                // 1 press, 0 release, -1 encoder step
    int32_t mode, submode, step;  // what the key code was formed from
    int32_t key_code;
    int repeated;    // a press of a control whose press is still down
    int let_go;      // a release whose press was let go: it acts on nothing
    int brightness;  // 1: the two brightness commands follow
    panel_state before, after;
    int board;  // the board it came from: 0 for board 1 to CONFIG_BOARDS - 1
};

// Decodes one event word and applies it to the panel state M. Main thread.
panel_event panel_take_event(panel_mode *m, uint32_t word);

// The record of a key handed over without a frame (a tool, a test): as the
// decoder forms one, the release rule applied, in the state as it is. Main
// thread.
panel_event panel_key_event(panel_mode *m, uint32_t word, int32_t mode, int32_t submode, int32_t step, int32_t state);

// Main thread. The press of E's control holds it again (a reload let every
// press go while the press was performed), and every press is let go: the
// next release of each control held is marked let_go, with its press's key,
// and a later press begins anew. panel_presses_reset forgets every press and
// let-go, as a new record holds them.
void panel_press_keep(panel_mode *m, const panel_event &e);
void panel_presses_forget(panel_mode *m);
void panel_presses_reset(panel_mode *m);

// The decoder itself, without side effects: panel_take_event is this function
// applied to a board's state. Any thread.
panel_decoded panel_decode(const panel_state &before, uint32_t event);

// The state as the decoder finds it when an event arrives: the panel's reply
// to the event's own frame is composed first, and the radio display showing
// ADF moves a step of 0 to 1 (ADF uses the steps 1 to 3). Any thread. The
// reply shows the step so; the main thread's state takes it when it
// publishes the snapshot that shows it.
panel_state panel_state_replied(const panel_state &s);

// M's state now, and (tools and tests) all of it at once.
panel_state panel_state_get(const panel_mode *m);
void panel_state_put(panel_mode *m, const panel_state &s);
void panel_state_set(panel_mode *m, int32_t rb_mode, int32_t rb_submode, int32_t rb_step, int32_t dme, int32_t ap_mode,
                     int32_t sw_mode);
