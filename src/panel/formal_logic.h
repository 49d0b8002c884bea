// The input event decoder and the panel's mode state. on_input_event runs on
// the simulator's main thread; the readers may be called from any thread.
#pragma once

#include <cstdint>

// Event classes: the top hexadecimal digit of an event word.
enum {
    EVENT_SELECTORS = 0x0,
    EVENT_ENCODER = 0x2,
    EVENT_RELEASE = 0x4,
    EVENT_PRESS = 0x8,
};

// Radio modes.
enum {
    RB_COM1 = 0, RB_COM2 = 1, RB_NAV1 = 2, RB_NAV2 = 3, RB_ADF = 4,
    RB_DME = 5, RB_XPDR = 6, RB_CRS = 7, RB_SETTINGS = 8,
};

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

// The radio display's ADF rule: the step becomes STEP only while it is still
// EXPECTED. Returns 1 when it was replaced. Reader thread.
int set_rb_step_if(int32_t expected, int32_t step);

void set_rb_step(int32_t step);
void set_current_dme_units(int32_t units);

// Where the decoder hands its keys: the key dispatch, unless a tool that
// wants to learn key codes puts its own receiver (null restores the dispatch).
typedef void (*key_sink_f)(uint32_t event, int32_t mode, int32_t submode, int32_t step, int32_t state);
void set_key_sink(key_sink_f sink);

// Tools and tests: put the whole state at once.
void panel_state_set(int32_t rb_mode, int32_t rb_submode, int32_t rb_step, int32_t dme,
                     int32_t ap_mode, int32_t sw_mode);
