// Gear and flaps lamps through the flight-loop timer, and the LED word under
// two threads.
#include "plugin_fixture.h"

#include "core/leds.h"
#include "core/reply_source.h"
#include "panel/decoder.h"
#include "panel/display.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace testenv;

namespace {

const std::string GEAR = "sim/aircraft/parts/acf_gear_deploy";

struct lamps : plugin_test {
    void SetUp() override
    {
        plugin_test::SetUp();
        start();
    }
    void gear(float a, float b, float c)
    {
        xphost::set_float_at(GEAR, 0, a);
        xphost::set_float_at(GEAR, 1, b);
        xphost::set_float_at(GEAR, 2, c);
    }
    void flaps(float actual, float flap2, float requested)
    {
        xphost::set_float("sim/flightmodel/controls/flaprat", actual);
        xphost::set_float("sim/flightmodel/controls/flap2rat", flap2);
        xphost::set_float("sim/flightmodel/controls/flaprqst", requested);
    }
    // One gear and flaps sample; returns bits 0 to 9.
    uint32_t sample()
    {
        cycles(1, 0.1f);
        return tavu_live_board()->leds & 0x3FF;
    }
};

TEST_F(lamps, gear_down_then_up_then_down)
{
    gear(1, 1, 1);
    EXPECT_EQ(sample(), 0b1111u);  // first sample: down and moving (from 0)
    EXPECT_EQ(sample(), 0b0111u);  // still down: moving clears
    gear(0.6f, 0.5f, 0.4f);
    EXPECT_EQ(sample(), 0b1111u);  // moving, down lamps still lit
    gear(0.6f, 0.5f, 0.4f);
    EXPECT_EQ(sample(), 0b0111u);
    gear(0, 0, 0);
    EXPECT_EQ(sample(), 0b1000u);
    EXPECT_EQ(sample(), 0b0000u);
    gear(0.9995f, 0.5f, 1.001f);  // 999 and 1001 thousandths: lamps unchanged
    EXPECT_EQ(sample(), 0b1000u);
    gear(0.99951f, 0.5004f, 1.0012f);  // changes under a thousandth are no movement
    EXPECT_EQ(sample(), 0b0000u);
    gear(1, 0.5f, 0.5f);
    EXPECT_EQ(sample(), 0b1010u);  // element 0 drives bit 1
    gear(1, 1, 1);
    EXPECT_EQ(sample(), 0b1111u);
}

TEST_F(lamps, flaps_bar_and_its_source)
{
    const struct {
        float actual, flap2, requested;
        uint32_t bar;  // bits 4-8
    } cases[] = {
        {0.5f, 1, 0, 0b00011},      {0.999f, 1, 0, 0b01111}, {1.0f, 1, 0, 0b11111},    {0.1999f, 1, 0, 0},
        {-0.5f, 1, 0, 0},           {3.0f, 1, 0, 0b11111},   {0.9f, 0, 0.2f, 0b00001},  // flap2rat 0: follow the request
        {0.9f, NAN, 0.2f, 0b01111},                                                     // NaN is not 0
    };
    for (auto &c : cases) {
        flaps(c.actual, c.flap2, c.requested);
        EXPECT_EQ((sample() >> 4) & 0x1F, c.bar) << c.actual << " " << c.flap2;
    }
}

TEST_F(lamps, flaps_moving_follows_the_chosen_source)
{
    flaps(0.5f, 1, 0.5f);
    EXPECT_TRUE(sample() & (1u << 9));
    EXPECT_FALSE(sample() & (1u << 9));
    flaps(0.5f, 0, 0.5f);  // the other source with the same value: no movement
    EXPECT_FALSE(sample() & (1u << 9));
    flaps(0.5f, 0, 0.25f);
    EXPECT_TRUE(sample() & (1u << 9));
}

TEST_F(lamps, reader_and_main_thread_never_lose_each_others_bits)
{
    // The reader composes replies (autopilot bits) while the main thread
    // samples gear and flaps (bits 0-9) and polls: each side's bits stay true.
    xphost::set_int("sim/cockpit/autopilot/autopilot_state", 0x4013);
    cycles(1);
    std::atomic<bool> done{false};
    std::atomic<int> replies{0};
    std::thread reader([&] {
        char buf[REPLY_CAPACITY];
        while (!done) {
            reply_compose(tavu_live_board(), buf, sizeof buf);
            replies++;
        }
    });
    while (replies < 2)
        std::this_thread::yield();
    for (int i = 0; i < 3000; i++) {
        gear(1, 1, 1);
        flaps(1, 1, 1);
        cycles(1, 0.1f);
        uint32_t w = tavu_live_board()->leds;
        ASSERT_EQ(w & 0x7FC00u, (1u << 15) | (1u << 16) | (1u << 17) | (1u << 18)) << std::hex << w;
        if (i > 0) {
            ASSERT_EQ(w & 0x1F7u, 0x1F7u) << std::hex << w;
        }
    }
    done = true;
    reader.join();
}

}  // namespace
