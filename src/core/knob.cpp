#include "core/knob.h"

namespace {

// Control numbers below 256 (the key code's low byte): the two directions of
// an encoder are 2n and 2n + 1 (the radio knob 0 and 1, the autopilot knob
// 56 and 57).
constexpr int ENCODERS = 128;

struct last_step {
    int64_t at;   // receive time, KNOB_NO_TIME: none to follow
    int32_t dir;  // 0 or 1
};

last_step last[ENCODERS] = {};
int64_t frame_time = KNOB_NO_TIME;
bool initialised = false;

}  // namespace

void knob_forget()
{
    for (auto &l : last)
        l = last_step{KNOB_NO_TIME, 0};
    initialised = true;
}

void knob_set_frame_time(int64_t received_us)
{
    frame_time = received_us;
}

int knob_step_is_fast(uint32_t event, int32_t interval_ms)
{
    if (!initialised)
        knob_forget();
    const uint32_t control = event & 0xFF;
    last_step &l = last[control >> 1];
    const int32_t dir = static_cast<int32_t>(control & 1);
    const int64_t now = frame_time;
    const bool fast = now != KNOB_NO_TIME && l.at != KNOB_NO_TIME && l.dir == dir && now >= l.at &&
                      now - l.at < static_cast<int64_t>(interval_ms) * 1000;
    l.at = now;
    l.dir = dir;
    return fast ? 1 : 0;
}
