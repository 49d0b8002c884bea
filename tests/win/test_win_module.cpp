// A module DLL loaded the way the simulator loads it on Windows: LoadLibrary,
// the five entry points by name, and the host functions served from a DLL
// named XPLM_64.dll (our test host), which the module imports.
#include "module_boot.h"
#include "xphost.h"

#include <gtest/gtest.h>

#include <string>
#include <windows.h>

namespace {

TEST(win_module, loads_and_runs_a_whole_life_cycle)
{
    xphost::reset();
    xphost::add_int("sim/cockpit/radios/com1_freq_hz", 11800);
    xphost::add_float_array("sim/aircraft/parts/acf_gear_deploy", 10);
    xphost::add_command("sim/instruments/panel_bright_up");

    plugin_host::module m;
    module_boot::names n;
    ASSERT_NO_FATAL_FAILURE(module_boot::start(TAVU_WIN_MODULE, &m, &n));
    EXPECT_EQ(GetProcAddress(static_cast<HMODULE>(m.handle), "pass_to_sim"), nullptr);

    EXPECT_STREQ(n.name, "QuintrelIO");
    EXPECT_STREQ(n.description, "Quintrel IO board plugin for X-Plane");
    auto items = xphost::menu_items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].text, "Re-register All");
    EXPECT_EQ(items[2].text, "Status window");
    EXPECT_TRUE(xphost::choose_menu_item("Re-register All"));
    // The status window through the DLL: the creation record as the host
    // reads it, the text drawn, no window left after the stop.
    EXPECT_TRUE(xphost::choose_menu_item("Status window"));
    ASSERT_EQ(xphost::windows().size(), 1u);
    EXPECT_EQ(xphost::windows()[0].title, "QuintrelIO status");
    EXPECT_EQ(xphost::windows()[0].struct_size, 88);
    EXPECT_EQ(xphost::menu_check("Status window"), 2);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(xphost::run_cycle(0.05f), -1.0f);
    xphost::draw_windows();
    auto lines = xphost::window_text();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Reload   Clear   Copy to log");
    EXPECT_EQ(lines[1], "Link");
    m.disable();
    m.stop();
    EXPECT_TRUE(xphost::windows().empty());
    EXPECT_FALSE(xphost::flight_loop_registered());
    EXPECT_EQ(xphost::foreign_thread_calls(), 0);
    EXPECT_TRUE(plugin_host::unload(&m));
}

}  // namespace
