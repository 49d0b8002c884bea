// End to end on Windows: the real tavu_win.xpl, copied into a simulator-like
// folder as Resources/plugins/tavu/64/win.xpl, loaded with LoadLibrary by a
// program whose host functions come from our test host built as
// XPLM_64.dll. The panel is the Linux side of a pseudo-terminal that wine
// shows the module as a COM port (run_with_pty.py --relay); the session and
// its bytes are the ones the Linux module's end-to-end test is held to.
#include "e2e_script.h"
#include "module_boot.h"
#include "panel_proto.h"
#include "plugin_host.h"
#include "sim_env.h"
#include "xphost.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <windows.h>
#include <tlhelp32.h>

using namespace testenv;
namespace fs = std::filesystem;

namespace {

struct win_e2e : ::testing::Test {
    sim_folder sim;
    pty_panel pty;
    plugin_host::module m;
    std::string module_path, aircraft;

    void SetUp() override
    {
        const std::string config = config_on_port(file_text(TAVU_EXAMPLE_CONFIG), pty.slave_path);
        ASSERT_FALSE(config.empty()) << "the example names no port to replace";
        aircraft = plugin_host::lay_out_folder(sim.root, config);
        const fs::path dir = fs::path(sim.root) / "Resources" / "plugins" / "tavu" / "64";
        fs::create_directories(dir);
        fs::copy_file(TAVU_WIN_MODULE, dir / "win.xpl");
        module_path = (dir / "win.xpl").string();
    }

    void boot() { module_boot::boot(module_path, aircraft, &m); }

    // Disables and stops the module; returns how long XPluginStop took.
    double shutdown()
    {
        m.disable();
        auto t0 = std::chrono::steady_clock::now();
        m.stop();
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_TRUE(plugin_host::unload(&m)) << "FreeLibrary failed";
        return took;
    }

    void cycles(int n)
    {
        for (int i = 0; i < n; i++) {
            plugin_host::advance_aircraft(1.0f / 60);
            xphost::run_cycle(1.0f / 60);
        }
    }
};

TEST_F(win_e2e, the_real_module_answers_as_the_linux_one_and_unloads_clean)
{
    // Under wine one worker thread of the system's appears with the first
    // load and stays (the second load reuses it, nothing accumulates): the
    // count is held to what it was while the module ran, less its two
    // threads (the serial reader and the event log's writer), and to the
    // same figure after every load.
    const int before = threads_of_this_process();
    int after_first = -1;
    for (int load = 1; load <= 2; load++) {
        SCOPED_TRACE("load " + std::to_string(load));
        boot();
        ASSERT_TRUE(wait_for([&] { return sim.log_count("Serial started") == 1; }));
        const int running = threads_of_this_process();
        xphost::clear_command_log();
        int frames = 0;
        for (auto &x : e2e_script::session()) {
            pty.send(x.sends);
            const std::string got = pty.read_reply();
            EXPECT_EQ(visible(got), visible(x.replies)) << visible(x.sends);
            if (load == 1 && frames++ < 3)
                std::printf("reply %d: %s\n", frames, visible(got).c_str());
            cycles(x.cycles_after);
        }
        EXPECT_EQ(xphost::get_int("sim/cockpit/radios/com1_stdby_freq_hz"), e2e_script::com1_standby_after);
        EXPECT_EQ(e2e_script::flip_phases(), (std::vector<xphost::phase>{xphost::phase::begin, xphost::phase::end}));

        const double stop_s = shutdown();
        std::printf("load %d: XPluginStop took %.2f s\n", load, stop_s);
        // 1.5 s of pauses by design; a stop held by the reader never ends, and
        // the bound is wide so that a busy machine under wine never reaches it.
        EXPECT_LT(stop_s, 10.0);
        EXPECT_EQ(xphost::foreign_thread_calls(), 0) << "a host call came from another thread";
        const int after = threads_of_this_process();
        std::printf("load %d: threads %d before, %d running, %d after\n", load, before, running, after);
        EXPECT_EQ(after, running - 2) << "a thread outlived the module";
        if (load == 1)
            after_first = after;
        EXPECT_EQ(after, after_first);
        EXPECT_EQ(GetModuleHandleA(module_path.c_str()), nullptr) << "the module is still loaded";
    }
}

}  // namespace
