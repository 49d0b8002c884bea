// The built module itself, loaded with dlopen into this process, which
// provides the host functions as the simulator does.
#include "sim_env.h"
#include "tavu_version.h"
#include "xphost.h"

#include <dlfcn.h>

using namespace testenv;

namespace {

typedef int (*start_f)(char *, char *, char *);
typedef int (*enable_f)();
typedef void (*void_f)();
typedef void (*message_f)(int, int, void *);

TEST(module, loads_and_runs_a_whole_life_cycle)
{
    sim_folder sim;
    xphost::reset();
    xphost::add_int("sim/cockpit/radios/com1_freq_hz", 11800);
    xphost::add_float_array("sim/aircraft/parts/acf_gear_deploy", 10);
    xphost::add_command("sim/instruments/panel_bright_up");
    sim.write_config("[mode]\nlog = on\n");

    void *h = dlopen(TAVU_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto start = reinterpret_cast<start_f>(dlsym(h, "XPluginStart"));
    auto enable = reinterpret_cast<enable_f>(dlsym(h, "XPluginEnable"));
    auto disable = reinterpret_cast<void_f>(dlsym(h, "XPluginDisable"));
    auto stop = reinterpret_cast<void_f>(dlsym(h, "XPluginStop"));
    auto message = reinterpret_cast<message_f>(dlsym(h, "XPluginReceiveMessage"));
    ASSERT_TRUE(start && enable && disable && stop && message);
    // Nothing of ours beyond the entry points is visible.
    EXPECT_EQ(dlsym(h, "pass_to_sim"), nullptr);
    EXPECT_EQ(dlsym(h, "ini_parse"), nullptr);

    char name[256], sig[256], desc[256];
    ASSERT_EQ(start(name, sig, desc), 1);
    EXPECT_STREQ(name, "QuintrelIO");
    ASSERT_FALSE(xphost::debug_lines().empty());
    EXPECT_EQ(xphost::debug_lines().front(), "QuintrelIO: tavu " TAVU_VERSION " started");
    ASSERT_EQ(enable(), 1);
    message(0, 102, nullptr);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(xphost::run_cycle(0.05f), -1.0f);
    disable();
    stop();
    EXPECT_FALSE(xphost::flight_loop_registered());
    EXPECT_EQ(xphost::foreign_thread_calls(), 0);
    EXPECT_EQ(dlclose(h), 0);
    EXPECT_EQ(sim.log().back(), "Plugin stopped");
}

}  // namespace
