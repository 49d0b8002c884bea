// The built module itself, loaded with dlopen into this process, which
// provides the host functions as the simulator does.
#include "module_boot.h"
#include "sim_env.h"
#include "tavu_version.h"
#include "xphost.h"

#include <dlfcn.h>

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

}  // namespace
