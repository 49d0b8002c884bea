// Two boards at once on Windows: the real tavu_win.xpl in a simulator-like
// folder, loaded with LoadLibrary against the test host built as XPLM_64.dll,
// as in test_win_e2e.cpp. Each board's line is a pseudo-terminal on the Linux
// side behind a COM port of its own (run_with_pty.py --relay --boards 2): the
// first panel end made is board 1's, the second board 2's, and closing a
// panel's line hangs up that board's alone, as a board pulled out.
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

using namespace testenv;
namespace fs = std::filesystem;

namespace {

const std::string COM1_STBY = "sim/cockpit/radios/com1_stdby_freq_hz";
const std::string NAV1_STBY = "sim/cockpit/radios/nav1_stdby_freq_hz";
constexpr int BOARDS = 2;

// A reply comes at once from a module that reads: the bound only ends a test
// whose module does not, and is wide for a busy machine under wine.
constexpr int REPLY_MS = 5000;

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The example configuration with board 1 on the relay's first COM port, and
// board 2 on the second: its radio knob steps a dataref of its own, and each
// board's button 48 holds a command of its own.
std::string two_board_config(const std::string &one, const std::string &two)
{
    const std::string text = config_on_port(file_text(TAVU_EXAMPLE_CONFIG), one);
    if (text.empty())
        return "";
    return text + "\n[Key0030]\nmode = command\ncommand = sim/test/board1_hold\n" + "[serial2]\nport = " + two + "\n" +
           "[Board2.Key0001]\nmode = loop\ndataref = sim/test/board2\ntype = int\nmin = 0\nmax = 1000\n"
           "increment = 1\n" +
           "[Board2.Key2001]\nmode = loop\ndataref = sim/test/board2\ntype = int\nmin = 0\nmax = 1000\n"
           "increment = 1\n" +
           "[Board2.Key0030]\nmode = command\ncommand = sim/test/board2_hold\n";
}

struct win_boards : ::testing::Test {
    sim_folder sim;
    pty_panel pty[BOARDS];  // board 1's line, then board 2's
    panel::reply_parser parser[BOARDS];
    plugin_host::module m;
    std::string module_path, aircraft;

    void SetUp() override
    {
        const std::string config = two_board_config(pty[0].slave_path, pty[1].slave_path);
        ASSERT_FALSE(config.empty()) << "the example names no port to replace";
        aircraft = plugin_host::lay_out_folder(sim.root, config);
        const fs::path dir = fs::path(sim.root) / "Resources" / "plugins" / "tavu" / "64";
        fs::create_directories(dir);
        fs::copy_file(TAVU_WIN_MODULE, dir / "win.xpl");
        module_path = (dir / "win.xpl").string();
    }

    void TearDown() override
    {
        // A line hung up here is plugged in again for the next case.
        for (auto &p : pty)
            if (port_closed(p.port))
                p.control_line("PLUG");
    }

    void boot()
    {
        module_boot::boot(module_path, aircraft, &m, [] {
            for (int n = 1; n <= BOARDS; n++) {
                xphost::add_int("sim/test/board" + std::to_string(n));
                xphost::add_command("sim/test/board" + std::to_string(n) + "_hold");
            }
        });
        // Each board's reader opened its port (its frames are read from here on).
        ASSERT_TRUE(wait_for([&] { return sim.log_count("Serial started") == BOARDS; }, 10000));
    }

    // Disables, stops and unloads the module: every thread it started ends
    // (a reader for each board and the event log's writer).
    void shutdown()
    {
        // Counted here, not at the start: under wine a system thread may
        // join the process on its way (one comes with a failure's report).
        const int running = threads_of_this_process();
        const auto t0 = std::chrono::steady_clock::now();
        m.disable();
        m.stop();
        EXPECT_TRUE(plugin_host::unload(&m)) << "FreeLibrary failed";
        std::printf("disable, stop and unload took %.0f ms\n", ms_since(t0));
        EXPECT_EQ(xphost::foreign_thread_calls(), 0) << "a host call came from another thread";
        const int after = threads_settled_to(running - (BOARDS + 1));
        std::printf("threads: %d running, %d after\n", running, after);
        EXPECT_EQ(after, running - (BOARDS + 1)) << "a thread outlived the module";
    }

