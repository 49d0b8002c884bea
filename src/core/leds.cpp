/*
 * Turns gear and flaps samples into lamp bits of an LED word. gear_flaps_lookup has to run first,
 * because gear_flaps_sample reads through the handles it found and hands the values to
 * check_movements. That compares them, in thousandths, with the previous sample kept in the same
 * record, so a moving lamp means a change between two samples. Autopilot lamps come ready computed
 * and are merged into the word by mask.
 */
#include "core/leds.h"

#include "panel/controls.h"
#include "panel/display.h"
#include "support/xplm.h"
#include "support/logger.h"
#include "support/numconv.h"

namespace {

int32_t thousandths(float v)
{
    return trunc_to_int(v * 1000.0f);  // single precision, toward zero
}

// Gear element i drives lamp bit gear_lamp_bit[i].
constexpr int gear_lamp_bit[3] = {LED_GEAR_DOWN + 1, LED_GEAR_DOWN + 0, LED_GEAR_DOWN + 2};

}  // namespace

void led_control(uint32_t *leds, int32_t bit, int32_t on)
{
    // The mask keeps the shift within 0 to 31, as shifting a 32-bit value further is undefined.
    const uint32_t mask = 1u << (bit & 31);
    if (on)
        *leds |= mask;
    else
        *leds &= ~mask;
}

void leds_set_ap_lamps(uint32_t *leds, uint32_t lamp_bits)
{
    *leds = (*leds & ~AP_LAMP_MASK) | (lamp_bits & AP_LAMP_MASK);
}

void gear_flaps_lookup(gear_flaps *g)
{
    g->gear_position = XPLMFindDataRef("sim/aircraft/parts/acf_gear_deploy");
    if (g->gear_position)
        log_write("sim/aircraft/parts/acf_gear_deploy - found");
    g->flaps_position = XPLMFindDataRef("sim/flightmodel/controls/flaprat");
    g->flaps2rat = XPLMFindDataRef("sim/flightmodel/controls/flap2rat");
    g->flaps_requested = XPLMFindDataRef("sim/flightmodel/controls/flaprqst");
    if (g->flaps_position)
        log_write("sim/flightmodel/controls/flaprat - found");
}

void gear_flaps_sample(gear_flaps *g, uint32_t *leds)
{
    // A dataref that was not found leaves its field at the initial zero, which check_movements
    // then uses.
    if (g->gear_position)
        XPLMGetDatavf(g->gear_position, g->gear_actual_positions, 0, 10);
    if (g->flaps_position)
        g->flaps_actual_position = XPLMGetDataf(g->flaps_position);
    if (g->flaps_requested)
        g->flaps_requested_position = XPLMGetDataf(g->flaps_requested);
    if (g->flaps2rat)
        g->flaps_speed = XPLMGetDataf(g->flaps2rat);
    check_movements(g, leds, g->gear_actual_positions, g->flaps_actual_position, g->flaps_speed,
                    g->flaps_requested_position);
}

void check_movements(gear_flaps *gf, uint32_t *leds, const float *gear, float flaps_actual, float flap2rat,
                     float flaps_requested)
{
    int32_t g[3];
    for (int i = 0; i < 3; i++)
        g[i] = thousandths(gear[i]);
    // flap2rat reading exactly 0 means the aircraft reports no actual flaps
    // through it: follow the requested position instead. NaN is not 0.
    const int32_t flaps = thousandths(flap2rat != 0.0f ? flaps_actual : flaps_requested);

    led_control(leds, LED_FLAPS_MOVING, flaps != gf->prev_flaps_position);
    led_control(leds, LED_GEAR_MOVING,
                g[0] != gf->prev_gear_position[0] || g[1] != gf->prev_gear_position[1] ||
                    g[2] != gf->prev_gear_position[2]);
    // Stored only after both moving lamps are decided, since they compare against the old values.
    for (int i = 0; i < 3; i++)
        gf->prev_gear_position[i] = g[i];
    gf->prev_flaps_position = flaps;

    // Between 0 and 1000 a lamp keeps its last state: a leg at 0.5 gives 500 and changes nothing.
    for (int i = 0; i < 3; i++) {
        if (g[i] == 0)
            led_control(leds, gear_lamp_bit[i], 0);
        else if (g[i] == 1000)
            led_control(leds, gear_lamp_bit[i], 1);
    }

    // One segment per full fifth of travel: 0.5 gives 500, so q is 2 and the first two segments
    // light.
    int32_t q = flaps / 200;
    if (q < 0)
        q = 0;
    if (q > FLAPS_SEGMENTS)
        q = FLAPS_SEGMENTS;
    for (int k = 1; k <= FLAPS_SEGMENTS; k++)
        led_control(leds, LED_FLAPS_BAR + k - 1, k <= q);
}
