/*
 * Turns panel events into key codes by running the plugin's decoder, and goes back from a code to
 * an event by trying events and states until the decoder yields that code. Both directions go
 * through key_from_event, so a change in the decoder shows up in both without a second set of
 * rules to maintain. The remaining functions put an origin or a code into words, or parse the
 * event and state a user types.
 */
#include "key_codes.h"

#include "near_names.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

// OUT is written only on success. It keeps the state after the display's step rule, not S itself,
// so a caller can compare the two steps to see whether the rule moved it, as learn_key does.
bool key_from_event(uint32_t word, const panel_state &s, key_origin *out)
{
    const panel_state found = panel_state_replied(s);
    const panel_decoded d = panel_decode(found, word);
    if (!d.has_key)
        return false;
    *out = {word, found, d};
    return true;
}

namespace {

// Calls F with every key the decoder hands on, over every panel state (the
// step and submode bits that can reach a key code) and every control.
template <class F>
void each_key(uint32_t only_class, F f)
{
    // This nesting fixes which origin counts as the first: the radio mode changes slowest and the
    // control fastest. It covers 9 * 2 * 4 * 9 * 4 = 2592 states, each with up to three event
    // classes.
    for (int32_t rb = 0; rb <= 8; rb++)
        for (int32_t sub = 0; sub < 2; sub++)
            for (int32_t step = 0; step < 4; step++)
                for (int32_t ap = 0; ap <= 8; ap++)
                    for (int32_t sw = 0; sw < 4; sw++)
                        for (uint32_t cls : {EVENT_ENCODER, EVENT_PRESS, EVENT_RELEASE}) {
                            if (only_class && cls != only_class)
                                continue;
                            for (uint32_t control = 0; control < PANEL_CONTROLS; control++) {
                                key_origin o;
                                // The braces fill panel_state by position, so their order must
                                // follow its members. F returning false ends the whole walk, not
                                // just the inner loop.
                                if (key_from_event(event_word(cls, control), {rb, sub, step, 0, ap, sw}, &o) && !f(o))
                                    return;
                            }
                        }
}

}  // namespace

const std::map<int32_t, key_origin> &producible_codes()
{
    // Filled by the first call and kept for the rest of the run, so the full walk is paid for
    // once.
    static std::map<int32_t, key_origin> codes;
    if (codes.empty())
        each_key(0, [](const key_origin &o) {
            // emplace leaves an existing entry alone, which is what keeps the first origin of a
            // code.
            codes.emplace(o.decoded.key_code, o);
            return true;
        });
    return codes;
}

bool key_origin_of(int32_t code, int32_t state, key_origin *out)
{
    // Any state other than -1 and 0 counts as a press. The class has to be fixed before the walk
    // because the map of producible codes holds one origin per code, whatever its action.
    const uint32_t cls = state == -1 ? EVENT_ENCODER : state == 0 ? EVENT_RELEASE : EVENT_PRESS;
    bool found = false;
    each_key(cls, [&](const key_origin &o) {
        if (o.decoded.key_code != code)
            return true;
        *out = o;
        found = true;
        return false;
    });
    return found;
}

std::string control_text(const key_origin &o)
{
    const uint32_t control = o.event & 0xFFFF;
    const uint32_t cls = event_class(o.event);
    const panel_decoded &d = o.decoded;
    const int rb = o.state.rb_mode, ap = o.state.ap_mode;
    const char *radio = rb >= 0 && rb <= 8 ? radio_names[rb] : "?";
    const char *autopilot = ap >= 0 && ap <= 8 ? ap_names[ap] : "?";
    char buf[200];
    const char *action = cls == EVENT_ENCODER ? "turned" : cls == EVENT_PRESS ? "pressed" : "released";
    // The knobs send one control number per direction, the higher one up.
    const char *direction = control & 1 ? "up" : "down";
    // The order matters: a turned knob not decoded from the radio mode is taken as the
    // autopilot's, so both encoder cases must precede the button cases.
    if (cls == EVENT_ENCODER && d.mode_from == KEY_MODE_RADIO)
        std::snprintf(buf, sizeof buf, "radio knob %s, radio selector %s, step %d, submode %d", direction, radio,
                      d.step, d.submode);
    else if (cls == EVENT_ENCODER)
        std::snprintf(buf, sizeof buf, "autopilot knob %s, autopilot selector %s", direction, autopilot);
    else if (d.mode_from == KEY_MODE_RADIO)
        std::snprintf(buf, sizeof buf, "submode button %s, radio selector %s", action, radio);
    else if (d.mode_from == KEY_MODE_AP)
        std::snprintf(buf, sizeof buf, "autopilot button %s, autopilot selector %s", action, autopilot);
    else if (d.mode_from == KEY_MODE_SWITCH)
        std::snprintf(buf, sizeof buf, "button %u (hex %02X) %s, switch mode %d", control, control, action, d.mode);
    else
        std::snprintf(buf, sizeof buf, "button %u (hex %02X) %s", control, control, action);
    return buf;
}

