// Everything one reply to the panel shows, as one plain value: the main
// thread fills it from its modules and publishes it after every flight-loop
// cycle and every event it performs; the reader thread composes each reply
// from the one it loads (panel/display.h), reading nothing else.
#pragma once

#include "config/key_grammar.h"
#include "panel/decoder.h"

#include <cstdint>
#include <type_traits>

// Data ids of the display tables that the reply shows (the rows of the
// 8.33 kHz table are 50 to 53).
enum {
    ID_COM1 = 0,
    ID_COM1_STBY = 1,
    ID_COM2 = 2,
    ID_COM2_STBY = 3,
    ID_NAV1 = 4,
    ID_NAV1_STBY = 5,
    ID_NAV2 = 6,
    ID_NAV2_STBY = 7,
    ID_ADF1 = 8,
    ID_ADF2 = 9,
    ID_DME_FREQ = 10,
    ID_XPDR = 12,
    ID_BARO = 13,
    ID_NAV1_CRS = 14,
    ID_NAV2_CRS = 15,
    ID_NAV1_DME = 20,
    ID_NAV2_DME = 21,
    ID_DME_DIST = 22,
    ID_AP_ALT = 27,
    ID_AP_VS = 28,
    ID_AP_IAS = 29,
    ID_AP_HDG = 30,
    ID_AP_MODE = 31,
    ID_AP_STATE = 32,
    ID_BACKCOURSE = 33,
    ID_HSI_SOURCE = 36,
    ID_COM1_833 = 50,
    ID_COM1_STBY_833 = 51,
    ID_COM2_833 = 52,
    ID_COM2_STBY_833 = 53,
    REPLY_IDS = 54,  // ids 0 to 53 are kept; the tables have no higher one
};

struct reply_snapshot {
    // The cached value of each display row by data id: the int rows' in
    // ival, the float rows' in fval; 0 where no resolved row has the id.
    int32_t ival[REPLY_IDS];
    float fval[REPLY_IDS];
    int32_t com_833;                       // 1: the COM lines show the 8.33 kHz rows
    int32_t powered;                       // 0: the avionics are off, the panel shows nothing
    panel_state panel;                     // the panel's mode state
    int32_t custom;                        // 1: the autopilot lines and lamps follow the polled datarefs
    int32_t custom_value[KEY_POLL_SLOTS];  // the polled values by slot
    uint32_t custom_lamps;                 // bit k: slot k's lamp is lit
    uint32_t leds;                         // the LED word: the gear and flaps bits
};

// Published word by word: no padding, nothing but 32-bit values.
static_assert(std::is_trivially_copyable_v<reply_snapshot> && sizeof(reply_snapshot) % 4 == 0,
              "a snapshot is copied as 32-bit words");
