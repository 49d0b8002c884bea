#include "core/leds.h"

#include "panel/controls.h"
#include "panel/display.h"
#include "support/xplm.h"
#include "support/logger.h"
#include "support/numconv.h"

namespace {

// The LED word. Main thread, as every record here.
uint32_t leds = 0;

// The gear and flaps datarefs, found at the plugin's start. Main thread.
XPLMDataRef gear_position;    // float array
XPLMDataRef flaps_position;   // flaprat
XPLMDataRef flaps2rat;        // flap2rat
XPLMDataRef flaps_requested;  // flaprqst

// The last sample read. Main thread.
float gear_actual_positions[10];
float flaps_actual_position;
float flaps_requested_position;
float flaps_speed;

// The previous sample in thousandths, kept from the plugin's start to its
// stop. Main thread.
int32_t prev_gear_position[3];
int32_t prev_flaps_position;

int32_t thousandths(float v)
{
    return trunc_to_int(v * 1000.0f);  // single precision, toward zero
}

// Gear element i drives lamp bit gear_lamp_bit[i].
constexpr int gear_lamp_bit[3] = {LED_GEAR_DOWN + 1, LED_GEAR_DOWN + 0, LED_GEAR_DOWN + 2};

}  // namespace

void led_control(int32_t bit, int32_t on)
{
    const uint32_t mask = 1u << (bit & 31);
    if (on)
        leds |= mask;
    else
        leds &= ~mask;
}

void leds_set_ap_lamps(uint32_t lamp_bits)
{
    leds = (leds & ~AP_LAMP_MASK) | (lamp_bits & AP_LAMP_MASK);
}

uint32_t get_leds_state()
{
    return leds;
}

void leds_reset()
{
    leds = 0;
    gear_position = flaps_position = flaps2rat = flaps_requested = nullptr;
    for (float &g : gear_actual_positions)
        g = 0.0f;
    flaps_actual_position = flaps_requested_position = flaps_speed = 0.0f;
    for (int32_t &g : prev_gear_position)
        g = 0;
    prev_flaps_position = 0;
}

void gear_flaps_lookup()
{
    gear_position = XPLMFindDataRef("sim/aircraft/parts/acf_gear_deploy");
    if (gear_position)
        log_write("sim/aircraft/parts/acf_gear_deploy - found");
    flaps_position = XPLMFindDataRef("sim/flightmodel/controls/flaprat");
    flaps2rat = XPLMFindDataRef("sim/flightmodel/controls/flap2rat");
    flaps_requested = XPLMFindDataRef("sim/flightmodel/controls/flaprqst");
    if (flaps_position)
        log_write("sim/flightmodel/controls/flaprat - found");
}

void gear_flaps_sample()
{
    if (gear_position)
        XPLMGetDatavf(gear_position, gear_actual_positions, 0, 10);
    if (flaps_position)
        flaps_actual_position = XPLMGetDataf(flaps_position);
    if (flaps_requested)
        flaps_requested_position = XPLMGetDataf(flaps_requested);
    if (flaps2rat)
        flaps_speed = XPLMGetDataf(flaps2rat);
    check_movements(gear_actual_positions, flaps_actual_position, flaps_speed, flaps_requested_position);
}

void check_movements(const float *gear, float flaps_actual, float flap2rat, float flaps_requested)
{
    int32_t g[3];
    for (int i = 0; i < 3; i++)
        g[i] = thousandths(gear[i]);
    // flap2rat reading exactly 0 means the aircraft reports no actual flaps
    // through it: follow the requested position instead. NaN is not 0.
    const int32_t flaps = thousandths(flap2rat != 0.0f ? flaps_actual : flaps_requested);

    led_control(LED_FLAPS_MOVING, flaps != prev_flaps_position);
    led_control(LED_GEAR_MOVING,
                g[0] != prev_gear_position[0] || g[1] != prev_gear_position[1] || g[2] != prev_gear_position[2]);
    for (int i = 0; i < 3; i++)
        prev_gear_position[i] = g[i];
    prev_flaps_position = flaps;

    for (int i = 0; i < 3; i++) {
        if (g[i] == 0)
            led_control(gear_lamp_bit[i], 0);
        else if (g[i] == 1000)
            led_control(gear_lamp_bit[i], 1);
    }

    int32_t q = flaps / 200;
    if (q < 0)
        q = 0;
    if (q > FLAPS_SEGMENTS)
        q = FLAPS_SEGMENTS;
    for (int k = 1; k <= FLAPS_SEGMENTS; k++)
        led_control(LED_FLAPS_BAR + k - 1, k <= q);
}
