// Key codes as the plugin forms them: every code comes from the plugin's own
// decoder (panel_decode) in the state it finds when an event arrives
// (panel_state_replied), never from a copy of its rules.
#pragma once

#include "panel/decoder.h"

#include <cstdint>
#include <map>
#include <string>

// The selector positions' names, from the panel's control table.
inline constexpr const auto &radio_names = radio_position_names;  // by radio mode 0 to 8
inline constexpr const auto &ap_names = ap_position_names;        // by autopilot position 0 to 8

// One way of producing a key: the event word, the state the decoder found,
// and what it made of them.
struct key_origin {
    uint32_t event;
    panel_state state;
    panel_decoded decoded;
};

// Decodes WORD in state S as the plugin does (its display's step rule first).
// Returns true and fills OUT when the decoder hands a key on.
bool key_from_event(uint32_t word, const panel_state &s, key_origin *out);

// Every key code that some panel event produces in some panel state, each
// with the first way found.
const std::map<int32_t, key_origin> &producible_codes();

// The first panel event and state (in the order of producible_codes) that
// gives CODE with the action state STATE (1 press, 0 release, -1 encoder).
bool key_origin_of(int32_t code, int32_t state, key_origin *out);

// The control and state that produce a key, in words.
std::string control_text(const key_origin &o);

// Why no panel event forms CODE.
std::string why_unproducible(int32_t code);

// CODE's fields: "mode 4, submode bit 0, step 1, control 1 (hex 01)".
std::string code_parts(int32_t code);

// An event word of up to eight hexadecimal digits (0x allowed).
bool parse_event(const std::string &text, uint32_t *word);

// RADIO,SUBMODE,STEP,AP,SWITCH: numbers, or names for the radio and
// autopilot positions (any case).
bool parse_state(const std::string &text, panel_state *s);
