// The built module itself, loaded with dlopen into this process, which
// provides the host functions as the simulator does.
#include "module_boot.h"
#include "sim_env.h"
#include "tavu_version.h"
#include "xphost.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace testenv;

namespace {

TEST(module, loads_and_runs_a_whole_life_cycle)
{
    sim_folder sim;
    xphost::reset();
    xphost::add_int("sim/cockpit/radios/com1_freq_hz", 11800);
    xphost::add_float_array("sim/aircraft/parts/acf_gear_deploy", 10);
    xphost::add_command("sim/instruments/panel_bright_up");
    sim.write_config("[mode]\nlog = on\n");

    plugin_host::module m;
    module_boot::names n;
    ASSERT_NO_FATAL_FAILURE(module_boot::start(TAVU_MODULE_PATH, &m, &n));
    // Nothing of ours beyond the entry points is visible.
    EXPECT_EQ(dlsym(m.handle, "pass_to_sim"), nullptr);
    EXPECT_EQ(dlsym(m.handle, "ini_parse"), nullptr);

    EXPECT_STREQ(n.name, "QuintrelIO");
    ASSERT_FALSE(xphost::debug_lines().empty());
    EXPECT_EQ(xphost::debug_lines().front(), "QuintrelIO: tavu " TAVU_VERSION " started");
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(xphost::run_cycle(0.05f), -1.0f);
    m.disable();
    m.stop();
    EXPECT_FALSE(xphost::flight_loop_registered());
    EXPECT_EQ(xphost::foreign_thread_calls(), 0);
    EXPECT_TRUE(plugin_host::unload(&m));
    EXPECT_EQ(sim.log().back(), "Plugin stopped");
}

// --- what a press holds, through the built module and a real terminal -----

// The built module on a panel's pseudo-terminal, with the event log and the
// per-key line on and KEYS as its key sections.
struct held : ::testing::Test {
    sim_folder sim;
    pty_panel pty;
    plugin_host::module m;
    bool running = false;

    void boot(const std::string &keys)
    {
        sim.write_config("[mode]\nlog = on\n[debug]\nkeyinfo = on\n[serial]\nport = " + pty.slave_path + "\n" + keys);
        module_boot::start(TAVU_MODULE_PATH, &m);
        running = true;
    }
    void TearDown() override
    {
        if (running)
            shut();
    }
    void shut()
    {
        running = false;
        m.disable();
        m.stop();
        EXPECT_EQ(xphost::foreign_thread_calls(), 0);
        EXPECT_TRUE(plugin_host::unload(&m));
    }
    // One frame, queued once its reply has come, then the cycle that takes it.
    void send(uint32_t word, bool cycle = true)
    {
        pty.send_event(word);
        ASSERT_TRUE(reply_complete(pty.read_reply())) << std::hex << word;
        if (cycle)
            xphost::run_cycle(0.02f);
    }
    static uint32_t selectors(int rb_mode, int ap_mode, int sw_mode)
    {
        return static_cast<uint32_t>(sw_mode) << 16 | 1u << (8 + rb_mode) | 1u << ap_mode;
    }
    static int count(const std::string &cmd, xphost::phase what)
    {
        int n = 0;
        for (auto &e : xphost::command_log())
            n += e.name == cmd && e.what == what;
        return n;
    }
};

std::string hex4(unsigned code)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", code);
    return text;
}

// Every control whose key code takes a mode: pressed in one mode, released
// in another. The release ends what the press began and puts back what it
// set, on the press's records; the records of the new mode are untouched,
// and the release's key line shows the press's code.
TEST_F(held, a_release_after_the_mode_moved_acts_on_what_its_press_acted_on)
{
    const struct {
        unsigned control;
        int new_mode;  // the mode of the control's key code after the change
    } cases[] = {
        {3, 2},                                      // the radio mode
        {8, 3},  {9, 3}, {10, 3}, {13, 3}, {22, 3},  // the switch
        {58, 3},                                     // the autopilot mode
    };
    xphost::reset();
    std::string keys;
    for (auto &c : cases) {
        const std::string n = std::to_string(c.control);
        for (const char *side : {"p", "q"}) {
            const unsigned code = (side[0] == 'p' ? 0u : static_cast<unsigned>(c.new_mode) << 12) | c.control;
            xphost::add_command(std::string("test/") + side + n);
            xphost::add_int(std::string("test/") + side + n, 0);
            keys += "[Key" + hex4(code) + "]\nmode = command\ncommand = test/" + side + n + "\n";
            keys += "[Key" + hex4(code) + "]\nmode = dataref\ndataref = test/" + side + n +
                    "\ntype = int\n0 = " + (side[0] == 'p' ? "10" : "20") + "\n1 = " + (side[0] == 'p' ? "11" : "21") +
                    "\n";
        }
    }
    boot(keys);
    for (auto &c : cases) {
        SCOPED_TRACE(c.control);
        const std::string p = "test/p" + std::to_string(c.control), q = "test/q" + std::to_string(c.control);
        send(selectors(0, 0, 0));
        send(0x80000000u | c.control);
        EXPECT_EQ(xphost::get_int(p), 11);
        send(selectors(c.new_mode, c.new_mode, c.new_mode));
        send(0x40000000u | c.control);
        EXPECT_EQ(count(p, xphost::phase::begin), 1);
        EXPECT_EQ(count(p, xphost::phase::end), 1) << "the press's command stays begun";
        EXPECT_EQ(xphost::get_int(p), 10) << "the press's dataref keeps its press value";
        EXPECT_EQ(count(q, xphost::phase::begin) + count(q, xphost::phase::end), 0);
        EXPECT_EQ(xphost::writes(q), 0) << "a record never pressed was written";
    }
    shut();
    for (auto &c : cases) {
        const unsigned moved = static_cast<unsigned>(c.new_mode) << 12 | c.control;
        EXPECT_EQ(sim.log_count("Key" + hex4(c.control) + ": 0 (mode:0 submode:0 step:0)"), 1) << c.control;
        EXPECT_EQ(sim.log_count("Key" + hex4(moved) + ": 0 (mode:" + std::to_string(c.new_mode) + " submode:0 step:0)"),
                  0)
            << c.control;
    }
}

