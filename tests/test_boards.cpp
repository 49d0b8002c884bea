// Several boards at once, end to end: the built module loaded by the host
// program's library, one real pseudo-terminal per board, the example
// configuration for board 1 and records of their own for the others.
#include "fd_drain.h"
#include "module_boot.h"
#include "panel_proto.h"
#include "plugin_host.h"
#include "sim_env.h"
#include "xphost.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

using namespace testenv;

namespace {

// Event log lines that hold TEXT.
int lines_with(const sim_folder &sim, const std::string &text)
{
    int n = 0;
    for (const auto &l : sim.log())
        n += l.find(text) != std::string::npos;
    return n;
}

const std::string COM1_STBY = "sim/cockpit/radios/com1_stdby_freq_hz";

// Board N's records beside board 1's: its radio knob steps its own dataref,
// button 48 holds a command of its own.
std::string board_records(int n)
{
    const std::string b = "Board" + std::to_string(n) + ".";
    const std::string d = "sim/test/board" + std::to_string(n);
    return "[" + b + "Key0001]\nmode = loop\ndataref = " + d + "\ntype = int\nmin = 0\nmax = 1000\nincrement = 1\n" +
           "[" + b + "Key0030]\nmode = command\ncommand = " + d + "_hold\n";
}

struct boards : ::testing::Test {
    sim_folder sim;
    std::vector<std::unique_ptr<pty_panel>> pty;
    std::vector<panel::reply_parser> parser;
    plugin_host::module m;

