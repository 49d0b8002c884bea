/*
 * Tells fast encoder steps from slow ones by comparing each step's frame time and direction with
 * those last stored for its encoder.
 */
#include "core/knob.h"

void knob_forget(knob_timing *k)
{
    for (auto &l : k->last)
        l = knob_step{};
}

void knob_set_frame_time(knob_timing *k, int64_t received_us)
{
    k->frame_time = received_us;
}

int knob_step_is_fast(knob_timing *k, uint32_t event, int32_t interval_ms)
{
    const uint32_t control = event & 0xFF;
    // Controls 56 and 57 share slot 28, as directions 0 and 1.
    knob_step &l = k->last[control >> 1];
    const int32_t dir = static_cast<int32_t>(control & 1);
    const int64_t now = k->frame_time;
    const bool fast = now != KNOB_NO_TIME && l.at != KNOB_NO_TIME && l.dir == dir && now >= l.at &&
                      now - l.at < static_cast<int64_t>(interval_ms) * 1000;
    l.at = now;
    l.dir = dir;
    return fast ? 1 : 0;
}
