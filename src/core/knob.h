// Encoder acceleration: which encoder steps are fast. A step is fast when the
// same encoder's previous step went the same way less than the fast interval
// before it, both times being when the reader received the frames (so the
// simulator's frame rate does not change what a spin does). The first step
// after a change of direction, after a pause of the interval or longer, or
// of unknown time is never fast. Main thread only.
#pragma once

#include <cstdint>

#define KNOB_NO_TIME INT64_MIN

// Control numbers below 256 (the key code's low byte): the two directions of
// an encoder are 2n and 2n + 1 (the radio knob 0 and 1, the autopilot knob
// 56 and 57).
#define KNOB_ENCODERS 128

struct knob_step {
    int64_t at = KNOB_NO_TIME;  // receive time, KNOB_NO_TIME: none to follow
    int32_t dir = 0;            // 0 or 1
};

// One board's knob timing: each encoder's last step, and the receive time of
// the frame being decoded now. Main thread.
struct knob_timing {
    knob_step last[KNOB_ENCODERS];
    int64_t frame_time = KNOB_NO_TIME;
};

// The receive time (pipes_now_us) of the frame being decoded now, or
// KNOB_NO_TIME when the event did not come with one.
void knob_set_frame_time(knob_timing *k, int64_t received_us);

// Records one step of the encoder event EVENT (class 2; its control number's
// lowest bit is the direction, the others name the encoder) at the frame time
// set last; returns 1 when it is fast with an interval of INTERVAL_MS.
int knob_step_is_fast(knob_timing *k, uint32_t event, int32_t interval_ms);

// Forgets every encoder's last step.
void knob_forget(knob_timing *k);