    void make_ptys(int n)
    {
        while (static_cast<int>(pty.size()) < n) {
            pty.push_back(std::make_unique<pty_panel>());
            parser.emplace_back();
        }
    }
    // N boards, each on a terminal of its own; EXTRA after the ports.
    void boot(int n, const std::string &extra = "")
    {
        make_ptys(n);
        std::string text = file_text(TAVU_EXAMPLE_CONFIG) + "\n";
        for (int i = 0; i < n; i++) {
            text += i == 0 ? "[serial]\n" : "[serial" + std::to_string(i + 1) + "]\n";
            text += "port = " + pty[i]->slave_path + "\n";
            if (i > 0)
                text += board_records(i + 1);
        }
        text += "[Key0030]\nmode = command\ncommand = sim/test/board1_hold\n" + extra;
        const std::string acf = plugin_host::lay_out_folder(sim.root, text);
        module_boot::boot(TAVU_MODULE_PATH, acf, &m, [n] {
            for (int i = 1; i <= n; i++) {
                xphost::add_int("sim/test/board" + std::to_string(i));
                xphost::add_command("sim/test/board" + std::to_string(i) + "_hold");
            }
        });
    }
    void shutdown()
    {
        m.disable();
        m.stop();
        EXPECT_TRUE(plugin_host::unload(&m));
        EXPECT_EQ(xphost::foreign_thread_calls(), 0);
    }
    // Reads board B's terminal until one whole reply arrived (false after
    // two seconds); no simulator cycle runs meanwhile.
    bool wait_reply(int b)
    {
        auto whole = [&](const char *c, size_t) { return parser[b].feed(*c) ? -1 : 2000; };
        return fd_drain::drain(pty[b]->master, 2000, whole, 1) == fd_drain::end::stopped;
    }
    void send(int b, uint32_t word)
    {
        pty[b]->send(panel::event_frame(word));
        EXPECT_TRUE(wait_reply(b)) << "board " << b + 1;
    }
    // Board B's display after WORD and a few cycles, as the reply to an
    // empty frame shows it.
    const panel::display &act(int b, uint32_t word)
    {
        send(b, word);
        cycles(3);
        pty[b]->send("\x02\x03");
        EXPECT_TRUE(wait_reply(b)) << "board " << b + 1;
        cycles(1);
        return parser[b].shown;
    }
    // Board B's display as the reply to an empty frame shows it now.
    const panel::display &refresh(int b)
    {
        pty[b]->send("\x02\x03");
        EXPECT_TRUE(wait_reply(b)) << "board " << b + 1;
        cycles(1);
        return parser[b].shown;
    }
    void cycles(int n)
    {
        for (int i = 0; i < n; i++) {
            plugin_host::advance_aircraft(1.0f / 60);
            xphost::run_cycle(1.0f / 60);
        }
    }
    // How often COMMAND began and ended since the log was cleared.
    static std::pair<int, int> phases(const std::string &command)
    {
        int begun = 0, ended = 0;
        for (const auto &c : xphost::command_log()) {
            if (c.name != command)
                continue;
            begun += c.what == xphost::phase::begin;
            ended += c.what == xphost::phase::end;
        }
        return {begun, ended};
    }
};

TEST_F(boards, each_board_performs_its_own_records_and_shows_its_own_selectors)
{
    boot(2);
    for (int b : {0, 1})
        act(b, panel::selector_word({0, 3, 0}));
    const int com1 = xphost::get_int(COM1_STBY);
    act(1, panel::encoder_word(panel::CTL_RADIO_UP));
    EXPECT_EQ(xphost::get_int("sim/test/board2"), 1);
    EXPECT_EQ(xphost::get_int(COM1_STBY), com1) << "board 1's record is not board 2's";
    act(0, panel::encoder_word(panel::CTL_RADIO_UP));
    EXPECT_EQ(xphost::get_int(COM1_STBY), com1 + 100);
    EXPECT_EQ(xphost::get_int("sim/test/board2"), 1);

    // Board 2 turns to NAV1; board 1 still shows COM1. The lamps are the
    // aircraft's, the same on both.
    const panel::display &two = act(1, panel::selector_word({2, 3, 0}));
    EXPECT_EQ(two.radio[0].substr(0, 4), "NAV1");
    const panel::display &one = act(0, panel::selector_word({0, 3, 0}));
    EXPECT_EQ(one.radio[0].substr(0, 4), "COM1");
    EXPECT_EQ(parser[0].shown.leds, parser[1].shown.leds);
    shutdown();
    EXPECT_GE(lines_with(sim, "Board2.Key0001: -1 ("), 1) << "the key line names board 2";
    EXPECT_EQ(lines_with(sim, "Key0001: -1 (") - lines_with(sim, "Board2.Key0001: -1 ("), 1) << "board 1's once";
}

// A board pulled ends what its own presses began, and only that: the other
// board's press stays held, and it keeps being answered.
TEST_F(boards, a_pulled_board_lets_go_of_its_own_presses_only)
{
    boot(2);
    for (int b : {0, 1})
        act(b, panel::selector_word({0, 3, 0}));
    xphost::clear_command_log();
    act(0, panel::press_word(48));
    act(1, panel::press_word(48));
    EXPECT_EQ(phases("sim/test/board1_hold"), std::make_pair(1, 0));
    EXPECT_EQ(phases("sim/test/board2_hold"), std::make_pair(1, 0));

    pty[0]->close_master();
    for (int i = 0; i < 200 && phases("sim/test/board1_hold").second == 0; i++) {
        cycles(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(phases("sim/test/board1_hold"), std::make_pair(1, 1)) << "board 1 gone: its press let go";
    EXPECT_EQ(phases("sim/test/board2_hold"), std::make_pair(1, 0)) << "board 2 still holds its button";
    act(1, panel::release_word(48));
    EXPECT_EQ(phases("sim/test/board2_hold"), std::make_pair(1, 1));
    shutdown();
}

// Four boards: frames sent to all at once are all answered; board 2 pulled
// and board 4 sending garbage while board 1 spins its knob change nothing of
// board 1's or board 3's steps.
TEST_F(boards, four_boards_answer_at_once_and_a_pulled_or_babbling_board_costs_the_others_nothing)
{
    boot(4);
    for (int b = 0; b < 4; b++)
        act(b, panel::selector_word({0, 3, 0}));
    act(0, panel::press_word(panel::CTL_STEP));  // board 1's knob now steps by 1
    act(0, panel::release_word(panel::CTL_STEP));
    const int com1 = xphost::get_int(COM1_STBY);
    // From round 10 on, board 2 is pulled and board 4 sends garbage: bytes
    // without a frame, a frame too long, a word that is no hexadecimal.
    const std::string step = panel::event_frame(panel::encoder_word(panel::CTL_RADIO_UP));
    const std::string garbage = std::string(300, 'Z') + "\x02" + std::string(250, '7') + "\x03\x02ZZZZ\x03";
    auto steps = [](int b, int round) { return b == 0 || b == 2 || round < 10; };
    for (int round = 0; round < 20; round++) {
        for (int b = 0; b < 4; b++) {
            if (steps(b, round))
                pty[b]->send(step);
            else if (b == 3)
                pty[b]->send(garbage);
        }
        for (int b = 0; b < 4; b++) {
            if (steps(b, round)) {
                ASSERT_TRUE(wait_reply(b)) << "board " << b + 1 << " round " << round;
            }
        }
        if (round == 9)
            pty[1]->close_master();
        cycles(1);
    }
    cycles(2);
    EXPECT_EQ(xphost::get_int(COM1_STBY), com1 + 20) << "every step of board 1 performed";
    EXPECT_EQ(xphost::get_int("sim/test/board2"), 10);
    EXPECT_EQ(xphost::get_int("sim/test/board3"), 20);
    EXPECT_EQ(xphost::get_int("sim/test/board4"), 10);
    shutdown();
    EXPECT_GE(lines_with(sim, "board 2: "), 1) << "board 2's link lines are named";
}

// The reload key may be a code of any board; a port named for two boards
// is opened for the first only, and told at its line.
TEST_F(boards, the_reload_key_of_board_two_and_a_port_named_twice)
{
    make_ptys(2);
    boot(2, "[operation]\nreload_key = Board2.0031\n[serial3]\nport = " + pty[0]->slave_path + "\n");
    for (int b : {0, 1})
        act(b, panel::selector_word({0, 3, 0}));
    act(0, panel::press_word(49));
    act(0, panel::release_word(49));
    EXPECT_EQ(lines_with(sim, "Reload key 0031 has been pressed"), 0) << "board 1's 0031 is not the reload key";
    act(1, panel::press_word(49));
    act(1, panel::release_word(49));
    // Board 1's frames still answered: board 3 did not take its port.
    EXPECT_EQ(act(0, panel::selector_word({1, 3, 0})).radio[0].substr(0, 4), "COM2");
    shutdown();
    EXPECT_EQ(sim.log_count("Reload key 0031 has been pressed. Going to reload config)"), 1);
    EXPECT_GE(lines_with(sim, "is named for board 1 and board 3: board 3's port is not opened"), 1);
}

// The custom indication's slots are shared: a slot polled by a record of
// board 2 lights its lamp on board 1's panel too.
TEST_F(boards, the_custom_indications_slots_show_on_every_board)
{
    boot(2, "[operation]\nindication = CUSTOM_INDICATION\n"
            "[Board2.IND0]\nmode = datarefPoll\ndataref = sim/test/board2\ntype = int\n");
    for (int b : {0, 1})
        act(b, panel::selector_word({0, 3, 0}));
    const uint32_t dark[] = {refresh(0).leds, refresh(1).leds};
    xphost::set_int("sim/test/board2", 1);
    cycles(2);
    const uint32_t lit[] = {refresh(0).leds, refresh(1).leds};
    EXPECT_NE(lit[0], dark[0]) << "board 1 shows slot 0";
    EXPECT_EQ(lit[0], lit[1]);
    EXPECT_EQ(dark[0], dark[1]);
    shutdown();
}

}  // namespace