    void cycles(int n)
    {
        for (int i = 0; i < n; i++) {
            plugin_host::advance_aircraft(1.0f / 60);
            xphost::run_cycle(1.0f / 60);
        }
    }

    // Board B's (0-based) next whole reply, its bytes as they came ("" after
    // the bound); no simulator cycle runs meanwhile.
    std::string reply(int b)
    {
        const std::string got = pty[b].read_reply(REPLY_MS);
        bool whole = false;
        for (char c : got)
            whole = parser[b].feed(c);
        if (!whole) {
            ADD_FAILURE() << "board " << b + 1 << " did not answer; it sent " << visible(got);
            return "";
        }
        return got;
    }
    std::string send(int b, const std::string &bytes)
    {
        pty[b].send(bytes);
        return reply(b);
    }
    std::string send(int b, uint32_t word) { return send(b, panel::event_frame(word)); }
    // Board B's reply to an empty frame: what it shows now.
    std::string refresh(int b) { return send(b, "\x02\x03"); }
    // Board B's display after WORD and a few cycles.
    const panel::display &act(int b, uint32_t word)
    {
        send(b, word);
        cycles(3);
        refresh(b);
        cycles(1);
        return parser[b].shown;
    }

    // How often COMMAND began and ended since the log was cleared.
    static std::pair<int, int> phases(const std::string &name)
    {
        int begun = 0, ended = 0;
        for (const auto &c : xphost::command_log()) {
            begun += c.name == name && c.what == xphost::phase::begin;
            ended += c.name == name && c.what == xphost::phase::end;
        }
        return {begun, ended};
    }
    // Event log lines that hold TEXT.
    int lines_with(const std::string &text) const
    {
        int n = 0;
        for (const auto &l : sim.log())
            n += l.find(text) != std::string::npos;
        return n;
    }
};

// Board 1 runs the one-board session and is held to its exact bytes while
// board 2 turns its own knob on its own selectors between board 1's frames.
TEST_F(win_boards, each_board_performs_its_own_records_and_shows_its_own_selectors)
{
    boot();
    // Board 2 on NAV1; no cycle has run, so board 1's first reply is still
    // the one of a module that has read nothing.
    send(1, panel::selector_word({2, 3, 0}));
    const int nav1 = xphost::get_int(NAV1_STBY);
    int board2_steps = 0;
    for (auto &x : e2e_script::session()) {
        EXPECT_EQ(visible(send(0, x.sends)), visible(x.replies)) << visible(x.sends);
        send(1, panel::encoder_word(panel::CTL_RADIO_UP));
        board2_steps++;
        cycles(x.cycles_after);
    }
    cycles(1);
    EXPECT_EQ(xphost::get_int(COM1_STBY), e2e_script::com1_standby_after) << "board 2's knob is not board 1's";
    EXPECT_EQ(xphost::get_int("sim/test/board2"), board2_steps) << "every step of board 2's on its own record";
    EXPECT_EQ(xphost::get_int(NAV1_STBY), nav1) << "board 2's NAV1 knob is not board 1's";
    EXPECT_EQ(e2e_script::flip_phases(), (std::vector<xphost::phase>{xphost::phase::begin, xphost::phase::end}));

    // Each board shows its own selectors; the lamps are the aircraft's, the
    // same on both.
    refresh(1);
    EXPECT_EQ(parser[1].shown.radio[0].substr(0, 4), "NAV1");
    EXPECT_EQ(parser[0].shown.radio[0].substr(0, 4), "COM1");
    EXPECT_EQ(parser[0].shown.leds, parser[1].shown.leds);
    EXPECT_EQ(act(1, panel::selector_word({0, 3, 0})).radio[0].substr(0, 4), "COM1");
    EXPECT_EQ(act(0, panel::selector_word({2, 3, 0})).radio[0].substr(0, 4), "NAV1");

    // A press performs its own board's record only.
    xphost::clear_command_log();
    act(1, panel::press_word(48));
    EXPECT_EQ(phases("sim/test/board2_hold"), std::make_pair(1, 0));
    EXPECT_EQ(phases("sim/test/board1_hold"), std::make_pair(0, 0));
    act(1, panel::release_word(48));
    act(0, panel::press_word(48));
    act(0, panel::release_word(48));
    EXPECT_EQ(phases("sim/test/board1_hold"), std::make_pair(1, 1));
    EXPECT_EQ(phases("sim/test/board2_hold"), std::make_pair(1, 1));
    shutdown();
    EXPECT_EQ(lines_with("Board2.Key2001: "), board2_steps) << "board 2's key lines name it";
    EXPECT_EQ(lines_with("Key0001: "), 1) << "board 1's one step";
}

// Board 2's line hung up while board 1 turns its knob and holds a button:
// board 1 loses no step, keeps its press, and answers with the bytes it
// would have; board 2's loss lets go of board 2's press only.
TEST_F(win_boards, board_two_hung_up_costs_board_one_nothing)
{
    boot();
    for (int b : {0, 1})
        act(b, panel::selector_word({0, 3, 0}));
    act(0, panel::press_word(panel::CTL_STEP));  // board 1's knob now steps by 1
    act(0, panel::release_word(panel::CTL_STEP));
    xphost::clear_command_log();
    for (int b : {0, 1})
        act(b, panel::press_word(48));
    EXPECT_EQ(phases("sim/test/board1_hold"), std::make_pair(1, 0));
    EXPECT_EQ(phases("sim/test/board2_hold"), std::make_pair(1, 0));

    const int com1 = xphost::get_int(COM1_STBY);
    const std::string up = panel::event_frame(panel::encoder_word(panel::CTL_RADIO_UP));
    for (int round = 0; round < 10; round++) {
        for (int b : {0, 1})
            pty[b].send(up);
        for (int b : {0, 1})
            ASSERT_FALSE(reply(b).empty()) << "round " << round;
        cycles(1);
    }
    cycles(2);
    const std::string before = refresh(0);

    pty[1].close_master();
    // Board 1 spins on while board 2's reader finds its line gone.
    for (int round = 0; round < 10; round++) {
        EXPECT_FALSE(send(0, up).empty()) << "round " << round;
        cycles(1);
    }
    const auto t0 = std::chrono::steady_clock::now();
    while (phases("sim/test/board2_hold").second == 0 && ms_since(t0) < REPLY_MS) {
        cycles(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("board 2's press let go %.0f ms after board 1's last step\n", ms_since(t0));
    cycles(2);
    EXPECT_EQ(xphost::get_int(COM1_STBY), com1 + 20) << "every step of board 1 performed";
    EXPECT_EQ(xphost::get_int("sim/test/board2"), 10);
    EXPECT_EQ(phases("sim/test/board2_hold"), std::make_pair(1, 1)) << "board 2 gone: its press let go";
    EXPECT_EQ(phases("sim/test/board1_hold"), std::make_pair(1, 0)) << "board 1 still holds its button";

    // Back where it was before board 2's loss: the same bytes.
    for (int round = 0; round < 10; round++) {
        send(0, panel::encoder_word(panel::CTL_RADIO_DOWN));
        cycles(1);
    }
    cycles(2);
    EXPECT_EQ(visible(refresh(0)), visible(before));
    act(0, panel::release_word(48));
    EXPECT_EQ(phases("sim/test/board1_hold"), std::make_pair(1, 1));
    shutdown();
    EXPECT_EQ(lines_with("board 2: serial port " + pty[1].slave_path + ": the device went away"), 1);
    EXPECT_EQ(lines_with("serial port " + pty[0].slave_path + ": the device went away"), 0);
}

}  // namespace