// Expects a code already known to be unproducible; it does not check that. The first matching
// reason wins, so control 70 with step 2 is told as above 63, not as carrying a step.
std::string why_unproducible(int32_t code)
{
    if (code < 0 || code > 0xFFFF)
        return "a key code has four hexadecimal digits; this one is above FFFF";
    // For example, 0901 has second digit 9, which sets this bit; the highest digit allowed is 7,
    // step 3 plus 4.
    if (code & 0x0800)
        return "the second hexadecimal digit of a key code is 0 to 7 (step 0-3, plus 4 for the submode bit)";
    const key_code_fields f = key_code_unpack(code);
    const int control = f.control, mode = f.mode, step = f.step, sub = f.submode;
    char buf[240];
    if (control <= 1 && mode == RB_ADF && step == 0)
        std::snprintf(buf, sizeof buf,
                      "in ADF mode the radio display moves step 0 to step 1 before the knob is read: the radio "
                      "knob sends steps 1 to 3 there");
    else if (control <= 1)
        std::snprintf(buf, sizeof buf,
                      "the radio knob in radio mode %d does not send step %d with submode bit %d "
                      "(the mode's masks clear them)",
                      mode, step, sub);
    else if (control >= 64)
        std::snprintf(buf, sizeof buf, "control %d is above 63: the panel's buttons are 0 to 63", control);
    else if (step || sub)
        std::snprintf(buf, sizeof buf, "only the radio knob carries a step or submode; control %d does not", control);
    else
        std::snprintf(buf, sizeof buf, "control %d is not sent with mode %d (or is never handed on)", control, mode);
    return buf;
}

std::string code_parts(int32_t code)
{
    char buf[160];
    const key_code_fields f = key_code_unpack(code);
    std::snprintf(buf, sizeof buf, "mode %d, submode bit %d, step %d, control %d (hex %02X)", f.mode, f.submode, f.step,
                  f.control, f.control);
    return buf;
}

bool parse_event(const std::string &text, uint32_t *word)
{
    std::string t = text;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        t = t.substr(2);
    // Checked after the prefix is gone, so 0x20000001 passes with eight digits. A bare "0x" keeps
    // its x and fails here, and strtoul never sees a sign or a blank.
    if (t.empty() || t.size() > 8 || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    *word = static_cast<uint32_t>(std::strtoul(t.c_str(), nullptr, 16));
    return true;
}

namespace {

// One field of --state: a number from 0 to MAX, or one of NAMES (any case).
bool state_field(const std::string &text, int max, const char *const *names, int n_names, int32_t *out)
{
    for (int i = 0; i < n_names; i++)
        if (lower(text) == lower(names[i])) {
            *out = i;
            return true;
        }
    // Two digits at most, so "08" reads as 8. A number above MAX is still stored in OUT before the
    // refusal.
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *out = std::atoi(text.c_str());
    return *out <= max;
}

}  // namespace

bool parse_state(const std::string &text, panel_state *s)
{
    std::vector<std::string> f;
    std::stringstream ss(text);
    for (std::string item; std::getline(ss, item, ',');)
        f.push_back(
            item.substr(item.find_first_not_of(' ') == std::string::npos ? item.size() : item.find_first_not_of(' ')));
    // getline yields no item after a final comma, so "COM1,0,1,HDG,0," would pass as five fields
    // without the second test. The size test comes first because back() needs a non-empty string.
    if (f.size() != 5 || text.back() == ',')
        return false;
    *s = {};
    // Stops at the first bad field, leaving S partly filled, so S is usable only on true.
    return state_field(f[0], 8, radio_names, 9, &s->rb_mode) && state_field(f[1], 7, nullptr, 0, &s->rb_submode) &&
           state_field(f[2], 3, nullptr, 0, &s->rb_step) && state_field(f[3], 8, ap_names, 5, &s->ap_mode) &&
           state_field(f[4], 3, nullptr, 0, &s->sw_mode);
}
