// The LED word sent to the panel after every frame, and the gear and flaps
// lamps (bits 0 to 9) computed from a sample taken every 0.1 s.
// Bits 0-2 gear down, 3 gear moving, 4-8 flaps bar, 9 flaps moving;
// bits 10-18 are the autopilot lamps; 19-31 are never set.
#pragma once

#include "support/xplm.h"

#include <cstdint>

// The gear and flaps datarefs, found at the plugin's start, and the samples
// read from them; the plugin's one record, as every board shows the same
// lamps. Main thread.
struct gear_flaps {
    XPLMDataRef gear_position = nullptr;    // float array
    XPLMDataRef flaps_position = nullptr;   // flaprat
    XPLMDataRef flaps2rat = nullptr;        // flap2rat
    XPLMDataRef flaps_requested = nullptr;  // flaprqst
    // The last sample read.
    float gear_actual_positions[10] = {};
    float flaps_actual_position = 0.0f;
    float flaps_requested_position = 0.0f;
    float flaps_speed = 0.0f;
    // The previous sample in thousandths, kept from the plugin's start to
    // its stop.
    int32_t prev_gear_position[3] = {};
    int32_t prev_flaps_position = 0;
};

// Main thread, the word's one writer: set (ON non-zero) or clear one bit of
// the LED word *LEDS (a board's).
void led_control(uint32_t *leds, int32_t bit, int32_t on);

// Main thread: bits 10 to 18 of *LEDS become those of LAMP_BITS
// (ap_lamp_bits of the snapshot being published); the other bits stay.
void leds_set_ap_lamps(uint32_t *leds, uint32_t lamp_bits);

// Main thread: look up the gear and flaps datarefs (once, at plugin start).
void gear_flaps_lookup(gear_flaps *g);

// Main thread: read the gear and flaps datarefs into G and update bits 0 to
// 9 of *LEDS.
void gear_flaps_sample(gear_flaps *g, uint32_t *leds);

// Main thread: the bit logic of one sample. GEAR holds at least 3 values.
void check_movements(gear_flaps *g, uint32_t *leds, const float *gear, float flaps_actual, float flap2rat,
                     float flaps_requested);
