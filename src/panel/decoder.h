// The input event decoder and the panel's mode state. The state is the main
// thread's alone (on_input_event, the readers and the setters run there); the
// reader thread's reply shows it from the snapshot the main thread publishes
// (panel/reply_snapshot.h). panel_decode and panel_state_replied are pure.
#pragma once

#include "panel/controls.h"

#include <cstdint>

extern const int32_t radio_submode_mask[16];
extern const int32_t radio_step_mask[16];

// Decodes one event word: changes the panel state or hands a key to the
// key dispatch. Main thread.
void on_input_event(uint32_t event);

int32_t get_rb_mode();
int32_t get_rb_submode();
int32_t get_rb_step();
int32_t get_current_dme_units();
int32_t get_ap_mode();
int32_t get_sw_mode();

void set_rb_step(int32_t step);
void set_current_dme_units(int32_t units);

// The panel's mode state as one value, for computing with it.
struct panel_state {
    int32_t rb_mode, rb_submode, rb_step, rb_dme, ap_mode, sw_mode;
};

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

// The decoder itself, without side effects: on_input_event is this function
// applied to the module's state. Any thread.
panel_decoded panel_decode(const panel_state &before, uint32_t event);

// The state as the decoder finds it when an event arrives: the panel's reply
// to the event's own frame is composed first, and the radio display showing
// ADF moves a step of 0 to 1 (ADF uses the steps 1 to 3). Any thread. The
// reply shows the step so; the main thread's state takes it when it
// publishes the snapshot that shows it.
panel_state panel_state_replied(const panel_state &s);

// The module's state now, and (tools and tests) all of it at once.
panel_state panel_state_get();
void panel_state_put(const panel_state &s);
void panel_state_set(int32_t rb_mode, int32_t rb_submode, int32_t rb_step, int32_t dme, int32_t ap_mode,
                     int32_t sw_mode);
