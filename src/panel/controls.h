// The panel set's controls as data: every control number with its role and
// name, the names of the radio and autopilot selector positions, the event
// classes and the key code's layout. The decoder acts by these tables and the
// tools (the checker, the configuration editor) read the same ones.
#pragma once

#include "link/event_word.h"

#include <cstdint>

// Event classes: the top hexadecimal digit of an event word.
enum {
    EVENT_SELECTORS = 0x0,
    EVENT_ENCODER = 0x2,
    EVENT_RELEASE = 0x4,
    EVENT_PRESS = 0x8,
};

constexpr uint32_t event_class(uint32_t word)
{
    return event_word_class(word);
}

// The word of an event of class CLS for control CONTROL.
constexpr uint32_t event_word(uint32_t cls, uint32_t control)
{
    return (cls << 28) | (control & 0xFFFF);
}

// What a control number does, for the buttons (classes 4 and 8) and the
// encoders (class 2).
enum control_role : unsigned char {
    ROLE_IGNORED,     // no action in any class
    ROLE_RADIO_KNOB,  // encoder: key with the radio mode, its masked submode and step
    ROLE_AP_KNOB,     // encoder: key with the autopilot mode
    ROLE_STEP,        // press: the radio step advances
    ROLE_SUBMODE,     // key with the radio mode; press: the submode advances after it
    ROLE_SWITCH,      // key with the switch mode
    ROLE_RADIO_MODE,  // press: radio mode number - 24, step 0
    ROLE_AP_MODE,     // press: autopilot mode number - 40
    ROLE_AP_KEY,      // key with the autopilot mode
    ROLE_PLAIN,       // key with mode 0
};

// Controls 0 to 63; numbers from 64 up are ignored in every class.
constexpr int PANEL_CONTROLS = 64;

// The controls that are not plain buttons, by name.
enum {
    CTL_RADIO_DOWN = 0,
    CTL_RADIO_UP = 1,
    CTL_STEP = 2,
    CTL_SUBMODE = 3,
    CTL_AP_DOWN = 56,
    CTL_AP_UP = 57,
    CTL_AP_BUTTON = 58,
};

struct control_range {
    uint8_t first, last;
    control_role role;
    const char *name;  // the control's name; ranges of buttons are "button N"
};

// Every control number, in order, each in exactly one row.
inline constexpr control_range control_ranges[] = {
    {CTL_RADIO_DOWN, CTL_RADIO_DOWN, ROLE_RADIO_KNOB, "radio knob down"},
    {CTL_RADIO_UP, CTL_RADIO_UP, ROLE_RADIO_KNOB, "radio knob up"},
    {CTL_STEP, CTL_STEP, ROLE_STEP, "step button"},
    {CTL_SUBMODE, CTL_SUBMODE, ROLE_SUBMODE, "submode button"},
    {4, 7, ROLE_PLAIN, "button"},
    {8, 10, ROLE_SWITCH, "switch button"},
    {11, 12, ROLE_PLAIN, "button"},
    {13, 13, ROLE_SWITCH, "switch button"},
    {14, 15, ROLE_PLAIN, "button"},
    {16, 16, ROLE_IGNORED, "unused"},
    {17, 21, ROLE_PLAIN, "button"},
    {22, 22, ROLE_SWITCH, "switch button"},
    {23, 23, ROLE_IGNORED, "unused"},
    {24, 31, ROLE_RADIO_MODE, "radio mode button"},
    {32, 32, ROLE_IGNORED, "unused"},
    {33, 39, ROLE_PLAIN, "button"},
    {40, 47, ROLE_AP_MODE, "autopilot mode button"},
    {48, 55, ROLE_PLAIN, "button"},
    {CTL_AP_DOWN, CTL_AP_DOWN, ROLE_AP_KNOB, "autopilot knob down"},
    {CTL_AP_UP, CTL_AP_UP, ROLE_AP_KNOB, "autopilot knob up"},
    {CTL_AP_BUTTON, CTL_AP_BUTTON, ROLE_AP_KEY, "autopilot button"},
    {59, 63, ROLE_PLAIN, "button"},
};

constexpr bool control_ranges_cover_all()
{
    int next = 0;
    for (const control_range &r : control_ranges) {
        if (r.first != next || r.last < r.first)
            return false;
        next = r.last + 1;
    }
    return next == PANEL_CONTROLS;
}
static_assert(control_ranges_cover_all(), "each control number 0 to 63 in one row, in order");

constexpr const control_range &control_row(uint32_t control)
{
    for (const control_range &r : control_ranges)
        if (control >= r.first && control <= r.last)
            return r;
    return control_ranges[0];  // not reached for 0 to 63
}

constexpr control_role control_role_of(uint32_t control)
{
    return control < PANEL_CONTROLS ? control_row(control).role : ROLE_IGNORED;
}

// The first control of the row with ROLE. A mode button selects the
// position of its number less its row's first (ROLE_RADIO_MODE,
// ROLE_AP_MODE).
constexpr uint32_t control_first(control_role role)
{
    for (const control_range &r : control_ranges)
        if (r.role == role)
            return r.first;
    return 0;
}
inline constexpr uint32_t CTL_RADIO_MODE_FIRST = control_first(ROLE_RADIO_MODE);
inline constexpr uint32_t CTL_AP_MODE_FIRST = control_first(ROLE_AP_MODE);

