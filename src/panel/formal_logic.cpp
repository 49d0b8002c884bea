/*
 * Turns event words into either a change of the stored panel state or a key handed to key_sink.
 * The top four bits pick the handler: a selector event overwrites three modes at once, while
 * encoder and button events combine their control number with the state earlier events left. That
 * state is six separate atomics, so a reader on another thread gets whole values but possibly a
 * mix from before and after an event.
 */
#include "panel/formal_logic.h"

#include "core/tavu.h"
#include "support/numconv.h"

#include <atomic>

// Which bits of the submode and of the step reach the key code for a radio
// encoder step, by radio mode (9 to 15 never occur).
const int32_t radio_submode_mask[16] = {0, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
// Mask 1 folds the four steps into two, so in mode 0 step 3 reaches the sink as 1; mask 3 in modes
// 4 and 6 keeps all four apart.
const int32_t radio_step_mask[16] = {1, 1, 1, 1, 3, 1, 3, 1, 0, 15, 15, 15, 0, 0, 0, 0};

namespace {

// Read by the displays on the reader thread: each value whole, relaxed.
std::atomic<int32_t> rb_current_mode{0};
std::atomic<int32_t> rb_current_submode{0};
std::atomic<int32_t> rb_current_step{0};
std::atomic<int32_t> rb_current_dme{0};
std::atomic<int32_t> ap_current_mode{0};
std::atomic<int32_t> sw_current_mode{0};

constexpr auto rlx = std::memory_order_relaxed;

// Never null, since set_key_sink turns null into pass_to_sim; the handlers call it untested.
key_sink_f key_sink = pass_to_sim;

// What a button does, by control number 0 to 63.
enum button_kind : unsigned char {
    B_IGNORED,   // no action in either direction
    B_STEP,      // 2: step button (press only)
    B_SUBMODE,   // 3: submode button
    B_SWITCH,    // key with the switch mode
    B_RADIO,     // 24-31: direct radio mode buttons (press only)
    B_AP,        // 40-47: direct autopilot mode buttons (press only)
    B_AP_KEY,    // 58: key with the autopilot mode
    B_PLAIN,     // key with mode 0
};

// The first match wins and the rest, such as 4 to 7, fall through to B_PLAIN. Controls 0, 1, 56
// and 57 are ignored here because on_encoder handles them.
constexpr button_kind make_button(int n)
{
    if (n <= 1 || n == 16 || n == 23 || n == 32 || n == 56 || n == 57)
        return B_IGNORED;
    if (n == 2)
        return B_STEP;
    if (n == 3)
        return B_SUBMODE;
    if (n == 8 || n == 9 || n == 10 || n == 13 || n == 22)
        return B_SWITCH;
    if (n >= 24 && n <= 31)
        return B_RADIO;
    if (n >= 40 && n <= 47)
        return B_AP;
    if (n == 58)
        return B_AP_KEY;
    return B_PLAIN;
}

struct button_table {
    button_kind kind[64];
    constexpr button_table() : kind()
    {
        for (int i = 0; i < 64; i++)
            kind[i] = make_button(i);
    }
};

constexpr button_table buttons;

// Number of the lowest set bit of BITS (8 bits), or 8 when none is set.
int32_t lowest_bit(uint32_t bits)
{
    for (int32_t i = 0; i < 8; i++)
        if (bits & (1u << i))
            return i;
    // In the radio byte this equals RB_SETTINGS, so a selector event with no radio bit set selects
    // the settings mode.
    return 8;
}

// For example, 0x00020401 gives autopilot mode 0, radio mode 2 and switch mode 2, the last taken
// as a plain number. Step and submode stay as they were.
void on_selectors(uint32_t event)
{
    ap_current_mode.store(lowest_bit(event & 0xFF), rlx);
    rb_current_mode.store(lowest_bit((event >> 8) & 0xFF), rlx);
    sw_current_mode.store(static_cast<int32_t>((event >> 16) & 0x3), rlx);
}

void on_encoder(uint32_t event, uint32_t control)
{
    if (control == 0 || control == 1) {
        int32_t mode = rb_current_mode.load(rlx);
        // Turning either way flips the units, and no key is sent.
        if (mode == RB_SETTINGS) {
            rb_current_dme.store(rb_current_dme.load(rlx) == 0 ? 1 : 0, rlx);
            return;
        }
        // Keeps the index inside the 16-entry masks, as panel_state_set stores a mode unchecked.
        int32_t m = mode & 0xF;
        // State -1 tells an encoder step from a button's 0 or 1. In mode 4, submode 5 and step 3
        // go out as 1 and 3.
        key_sink(event, mode, rb_current_submode.load(rlx) & radio_submode_mask[m],
                    rb_current_step.load(rlx) & radio_step_mask[m], -1);
        dirty_hack();
    } else if (control == 56 || control == 57) {
        key_sink(event, ap_current_mode.load(rlx), 0, 0, -1);
        dirty_hack();
    }
}

void on_button(uint32_t event, uint32_t control, int32_t state)
{
    // The control number has 16 bits, but the table ends at 63.
    if (control >= 64)
        return;
    const bool press = state == 1;
    switch (buttons.kind[control]) {
    case B_IGNORED:
        break;
    case B_STEP:
        // Counting releases too would advance the step twice per push.
        if (press)
            rb_current_step.store(wrap_add(rb_current_step.load(rlx), 1) % 4, rlx);
        break;
    case B_SUBMODE:
        // The key goes out on press and release alike, with submode 0 whatever is stored; only the
        // press advances the submode.
        key_sink(event, rb_current_mode.load(rlx), 0, 0, state);
        if (press)
            rb_current_submode.store(wrap_add(rb_current_submode.load(rlx), 1) % 8, rlx);
        break;
    case B_SWITCH:
        key_sink(event, sw_current_mode.load(rlx), 0, 0, state);
        break;
    case B_RADIO:
        if (press) {
            // Buttons 24 to 31 give modes 0 to 7, so RB_SETTINGS is out of their reach. Unlike a
            // selector event, they also reset the step.
            rb_current_mode.store(static_cast<int32_t>(control) - 24, rlx);
            rb_current_step.store(0, rlx);
        }
        break;
    case B_AP:
        if (press)
            ap_current_mode.store(static_cast<int32_t>(control) - 40, rlx);
        break;
    case B_AP_KEY:
        key_sink(event, ap_current_mode.load(rlx), 0, 0, state);
        break;
    case B_PLAIN:
        key_sink(event, 0, 0, 0, state);
        break;
    }
}

}  // namespace

void set_key_sink(key_sink_f sink)
{
    key_sink = sink ? sink : pass_to_sim;
}

void on_input_event(uint32_t event)
{
    const uint32_t control = event & 0xFFFF;
    switch (event >> 28) {
    case EVENT_SELECTORS:
        on_selectors(event);
        break;
    case EVENT_ENCODER:
        on_encoder(event, control);
        break;
    case EVENT_RELEASE:
        on_button(event, control, 0);
        break;
    case EVENT_PRESS:
        on_button(event, control, 1);
        break;
    default:
        break;  // classes 1, 3, 5-7, 9-15 are ignored
    }
}

int32_t get_rb_mode() { return rb_current_mode.load(rlx); }
int32_t get_rb_submode() { return rb_current_submode.load(rlx); }
int32_t get_rb_step() { return rb_current_step.load(rlx); }
int32_t get_current_dme_units() { return rb_current_dme.load(rlx); }
int32_t get_ap_mode() { return ap_current_mode.load(rlx); }
int32_t get_sw_mode() { return sw_current_mode.load(rlx); }

void set_rb_step(int32_t step) { rb_current_step.store(step, rlx); }
void set_current_dme_units(int32_t units) { rb_current_dme.store(units, rlx); }

int set_rb_step_if(int32_t expected, int32_t step)
{
    // Compare and store are one operation, so a step button press that lands after the caller read
    // EXPECTED is not overwritten.
    return rb_current_step.compare_exchange_strong(expected, step, rlx) ? 1 : 0;
}

void panel_state_set(int32_t rb_mode, int32_t rb_submode, int32_t rb_step, int32_t dme,
                     int32_t ap_mode, int32_t sw_mode)
{
    rb_current_mode.store(rb_mode, rlx);
    rb_current_submode.store(rb_submode, rlx);
    rb_current_step.store(rb_step, rlx);
    rb_current_dme.store(dme, rlx);
    ap_current_mode.store(ap_mode, rlx);
    sw_current_mode.store(sw_mode, rlx);
}
