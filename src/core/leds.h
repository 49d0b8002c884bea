// The LED word sent to the panel after every frame, and the gear and flaps
// lamps (bits 0 to 9) computed from a sample taken every 0.1 s.
// Bits 0-2 gear down, 3 gear moving, 4-8 flaps bar, 9 flaps moving;
// bits 10-18 are the autopilot lamps; 19-31 are never set.
#pragma once

#include <cstdint>

// Main thread, the word's one writer: set (ON non-zero) or clear one bit.
void led_control(int32_t bit, int32_t on);

// Main thread: bits 10 to 18 become those of LAMP_BITS (ap_lamp_bits of the
// snapshot being published); the other bits stay.
void leds_set_ap_lamps(uint32_t lamp_bits);

// Main thread: the whole word. The reply shows it from the published snapshot.
uint32_t get_leds_state();

// Main thread, at plugin start before the lookup: every bit off, no handle,
// the previous sample 0, as when the module is loaded.
void leds_reset();

// Main thread: look up the gear and flaps datarefs (once, at plugin start).
void gear_flaps_lookup();

// Main thread: read the gear and flaps datarefs and update bits 0 to 9.
void gear_flaps_sample();

// Main thread: the bit logic of one sample. GEAR holds at least 3 values.
void check_movements(const float *gear, float flaps_actual, float flap2rat, float flaps_requested);
