// Encoder acceleration: a loop record's fast increment and a command record's
// repeat count, for steps that follow the same encoder's last step the same
// way within the fast interval. The frames carry explicit receive times, so
// nothing here depends on how fast the test runs.
#include "plugin_fixture.h"

#include "config/config.h"
#include "config/key_table.h"
#include "link/frame_queue.h"
#include "panel/decoder.h"

#include <string>
#include <vector>

using namespace testenv;

namespace {

// Altitude 100 ft a detent, 1000 ft a detent when spun: the radio knob's
// up (control 1) and down (control 0) at mode 0, step 0.
const char *ALTITUDE = "[Key0001]\nmode = loop\ndataref = test/alt\ntype = int\nmin = 0\nmax = 50000\n"
                       "increment = 100\nfast_increment = 1000\n"
                       "[Key0000]\nmode = loop\ndataref = test/alt\ntype = int\nmin = 0\nmax = 50000\n"
                       "increment = -100\nfast_increment = -1000\n";

// Event words as the board sends them: the 0x2 digit on top marks an encoder step and the low
// digits give the control, so 0x39 is control 57. One knob has two neighbouring controls, odd for
// up and even for down.
const uint32_t UP = 0x20000001, DOWN = 0x20000000;
const uint32_t AP_UP = 0x20000039;  // the autopilot knob, control 57

struct step {
    uint32_t event;
    double at_ms;  // receive time
};

// Shared by the tests below: boot writes the file and starts the plugin, then spin feeds steps
// whose receive times are t0 plus each step's at_ms. Moving t0 on separates one run of steps from
// the next.
struct knob : plugin_test {
    int64_t t0 = 0;
    // The datarefs and commands are added and the file written before the start, which reads it.
    // The extra sections go in front of the key records.
    void boot(const std::string &keys, const std::string &extra = "")
    {
        xphost::add_int("test/alt", 10000);
        xphost::add_float("test/hdg", 0.0f);
        xphost::add_command("test/cmd");
        xphost::add_command("test/cmd_b");
        sim.write_config("[mode]\nlog = on\n" + extra + keys);
        start();
        cycles(1);
        t0 = pipes_now_us() + 1000000;  // any base: only the differences count
    }
    void queue(const step &s)
    {
        char text[9];
        std::snprintf(text, sizeof text, "%08X", s.event);
        // Milliseconds become whole microseconds, cut off and not rounded up, so a step at 59.999
        // ms stays below 60000 us and tests the inside of the interval.
        ASSERT_EQ(send_to_sim_at(&tavu_live_board()->queue, text, 8, t0 + static_cast<int64_t>(s.at_ms * 1000)), 8);
    }
    // Every step in a cycle of its own, or all of them in one cycle.
    void spin(const std::vector<step> &steps, bool one_cycle_each = true)
    {
        for (auto &s : steps) {
            queue(s);
            if (one_cycle_each)
                cycles(1);
        }
        if (!one_cycle_each)
            cycles(1);
    }
    // Counts only commands issued as a single once; begin and end entries are left out. The log
    // keeps growing until it is cleared, so a test with several parts clears it between them.
    int count_once(const std::string &name)
    {
        int n = 0;
        for (auto &e : xphost::command_log())
            n += e.name == name && e.what == xphost::phase::once;
        return n;
    }
};

TEST_F(knob, fast_steps_take_the_fast_increment_and_the_rest_the_slow_one)
{
    // The first step of a spin has nothing to follow and is slow, so four quick steps up give 100
    // + 3 * 1000. A gap of exactly 60 ms is already slow, and so is a negative gap.
    const struct {
        const char *what;
        std::vector<step> steps;
        int change;
    } cases[] = {
        {"a single step", {{UP, 0}}, 100},
        {"a spin up", {{UP, 0}, {UP, 50}, {UP, 100}, {UP, 110}}, 100 + 3 * 1000},
        {"a spin down", {{DOWN, 0}, {DOWN, 20}, {DOWN, 40}}, -100 - 2 * 1000},
        {"just inside the interval", {{UP, 0}, {UP, 59.999}}, 100 + 1000},
        {"exactly the interval apart", {{UP, 0}, {UP, 60}}, 200},
        {"a pause ends the spin at once", {{UP, 0}, {UP, 10}, {UP, 200}, {UP, 210}}, 100 + 1000 + 100 + 1000},
        {"turning back is slow, then fast the new way",
         {{UP, 0}, {UP, 10}, {UP, 20}, {DOWN, 30}, {DOWN, 40}},
         100 + 1000 + 1000 - 100 - 1000},
        {"every step reversing is always slow", {{UP, 0}, {DOWN, 5}, {UP, 10}, {DOWN, 15}, {UP, 20}}, 100},
        {"the other knob between two steps does not break the spin", {{UP, 0}, {AP_UP, 10}, {UP, 20}}, 100 + 1000},
        {"a receive time before the last one is not fast", {{UP, 100}, {UP, 50}}, 200},
    };
    boot(ALTITUDE);
    // Both ways must give the same value: speed is judged by the receive times, not by how many
    // steps one cycle takes from the queue.
    for (bool each : {true, false}) {
        for (auto &c : cases) {
            xphost::set_int("test/alt", 10000);
            t0 += 10000000;  // ten seconds on: nothing follows the last case
            spin(c.steps, each);
            EXPECT_EQ(xphost::get_int("test/alt"), 10000 + c.change)
                << c.what << (each ? ", a cycle per step" : ", all in one cycle");
        }
    }
}

TEST_F(knob, the_interval_is_the_files_and_zero_means_never_fast)
{
    // The gaps are 15 ms, and only a gap shorter than the interval is fast: 16 gives 100 + 1000 +
    // 1000, while 15 gives 3 * 100. An empty setting falls back to the default of 60.
    const struct {
        const char *setting;
        int change;  // of up at 0, 15, 30 ms
    } cases[] = {
        {"", 2100},
        {"[encoder]\nfast_interval_ms = 10\n", 300},
        {"[encoder]\nfast_interval_ms = 16\n", 2100},
        {"[encoder]\nfast_interval_ms = 0\n", 300},
        {"[encoder]\nfast_interval_ms = 15\n", 300},
    };
    for (auto &c : cases) {
        sim.write_config(std::string("[mode]\nlog = on\n") + c.setting + ALTITUDE);
        // Only the first case starts the plugin; the later ones run in the same session with a
        // fresh configuration record.
        if (started)
            renew_config(tavu_live());  // no interval carried over from the case before
        else
            boot(ALTITUDE, c.setting);
        // The file is loaded here and its datarefs looked up again in every case, since
        // renew_config leaves the later cases without the new file's records.
        ASSERT_EQ(load_config(&tavu_live()->config, CONFIG_DEFAULT_FOLDER), 1);
        reload_datarefs(tavu_live());
        xphost::set_int("test/alt", 10000);
        t0 += 10000000;
        spin({{UP, 0}, {UP, 15}, {UP, 30}});
        EXPECT_EQ(xphost::get_int("test/alt"), 10000 + c.change) << c.setting;
    }
}

TEST_F(knob, a_value_that_is_no_interval_is_told_and_the_default_used)
{
    own_plugin plugin;  // the loader alone, without a start
    // Not a number, below the range, just above it, a number with text after it, and one too large
    // for 32 bits.
    for (const char *v : {"fast", "-5", "10001", "12 ms", "99999999999999"}) {
        SCOPED_TRACE(v);
        sim.write_config(std::string("[mode]\nlog = on\n[encoder]\nfast_interval_ms = ") + v + "\n");
        ASSERT_EQ(load_config(&tavu_live()->config, CONFIG_DEFAULT_FOLDER), 1);
        EXPECT_EQ(config_fast_interval_ms(&tavu_live()->config), 60);
        // The message carries the refused value, so each pass counts its own line and not one from
        // an earlier pass.
        EXPECT_EQ(sim.log_count(std::string("Error! [encoder] fast_interval_ms = ") + v +
                                " is not a number of milliseconds from 0 to 10000: 60 used"),
                  1);
        // Also in the load's problem list, at its line.
        ASSERT_EQ(config_problem_count(&tavu_live()->config), 1);
        EXPECT_NE(std::string(config_problem(&tavu_live()->config, 0))
                      .find(", line 4, [encoder]: Error! [encoder] fast_interval_ms = "),
                  std::string::npos)
            << config_problem(&tavu_live()->config, 0);
    }
    // Blanks around the number are no error.
    sim.write_config("[encoder]\nfast_interval_ms =  25 \n");
    ASSERT_EQ(load_config(&tavu_live()->config, CONFIG_DEFAULT_FOLDER), 1);
    EXPECT_EQ(config_fast_interval_ms(&tavu_live()->config), 25);
}

TEST_F(knob, records_without_the_keys_step_as_always)
{
    // Two records share one key code, and each step runs both: four steps 1 ms apart add 4 * 100
    // and issue the command four times.
    boot("[Key0001]\nmode = loop\ndataref = test/alt\ntype = int\nmin = 0\nmax = 50000\nincrement = 100\n"
         "[Key0001]\nmode = command\ncommand = test/cmd\n");
    spin({{UP, 0}, {UP, 1}, {UP, 2}, {UP, 3}});
    EXPECT_EQ(xphost::get_int("test/alt"), 10400);
    EXPECT_EQ(count_once("test/cmd"), 4);
}

TEST_F(knob, a_float_record_and_the_limits_with_the_fast_increment)
{
    boot("[Key0001]\nmode = loop\ndataref = test/hdg\ntype = float\nmin = 0\nmax = 359\n"
         "increment = 1\nfast_increment = 10.5\n"
         "[Key0000]\nmode = loop\ndataref = test/alt\ntype = int\nmin = 0\nmax = 50000\n"
         "increment = -100\nfast_increment = -1000\n");
    // One slow step and two fast ones: 1 + 10.5 + 10.5 = 22.
    spin({{UP, 0}, {UP, 10}, {UP, 20}});
    EXPECT_FLOAT_EQ(xphost::get_float("test/hdg"), 22.0f);
    // A fast step past a limit lands on the other one, as a slow step does.
    xphost::set_int("test/alt", 1500);
    t0 += 10000000;
    // From 1500 the slow step gives 1400 and the first fast one 400; the next would be -600, below
    // min, so the value becomes max, with no remainder carried over.
    spin({{DOWN, 0}, {DOWN, 10}, {DOWN, 20}});
    EXPECT_EQ(xphost::get_int("test/alt"), 50000);
}

TEST_F(knob, a_command_record_repeats_its_command_on_a_fast_step)
{
    boot("[Key0001]\nmode = command\ncommand = test/cmd\nfast_repeat = 5\n"
         "[Key0000]\nmode = command-toggle\ncommand_0 = test/cmd_b\ncommand_1 = test/cmd\nfast_repeat = 3\n"
         "[Key0004]\nmode = command\ncommand = test/cmd_b\nfast_repeat = 4\n");
    // The third step comes 90 ms after the second, past the default 60 ms, so it issues the
    // command once again.
    spin({{UP, 0}, {UP, 10}, {UP, 100}});
    EXPECT_EQ(count_once("test/cmd"), 1 + 5 + 1);
    xphost::clear_command_log();
    // The first step down is only 10 ms after the last step up, yet slow because the direction
    // changed; the second is fast and repeats three times.
    spin({{DOWN, 110}, {DOWN, 120}});
    EXPECT_EQ(count_once("test/cmd"), 1 + 3);  // an encoder step issues the toggle's second command
    // A button press and its release: begin and end, once each.
    xphost::clear_command_log();
    // The words 0x8... and 0x4... are the press and release of control 4. Its record has
    // fast_repeat = 4, which must not multiply a button's begin or end.
    for (uint32_t w : {0x80000004u, 0x40000004u}) {
        char text[9];
        std::snprintf(text, sizeof text, "%08X", w);
        send_to_sim(&tavu_live_board()->queue, text, 8);
        cycles(1);
    }
    auto log = xphost::command_log();
    int begins = 0, ends = 0, onces = 0;
    for (auto &e : log) {
        if (e.name != "test/cmd_b")
            continue;
        begins += e.what == xphost::phase::begin;
        ends += e.what == xphost::phase::end;
        onces += e.what == xphost::phase::once;
    }
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(onces, 0);
}

TEST_F(knob, a_repeat_count_is_held_to_a_hundred)
{
    boot("[Key0001]\nmode = command\ncommand = test/cmd\nfast_repeat = 100000\n");
    // The limit is applied and told when the file is loaded, before any step arrives.
    EXPECT_EQ(sim.log_count("Error! fast_repeat 100000 is more than 100: 100 used"), 1);
    spin({{UP, 0}, {UP, 10}});
    EXPECT_EQ(count_once("test/cmd"), 1 + 100);
}

TEST_F(knob, a_reload_without_the_keys_takes_them_away)
{
    boot(ALTITUDE);
    sim.write_config("[mode]\nlog = on\n[Key0001]\nmode = loop\ndataref = test/alt\ntype = int\nmin = 0\n"
                     "max = 50000\nincrement = 100\n");
    re_register_all();
    // The steps are 10 ms apart, fast by the default interval, but the reloaded record has no fast
    // increment left, so both add 100.
    spin({{UP, 0}, {UP, 10}});
    EXPECT_EQ(xphost::get_int("test/alt"), 10200);
}

// The example of the configuration guide: the autopilot altitude, 100 ft a
// detent, 1000 ft spun.
TEST_F(knob, the_guides_autopilot_altitude_example)
{
    boot("[Key0039]\nmode = loop\ndataref = sim/cockpit/autopilot/altitude\ntype = float\nmin = 0\nmax = 40000\n"
         "increment = 100\nfast_increment = 1000\n"
         "[Key0038]\nmode = loop\ndataref = sim/cockpit/autopilot/altitude\ntype = float\nmin = 0\nmax = 40000\n"
         "increment = -100\nfast_increment = -1000\n",
         "[encoder]\nfast_interval_ms = 60\n");
    panel_state_set(&tavu_live_board()->panel, 0, 0, 0, 0, 0, 0);  // the autopilot selector on ALT
    xphost::set_float("sim/cockpit/autopilot/altitude", 5000.0f);
    const uint32_t AP_DOWN = 0x20000038;
    // Up: one slow step, then three fast. Down at 70 is slow for the reversal, and at 90 fast. Up
    // at 300 reverses again and is slow, which leaves 7100.
    spin({{AP_UP, 0}, {AP_UP, 20}, {AP_UP, 40}, {AP_UP, 55}, {AP_DOWN, 70}, {AP_DOWN, 90}, {AP_UP, 300}});
    EXPECT_FLOAT_EQ(xphost::get_float("sim/cockpit/autopilot/altitude"), 5000.0f + 100 + 3000 - 100 - 1000 + 100);
}

TEST_F(knob, an_event_without_a_receive_time_is_a_slow_step)
{
    boot(ALTITUDE);
    // These calls go past the queue and so carry no receive time. Though one follows the other at
    // once, both add 100.
    on_input_event(UP);
    on_input_event(UP);
    EXPECT_EQ(xphost::get_int("test/alt"), 10200);
}

}  // namespace
