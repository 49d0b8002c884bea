#include "panel/decoder.h"

#include "support/numconv.h"

// Which bits of the submode and of the step reach the key code for a radio
// encoder step, by radio mode (9 to 15 never occur).
const int32_t radio_submode_mask[16] = {0, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
const int32_t radio_step_mask[16] = {1, 1, 1, 1, 3, 1, 3, 1, 0, 15, 15, 15, 0, 0, 0, 0};

namespace {

// ADF uses the steps 1 to 3: where the radio display shows ADF, step 0 is
// moved to this one.
constexpr int32_t ADF_STEP_FOR_0 = 1;

// What a button does, by control number 0 to 63: the control table's role.
enum button_kind : unsigned char {
    B_IGNORED,  // no action in either direction (the encoders' numbers too)
    B_STEP,     // step button (press only)
    B_SUBMODE,  // submode button
    B_SWITCH,   // key with the switch mode
    B_RADIO,    // direct radio mode buttons (press only)
    B_AP,       // direct autopilot mode buttons (press only)
    B_AP_KEY,   // key with the autopilot mode
    B_PLAIN,    // key with mode 0
};

constexpr button_kind make_button(int n)
{
    switch (control_role_of(static_cast<uint32_t>(n))) {
    case ROLE_STEP:
        return B_STEP;
    case ROLE_SUBMODE:
        return B_SUBMODE;
    case ROLE_SWITCH:
        return B_SWITCH;
    case ROLE_RADIO_MODE:
        return B_RADIO;
    case ROLE_AP_MODE:
        return B_AP;
    case ROLE_AP_KEY:
        return B_AP_KEY;
    case ROLE_PLAIN:
        return B_PLAIN;
    default:
        return B_IGNORED;
    }
}

struct button_table {
    button_kind kind[PANEL_CONTROLS];
    control_role role[PANEL_CONTROLS];
    constexpr button_table()
        : kind()
        , role()
    {
        for (int i = 0; i < PANEL_CONTROLS; i++) {
            kind[i] = make_button(i);
            role[i] = control_role_of(static_cast<uint32_t>(i));
        }
    }
};

constexpr button_table buttons;

// Number of the lowest set bit of BITS (8 bits), or 8 when none is set.
int32_t lowest_bit(uint32_t bits)
{
    for (int32_t i = 0; i < 8; i++)
        if (bits & (1u << i))
            return i;
    return 8;
}

void key(panel_decoded *d, uint32_t event, int mode_from, int32_t mode, int32_t submode, int32_t step, int32_t state)
{
    d->has_key = 1;
    d->mode_from = mode_from;
    d->mode = mode;
    d->submode = submode;
    d->step = step;
    d->state = state;
    d->key_code = key_code_pack(event, mode, submode, step);
}

void on_selectors(panel_decoded *d, uint32_t event)
{
    d->after.ap_mode = lowest_bit(event & 0xFF);
    d->after.rb_mode = lowest_bit((event >> 8) & 0xFF);
    d->after.sw_mode = static_cast<int32_t>((event >> 16) & 0x3);
}

void on_encoder(panel_decoded *d, uint32_t event, uint32_t control)
{
    panel_state &s = d->after;
    const control_role role = control < PANEL_CONTROLS ? buttons.role[control] : ROLE_IGNORED;
    if (role == ROLE_RADIO_KNOB) {
        if (s.rb_mode == RB_SETTINGS) {
            s.rb_dme = s.rb_dme == 0 ? 1 : 0;
            return;
        }
        const int32_t m = s.rb_mode & 0xF;
        key(d, event, KEY_MODE_RADIO, s.rb_mode, s.rb_submode & radio_submode_mask[m], s.rb_step & radio_step_mask[m],
            -1);
        d->brightness = 1;
    } else if (role == ROLE_AP_KNOB) {
        key(d, event, KEY_MODE_AP, s.ap_mode, 0, 0, -1);
        d->brightness = 1;
    }
}

void on_button(panel_decoded *d, uint32_t event, uint32_t control, int32_t state)
{
    if (control >= PANEL_CONTROLS)
        return;
    panel_state &s = d->after;
    const bool press = state == 1;
    switch (buttons.kind[control]) {
    case B_IGNORED:
        break;
    case B_STEP:
        if (press)
            s.rb_step = wrap_add(s.rb_step, 1) % 4;
        break;
    case B_SUBMODE:
        // The key goes with submode 0, before the submode advances.
        key(d, event, KEY_MODE_RADIO, s.rb_mode, 0, 0, state);
        if (press)
            s.rb_submode = wrap_add(s.rb_submode, 1) % 8;
        break;
    case B_SWITCH:
        key(d, event, KEY_MODE_SWITCH, s.sw_mode, 0, 0, state);
        break;
    case B_RADIO:
        if (press) {
            s.rb_mode = static_cast<int32_t>(control - CTL_RADIO_MODE_FIRST);
            s.rb_step = 0;
        }
        break;
    case B_AP:
        if (press)
            s.ap_mode = static_cast<int32_t>(control - CTL_AP_MODE_FIRST);
        break;
    case B_AP_KEY:
        key(d, event, KEY_MODE_AP, s.ap_mode, 0, 0, state);
        break;
    case B_PLAIN:
        key(d, event, KEY_MODE_FIXED, 0, 0, 0, state);
        break;
    }
}

// The decoder's body, inlined into both of its callers: an input event pays
// for no call and no copy of the result.
[[gnu::always_inline]] inline void decode(panel_decoded &d, const panel_state &before, uint32_t event)
{
    d = panel_decoded{};
    d.after = before;
    const uint32_t control = event & 0xFFFF;
    switch (event_class(event)) {
    case EVENT_SELECTORS:
        on_selectors(&d, event);
        break;
    case EVENT_ENCODER:
        on_encoder(&d, event, control);
        break;
    case EVENT_RELEASE:
        on_button(&d, event, control, 0);
        break;
    case EVENT_PRESS:
        on_button(&d, event, control, 1);
        break;
    default:
        break;  // classes 1, 3, 5-7, 9-15 are ignored
    }
}

}  // namespace

panel_decoded panel_decode(const panel_state &before, uint32_t event)
{
    panel_decoded d;
    decode(d, before, event);
    return d;
}

panel_state panel_state_replied(const panel_state &s)
{
    panel_state r = s;
    if (r.rb_mode == RB_ADF && r.rb_step == 0)
        r.rb_step = ADF_STEP_FOR_0;
    return r;
}

namespace {

// The key of E after the release rule; a press marks its control down.
void key_event(panel_mode *m, panel_event &e, int32_t mode, int32_t submode, int32_t step, int32_t state)
{
    control_press &press = m->presses[e.word & 0xFF];
    if (state == 0 && (press.down || press.let_go)) {
        e.let_go = press.let_go ? 1 : 0;
        press.down = press.let_go = false;
        mode = press.mode;
        submode = press.submode;
        step = press.step;
    }
    e.has_key = 1;
    e.state = state;
    e.mode = mode;
    e.submode = submode;
    e.step = step;
    e.key_code = key_code_pack(e.word, mode, submode, step);
    if (state == 1) {
        e.repeated = press.down ? 1 : 0;
        if (!press.down)
            press = control_press{true, false, mode, submode, step};
    }
}

panel_event event_of(uint32_t word, const panel_state &before)
{
    panel_event e{};
    e.word = word;
    e.control = word & 0xFFFF;
    e.cls = event_class(word);
    e.before = before;
    e.after = before;
    return e;
}

}  // namespace

panel_event panel_key_event(panel_mode *m, uint32_t word, int32_t mode, int32_t submode, int32_t step, int32_t state)
{
    panel_event e = event_of(word, m->current);
    key_event(m, e, mode, submode, step, state);
    return e;
}

void panel_press_keep(panel_mode *m, const panel_event &e)
{
    m->presses[e.word & 0xFF] = control_press{true, false, e.mode, e.submode, e.step};
}

void panel_presses_forget(panel_mode *m)
{
    for (control_press &p : m->presses)
        if (p.down) {
            p.down = false;
            p.let_go = true;
        }
}

void panel_presses_reset(panel_mode *m)
{
    for (control_press &p : m->presses)
        p = control_press{};
}

panel_event panel_take_event(panel_mode *m, uint32_t event)
{
    const panel_state before = m->current;
    panel_decoded d;
    decode(d, before, event);
    panel_event e = event_of(event, before);
    if (d.has_key)
        key_event(m, e, d.mode, d.submode, d.step, d.state);
    e.brightness = d.brightness;
    e.after = d.after;
    m->current = d.after;
    return e;
}

panel_state panel_state_get(const panel_mode *m)
{
    return m->current;
}

void panel_state_put(panel_mode *m, const panel_state &s)
{
    m->current = s;
}

int32_t get_rb_mode(const panel_mode *m)
{
    return m->current.rb_mode;
}
int32_t get_rb_submode(const panel_mode *m)
{
    return m->current.rb_submode;
}
int32_t get_rb_step(const panel_mode *m)
{
    return m->current.rb_step;
}
int32_t get_current_dme_units(const panel_mode *m)
{
    return m->current.rb_dme;
}
int32_t get_ap_mode(const panel_mode *m)
{
    return m->current.ap_mode;
}
int32_t get_sw_mode(const panel_mode *m)
{
    return m->current.sw_mode;
}

void set_rb_step(panel_mode *m, int32_t step)
{
    m->current.rb_step = step;
}
void set_current_dme_units(panel_mode *m, int32_t units)
{
    m->current.rb_dme = units;
}

void panel_state_set(panel_mode *m, int32_t rb_mode, int32_t rb_submode, int32_t rb_step, int32_t dme, int32_t ap_mode,
                     int32_t sw_mode)
{
    m->current = {rb_mode, rb_submode, rb_step, dme, ap_mode, sw_mode};
}
