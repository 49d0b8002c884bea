// A module DLL loaded the way the simulator loads it on Windows: LoadLibrary,
// the five entry points by name, and the host functions served from a DLL
// named XPLM_64.dll (our test host), which the module imports.
#include <gtest/gtest.h>

#include "xphost.h"

#include <string>
#include <windows.h>

namespace {

typedef int (*start_f)(char *, char *, char *);
typedef int (*enable_f)();
typedef void (*void_f)();
typedef void (*message_f)(int, int, void *);

// FARPROC to a typed entry point, through void (*)() as the compiler wants.
template <typename F>
F entry(HMODULE h, const char *name)
{
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(h, name)));
}

TEST(win_module, loads_and_runs_a_whole_life_cycle)
{
    xphost::reset();
    xphost::add_int("sim/cockpit/radios/com1_freq_hz", 11800);
    xphost::add_float_array("sim/aircraft/parts/acf_gear_deploy", 10);
    xphost::add_command("sim/instruments/panel_bright_up");

    HMODULE h = LoadLibraryA(TAVU_WIN_MODULE);
    ASSERT_NE(h, nullptr) << "LoadLibrary failed: " << GetLastError();
    auto start = entry<start_f>(h, "XPluginStart");
    auto enable = entry<enable_f>(h, "XPluginEnable");
    auto disable = entry<void_f>(h, "XPluginDisable");
    auto stop = entry<void_f>(h, "XPluginStop");
    auto message = entry<message_f>(h, "XPluginReceiveMessage");
    ASSERT_TRUE(start && enable && disable && stop && message);
    EXPECT_EQ(GetProcAddress(h, "pass_to_sim"), nullptr);

    char name[256], sig[256], desc[256];
    ASSERT_EQ(start(name, sig, desc), 1);
    EXPECT_STREQ(name, "QuintrelIO");
    EXPECT_STREQ(desc, "Quintrel IO board plugin for X-Plane");
    auto items = xphost::menu_items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].text, "Re-register All");
    ASSERT_EQ(enable(), 1);
    message(0, 102, nullptr);
    EXPECT_TRUE(xphost::choose_menu_item("Re-register All"));
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(xphost::run_cycle(0.05f), -1.0f);
    disable();
    stop();
    EXPECT_FALSE(xphost::flight_loop_registered());
    EXPECT_EQ(xphost::foreign_thread_calls(), 0);
    EXPECT_TRUE(FreeLibrary(h));
}

}  // namespace