// The radio selector's positions (radio modes 0 to 8) and the autopilot
// selector's (0 to 8), as the tools name them. The autopilot selector's
// three positions past CRS carry no label on the panel: they are named by
// their place counted from ALT, first; with no position bit set, none is.
enum {
    RB_COM1 = 0,
    RB_COM2 = 1,
    RB_NAV1 = 2,
    RB_NAV2 = 3,
    RB_ADF = 4,
    RB_DME = 5,
    RB_XPDR = 6,
    RB_CRS = 7,
    RB_SETTINGS = 8,
};
constexpr int PANEL_POSITIONS = 9;
inline constexpr const char *radio_position_names[PANEL_POSITIONS] = {"COM1", "COM2", "NAV1", "NAV2",    "ADF",
                                                                      "DME",  "XPDR", "CRS",  "settings"};
inline constexpr const char *ap_position_names[PANEL_POSITIONS] = {
    "ALT", "IAS", "VS", "HDG", "CRS", "6th position", "7th position", "8th position", "none selected"};
// Positions the switch reports: 0 to 3.
constexpr int SWITCH_POSITIONS = 4;

// The LED word's lamps: bits 0-2 gear down, 3 gear moving, 4-8 the flaps
// bar, 9 flaps moving, 10-18 the autopilot mode lamps; 19-31 stay 0.
enum {
    LED_GEAR_DOWN = 0,  // three lamps, see the gear element of each below
    LED_GEAR_MOVING = 3,
    LED_FLAPS_BAR = 4,  // five segments, one per 20 % of travel
    LED_FLAPS_MOVING = 9,
    LED_AP_FIRST = 10,  // nine lamps; in custom indication, lamp k follows slot k
};
constexpr int FLAPS_SEGMENTS = 5;
constexpr int AP_LAMPS = 9;

struct lamp_row {
    uint8_t bit;
    const char *name;
    const char *group;  // "gear", "flaps" or "autopilot"
};

// Every lamp, by bit. The gear lamps by their leg: left (gear element 1),
// nose (element 0), right (element 2).
// clang-format off
inline constexpr lamp_row lamp_rows[] = {
    {LED_GEAR_DOWN + 0, "gear down L", "gear"},
    {LED_GEAR_DOWN + 1, "gear down N", "gear"},
    {LED_GEAR_DOWN + 2, "gear down R", "gear"},
    {LED_GEAR_MOVING, "gear moving", "gear"},
    {LED_FLAPS_BAR + 0, "flaps 20 %", "flaps"},
    {LED_FLAPS_BAR + 1, "flaps 40 %", "flaps"},
    {LED_FLAPS_BAR + 2, "flaps 60 %", "flaps"},
    {LED_FLAPS_BAR + 3, "flaps 80 %", "flaps"},
    {LED_FLAPS_BAR + 4, "flaps 100 %", "flaps"},
    {LED_FLAPS_MOVING, "flaps moving", "flaps"},
    {LED_AP_FIRST + 0, "autopilot on", "autopilot"},
    {LED_AP_FIRST + 1, "IAS", "autopilot"},
    {LED_AP_FIRST + 2, "NAV", "autopilot"},
    {LED_AP_FIRST + 3, "back course", "autopilot"},
    {LED_AP_FIRST + 4, "approach", "autopilot"},
    {LED_AP_FIRST + 5, "HDG", "autopilot"},
    {LED_AP_FIRST + 6, "ALT hold", "autopilot"},
    {LED_AP_FIRST + 7, "VS", "autopilot"},
    {LED_AP_FIRST + 8, "autothrottle", "autopilot"},
};
// clang-format on
constexpr int PANEL_LAMPS = static_cast<int>(sizeof lamp_rows / sizeof lamp_rows[0]);

constexpr bool lamp_rows_in_order()
{
    for (int i = 0; i < PANEL_LAMPS; i++)
        if (lamp_rows[i].bit != i)
            return false;
    return PANEL_LAMPS == LED_AP_FIRST + AP_LAMPS && LED_FLAPS_BAR + FLAPS_SEGMENTS == LED_FLAPS_MOVING;
}
static_assert(lamp_rows_in_order(), "one row per lamp bit 0 to 18, in order");

// The key code: bits 0-7 the control number (the event word's low byte),
// bits 8-9 the radio step, bit 10 the submode's low bit, bits 12-15 the mode.
struct key_code_fields {
    int32_t control, step, submode, mode;
};

constexpr int32_t key_code_pack(uint32_t event, int32_t mode, int32_t submode, int32_t step)
{
    return static_cast<int32_t>((event & 0xFF) | ((static_cast<uint32_t>(step) & 3) << 8) |
                                ((static_cast<uint32_t>(submode) & 1) << 10) |
                                ((static_cast<uint32_t>(mode) & 0xF) << 12));
}

constexpr key_code_fields key_code_unpack(int32_t code)
{
    return {code & 0xFF, (code >> 8) & 3, (code >> 10) & 1, (code >> 12) & 0xF};
}