// Presses without their releases (a lost release frame, a bouncing contact):
// the first begins, the others begin nothing, and the one release ends it,
// also when the flight loop stalls while a thousand presses arrive.
TEST_F(held, presses_of_a_held_control_do_not_stack)
{
    xphost::reset();
    xphost::add_command("test/cmd");
    xphost::add_int("test/int", 0);
    boot("[Key0005]\nmode = command\ncommand = test/cmd\n"
         "[Key0005]\nmode = dataref\ndataref = test/int\ntype = int\n0 = 1\n1 = 2\n");
    for (int i = 0; i < 3; i++)
        send(0x80000005);
    EXPECT_EQ(xphost::get_int("test/int"), 2);
    send(0x40000005);
    EXPECT_EQ(count("test/cmd", xphost::phase::begin), 1);
    EXPECT_EQ(count("test/cmd", xphost::phase::end), 1);
    EXPECT_EQ(xphost::get_int("test/int"), 1);

    xphost::clear_command_log();
    for (int i = 0; i < 1000; i++)
        send(0x80000005, false);  // no cycle runs: the queue fills
    send(0x40000005, false);
    ASSERT_TRUE(wait_for([&] {
        xphost::run_cycle(0.02f);
        return count("test/cmd", xphost::phase::end) > 0;
    })) << "the release never came";
    for (int i = 0; i < 3; i++)
        xphost::run_cycle(0.02f);
    EXPECT_EQ(count("test/cmd", xphost::phase::begin), 1);
    EXPECT_EQ(count("test/cmd", xphost::phase::end), 1);
    EXPECT_EQ(xphost::get_int("test/int"), 1);
}

// A press value the simulator clamps: what the dataref showed after the press
// is what a let-go compares with, at a disable and at the device's loss.
TEST_F(held, a_clamped_press_value_is_put_back)
{
    xphost::reset();
    xphost::add_float("test/float", 0.0f);
    xphost::add_int("test/int", 0);
    xphost::on_write([](const std::string &name) {
        if (name == "test/float" && xphost::get_float("test/float") > 1.0f)
            xphost::set_float("test/float", 1.0f);
        if (name == "test/int" && xphost::get_int("test/int") > 5)
            xphost::set_int("test/int", 5);
    });
    boot("[Key0005]\nmode = dataref\ndataref = test/float\ntype = float\n0 = 0.25\n1 = 1.5\n"
         "[Key0006]\nmode = dataref\ndataref = test/int\ntype = int\n0 = 2\n1 = 7\n");
    send(0x80000005);
    send(0x80000006);
    EXPECT_EQ(xphost::get_float("test/float"), 1.0f);
    EXPECT_EQ(xphost::get_int("test/int"), 5);
    m.disable();
    EXPECT_EQ(xphost::get_float("test/float"), 0.25f) << "after the disable";
    EXPECT_EQ(xphost::get_int("test/int"), 2) << "after the disable";

    ASSERT_EQ(m.enable(), 1);
    send(0x80000005);
    send(0x80000006);
    EXPECT_EQ(xphost::get_float("test/float"), 1.0f);
    pty.close_master();
    ASSERT_TRUE(wait_for([&] {
        xphost::run_cycle(0.02f);
        for (auto &l : xphost::debug_lines())
            if (l.find("the device went away") != std::string::npos)
                return true;
        return false;
    }));
    EXPECT_EQ(xphost::get_float("test/float"), 0.25f) << "after the device's loss";
    EXPECT_EQ(xphost::get_int("test/int"), 2) << "after the device's loss";
}

}  // namespace
