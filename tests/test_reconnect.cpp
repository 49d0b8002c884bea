// Reconnecting to the panel, over real pseudo-terminals. On Linux the
// configuration names a link in the simulator folder, as a user names a USB
// adapter: pulling the device out closes its pseudo-terminal, plugging one in
// points the link at a new one. Under wine the port is a COM port that
// tests/win/run_with_pty.py --relay maps to a pseudo-terminal, and the script
// pulls and plugs it on command. Every change of the link is told in the
// simulator's log by the flight loop.
#include "plugin_fixture.h"

#include "core/status_text.h"
#include "link/serial.h"
#include "panel/decoder.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#ifndef _WIN32
#include <poll.h>
#include <unistd.h>
#endif

using namespace testenv;
namespace fs = std::filesystem;

namespace {

bool is_reply(const std::string &s)
{
    return s.size() >= 12 && s.compare(s.size() - 12, 3,
                                       "\x02"
                                       "20") == 0;
}

const std::string OPEN_FAILED = " could not be opened: ";

// The reason is the system's own text: on Linux checked word for word; on
// Windows (whose texts wine words its own way) only that there is one.
#ifdef _WIN32
const std::string NO_FILE = "*";
std::string reason_shown(const std::string &line)
{
    size_t at = line.find(OPEN_FAILED);
    if (at == std::string::npos || line.size() == at + OPEN_FAILED.size())
        return line;
    return line.substr(0, at + OPEN_FAILED.size()) + "*";
}
#else
const std::string NO_FILE = "No such file or directory";
const std::string NOT_A_TTY = "Inappropriate ioctl for device";
std::string reason_shown(const std::string &line)
{
    return line;
}
#endif

// The simulator's log, each reason as reason_shown gives it.
std::vector<std::string> simulator_log()
{
    std::vector<std::string> out;
    for (auto &l : xphost::debug_lines())
        out.push_back(reason_shown(l));
    return out;
}

// The configured port and the device plugged into it.
struct socket_for_panel {
#ifdef _WIN32
    // The relay's COM port: plugged in from the start; the script pulls it
    // (hangs up and removes the COM port) and plugs a new pseudo-terminal in
    // under the same name.
    pty_panel device;
    std::string port = device.slave_path;
    bool plugged = true;
    void plug()
    {
        if (!plugged)
            device.control_line("PLUG");
        plugged = true;
    }
    void pull()
    {
        if (plugged)
            device.control_line("UNPLUG");
        plugged = false;
    }
    pty_panel &panel()
    {
        return device;
    }
#else
    // A link in the simulator folder: nothing behind it until plugged.
    std::unique_ptr<pty_panel> device;
    std::string port;
    explicit socket_for_panel(const std::string &folder)
        : port(folder + "/ttyPANEL")
    { }
    void plug()
    {
        device = std::make_unique<pty_panel>();
        const std::string fresh = port + ".new";
        fs::create_symlink(device->slave_path, fresh);
        fs::rename(fresh, port);
    }
    void pull()
    {
        device.reset();
    }
    pty_panel &panel()
    {
        return *device;
    }
#endif
};

struct reconnect_test : plugin_test {
    std::unique_ptr<socket_for_panel> socket;
    std::string link;  // the configured port
    int threads_before = 0;

    void SetUp() override
    {
        plugin_test::SetUp();
#ifdef _WIN32
        socket = std::make_unique<socket_for_panel>();
        socket->pull();  // every case starts with nothing plugged in
#else
        socket = std::make_unique<socket_for_panel>(sim.root);
#endif
        link = socket->port;
        // A sanitizer starts a thread of its own beside the first thread
        // created: let that happen before counting.
        std::thread([] {}).join();
        threads_before = threads_of_this_process();
    }

    void start_on(const std::string &port, bool reconnect = true)
    {
        sim.write_config("[mode]\nlog = on\n[serial]\nport = " + port + "\n" + (reconnect ? "reconnect = on\n" : ""));
        start();
    }

    // Runs the flight loop until PRED holds.
    bool cycling_until(const std::function<bool()> &pred, int timeout_ms = 20000)
    {
        return wait_for(
            [&] {
                cycles(1);
                return pred();
            },
            timeout_ms);
    }

    // Runs the flight loop for MS milliseconds.
    void cycling_for(int ms)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            cycles(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    int started_count() const
    {
        return sim.log_count("Serial started");
    }

    std::string told(const std::string &text) const
    {
        return "QuintrelIO: serial port " + link + text;
    }

    // Runs the flight loop until the opening is told (the port is set a
    // moment before the opening is recorded).
    bool cycling_until_opened()
    {
        return cycling_until([&] {
            const std::vector<std::string> lines = xphost::debug_lines();
            return std::find(lines.begin(), lines.end(), told(" opened")) != lines.end();
        });
    }

    // The panel sends WORD's frame and reads the reply to it.
    void send_word(const char *word)
    {
        socket->panel().send(frame(word));
        EXPECT_TRUE(is_reply(socket->panel().read_reply())) << word;
    }

    // The stop, which must end the reader and leave no thread. It pauses
    // 1.5 s by design; a stop that waits on the reader's line or its pause
    // between attempts takes far longer than the bound, which is wide so
    // that a busy machine (or a sanitizer) never reaches it.
    void stop_in_time(const char *moment)
    {
        const port_handle port = tavu_link()->port.load();
        auto t0 = std::chrono::steady_clock::now();
        stop();
        auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_LT(took, std::chrono::seconds(10)) << moment;
        EXPECT_LE(threads_settled_to(threads_before), threads_before) << "a thread outlived the stop: " << moment;
        EXPECT_EQ(tavu_link(), nullptr) << "the board's record outlived the stop: " << moment;
        EXPECT_TRUE(port_closed(port)) << moment;
    }
};

TEST_F(reconnect_test, a_port_missing_at_start_opens_when_it_appears_each_cause_told_once)
{
    start_on(link);
    ASSERT_TRUE(cycling_until([&] { return xphost::debug_lines().size() == 1; }));
    cycling_for(2200);  // two more attempts, the same cause
    std::vector<std::string> expected = {told(OPEN_FAILED + NO_FILE)};
#ifndef _WIN32
    sim.write("ttyPANEL", "not a terminal");
    ASSERT_TRUE(cycling_until([&] { return xphost::debug_lines().size() == 2; }));
    cycling_for(1200);
    expected.push_back(told(OPEN_FAILED + NOT_A_TTY));
#endif
    socket->plug();
    ASSERT_TRUE(cycling_until([&] { return started_count() == 1; }));
    socket->panel().send(frame("00000202"));
    EXPECT_TRUE(is_reply(socket->panel().read_reply()));
    cycling_for(50);

    expected.push_back(told(" opened"));
    EXPECT_EQ(simulator_log(), expected);
    // The event log has the same messages, without the plugin's name.
    for (auto &line : xphost::debug_lines())
        EXPECT_EQ(sim.log_count(line.substr(12)), 1) << line;
    EXPECT_EQ(get_rb_mode(&tavu_live_board()->panel), 1);
    stop_in_time("reading");
}

TEST_F(reconnect_test, a_pulled_device_is_reopened_and_nothing_queued_is_lost)
{
    socket->plug();
    start_on(link);
    ASSERT_TRUE(cycling_until([&] { return started_count() == 1; }));
    socket->panel().send(frame("00000202"));  // answered and queued: the loop has not taken it yet
    ASSERT_TRUE(is_reply(socket->panel().read_reply()));
    socket->panel().send("\x02"
                         "0000");  // half a frame when the cable is pulled
    ASSERT_TRUE(socket->panel().wait_taken());

    socket->pull();
    socket->plug();  // at the same path
    ASSERT_TRUE(wait_for([&] { return started_count() == 2; }));
    cycles(1);
    EXPECT_EQ(get_rb_mode(&tavu_live_board()->panel), 1) << "the frame queued before the device went away was lost";

    socket->panel().send("0404\x03");  // the rest of the half frame: a frame of its own now
    EXPECT_TRUE(is_reply(socket->panel().read_reply()));
    cycles(1);
    EXPECT_NE(get_rb_mode(&tavu_live_board()->panel), 2) << "the half frame was finished on the new port";
    cycling_for(50);
    EXPECT_EQ(simulator_log(), (std::vector<std::string>{
                                   told(" opened"),
                                   told(": the device went away"),
                                   told(": the device came back"),
                               }));
    EXPECT_EQ(sim.log_count("serial port " + link + ": the device went away"), 1);
    stop_in_time("right after a reopen");
}

#ifndef _WIN32
TEST_F(reconnect_test, a_reload_naming_another_port_moves_the_reader)
{
    pty_panel first, second;
    start_on(first.slave_path);
    ASSERT_TRUE(cycling_until([&] { return started_count() == 1; }));
    sim.write_config("[mode]\nlog = on\n[serial]\nport = " + second.slave_path + "\nreconnect = on\n");
    xphost::choose_menu_item("Re-register All");
    ASSERT_TRUE(cycling_until([&] { return started_count() == 2; }));
    second.send(frame("00000202"));
    EXPECT_TRUE(is_reply(second.read_reply()));

    // The first port is closed: with our own end of it closed too, its
    // master side sees the hang-up.
    ::close(first.slave);
    first.slave = -1;
    pollfd p{first.master, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1);
    EXPECT_TRUE(p.revents & POLLHUP) << "the old port is still open";
    cycling_for(50);
    EXPECT_EQ(xphost::debug_lines(), (std::vector<std::string>{
                                         "QuintrelIO: serial port " + first.slave_path + " opened",
                                         "QuintrelIO: serial port " + second.slave_path + " opened",
                                     }));
    // A reload with the same name changes nothing.
    re_register_all();
    cycling_for(300);
    EXPECT_EQ(started_count(), 2);
    stop_in_time("reading after a move");
}
#endif

#ifndef _WIN32
// Board 2 pulled and plugged back is reopened on its own, with its own
// lines, while board 1 is answered throughout; a board named only by a
// reload is served from then on.
TEST_F(reconnect_test, a_second_board_is_reopened_on_its_own)
{
    pty_panel one, three;
    socket->plug();
    sim.write_config("[mode]\nlog = on\n[serial]\nport = " + one.slave_path + "\n[serial2]\nport = " + link +
                     "\nreconnect = on\n");
    start();
    ASSERT_TRUE(cycling_until([&] { return started_count() == 2; }));
    socket->panel().send(frame("00000202"));
    ASSERT_TRUE(is_reply(socket->panel().read_reply()));

    socket->pull();
    ASSERT_TRUE(cycling_until([&] {
        const auto lines = xphost::debug_lines();
        return std::count(lines.begin(), lines.end(),
                          "QuintrelIO: board 2: serial port " + link + ": the device went away") == 1;
    }));
    one.send(frame("00000404"));
    EXPECT_TRUE(is_reply(one.read_reply())) << "board 1 answered while board 2 is away";
    socket->plug();
    ASSERT_TRUE(wait_for([&] { return started_count() == 3; }));
    socket->panel().send(frame("00000808"));
    EXPECT_TRUE(is_reply(socket->panel().read_reply()));
    cycling_for(50);
    EXPECT_EQ(get_rb_mode(&tavu_live_board(1)->panel), 2);
    EXPECT_EQ(get_rb_mode(&tavu_live_board(2)->panel), 3);

    // Board 3, named by a reload, is served from it on.
    sim.write_config("[mode]\nlog = on\n[serial]\nport = " + one.slave_path + "\n[serial2]\nport = " + link +
                     "\nreconnect = on\n[serial3]\nport = " + three.slave_path + "\n");
    re_register_all();
    ASSERT_TRUE(cycling_until([&] { return started_count() == 4; }));
    three.send(frame("00000202"));
    EXPECT_TRUE(is_reply(three.read_reply()));
    cycling_for(50);
    EXPECT_EQ(xphost::debug_lines(), (std::vector<std::string>{
                                         "QuintrelIO: serial port " + one.slave_path + " opened",
                                         "QuintrelIO: board 2: serial port " + link + " opened",
                                         "QuintrelIO: board 2: serial port " + link + ": the device went away",
                                         "QuintrelIO: board 2: serial port " + link + ": the device came back",
                                         "QuintrelIO: board 3: serial port " + three.slave_path + " opened",
                                     }));
    stop_in_time("four readers");
}
#endif

TEST_F(reconnect_test, a_stop_ends_the_reader_in_time_while_it_waits)
{
    start_on(link);
    ASSERT_TRUE(cycling_until([&] { return xphost::debug_lines().size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // inside the pause between attempts
    stop_in_time("waiting");
    EXPECT_EQ(started_count(), 0);
    EXPECT_EQ(sim.log_count("Serial stopped"), 0);
    EXPECT_EQ(sim.log().back(), "Plugin stopped");
}

TEST_F(reconnect_test, a_stop_ends_the_reader_in_time_right_after_the_device_went_away)
{
    socket->plug();
    start_on(link);
    ASSERT_TRUE(cycling_until([&] { return started_count() == 1; }));
    socket->pull();
    ASSERT_TRUE(cycling_until([&] { return xphost::debug_lines().size() == 2; }));
    stop_in_time("after the device went away");
}

TEST_F(reconnect_test, waiting_for_the_port_costs_no_processor_time)
{
    start_on(link);
    ASSERT_TRUE(cycling_until([&] { return xphost::debug_lines().size() == 1; }));
    const double cpu0 = process_cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double cpu = process_cpu_seconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("processor time while waiting: %.4f s in %.2f s (%.3f%%)\n", cpu, wall, 100.0 * cpu / wall);
    EXPECT_LT(cpu, 0.05 * wall) << "the reader busy-waits";
}

// A device pulled while a button is held: its release can never come, so
// the command the press began is ended when the flight loop hears of it,
// with the switch and without.
TEST_F(reconnect_test, a_button_held_when_the_device_goes_away_is_let_go)
{
    const std::string flip = "sim/radios/com1_standy_flip";
    xphost::add_command(flip);
    for (bool reconnect : {true, false}) {
        SCOPED_TRACE(reconnect);
        xphost::clear_command_log();
        xphost::drop_debug_lines(SIZE_MAX);  // what the last round told
        socket->plug();
        // Counted here: under wine the relay's own calls may leave a thread
        // of wine's behind them, before the plugin starts.
        const int threads = threads_of_this_process();
        sim.write_config("[mode]\nlog = on\n[serial]\nport = " + link + "\n" + (reconnect ? "reconnect = on\n" : "") +
                         "[Key0003]\nmode = command\ncommand = " + flip + "\n");
        start();
        ASSERT_TRUE(cycling_until([&] { return tavu_link()->port.load() != PORT_NONE; }));
        socket->panel().send(frame("80000003"));
        EXPECT_TRUE(is_reply(socket->panel().read_reply()));
        auto phase_count = [&](xphost::phase p) {
            int n = 0;
            for (auto &e : xphost::command_log())
                n += e.name == flip && e.what == p;
            return n;
        };
        ASSERT_TRUE(cycling_until([&] { return phase_count(xphost::phase::begin) == 1; }));
        EXPECT_EQ(phase_count(xphost::phase::end), 0);
        socket->pull();
        const size_t before = simulator_log().size();
        ASSERT_TRUE(cycling_until([&] {
            auto lines = simulator_log();
            return std::find(lines.begin() + static_cast<long>(before), lines.end(), told(": the device went away")) !=
                   lines.end();
        }));
        EXPECT_EQ(phase_count(xphost::phase::end), 1);
        const port_handle port = tavu_link()->port.load();
        stop();
        EXPECT_LE(threads_settled_to(threads), threads) << "a thread outlived the stop";
        EXPECT_TRUE(port_closed(port));
        EXPECT_EQ(phase_count(xphost::phase::end), 1) << "ended twice";
    }
}

// A start after a stop while the device was away begins as the first start
// did: the same lines told, the same status text, and a press held until its
// release; nothing of the lost device's session carries over.
TEST_F(reconnect_test, a_restart_after_a_device_loss_begins_as_the_first_start)
{
    const std::string flip = "sim/radios/com1_standy_flip";
    xphost::add_command(flip);
    auto ends = [&] {
        int n = 0;
        for (auto &e : xphost::command_log())
            n += e.name == flip && e.what == xphost::phase::end;
        return n;
    };
    std::vector<std::string> told_at_start[2], text_at_start[2];
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        xphost::clear_command_log();
        xphost::drop_debug_lines(SIZE_MAX);
        socket->plug();
        sim.write_config("[mode]\nlog = on\n[serial]\nport = " + link +
                         "\nreconnect = on\n[Key0003]\nmode = command\n" + "command = " + flip + "\n");
        start();
        ASSERT_TRUE(cycling_until([&] { return !simulator_log().empty(); }));
        told_at_start[round] = simulator_log();
        static status_text t;
        status_build(tavu_live(), &t);
        for (int i = 0; i < t.count; i++)
            if (std::string(t.line[i].text).find("last frame") == std::string::npos)
                text_at_start[round].push_back(t.line[i].text);
        // A press is held across cycles until its release.
        socket->panel().send(frame("80000003"));
        EXPECT_TRUE(is_reply(socket->panel().read_reply()));
        ASSERT_TRUE(cycling_until([&] { return !xphost::command_log().empty(); }));
        cycling_for(50);
        EXPECT_EQ(ends(), 0) << "a press was let go without its release";
        socket->panel().send(frame("40000003"));
        EXPECT_TRUE(is_reply(socket->panel().read_reply()));
        ASSERT_TRUE(cycling_until([&] { return ends() == 1; }));
        if (round == 0) {
            // The device goes away; the plugin stops before it is back.
            socket->pull();
            ASSERT_TRUE(cycling_until([&] {
                auto lines = simulator_log();
                return std::find(lines.begin(), lines.end(), told(": the device went away")) != lines.end();
            }));
        }
        stop();
    }
    EXPECT_EQ(told_at_start[1], told_at_start[0]);
    EXPECT_EQ(text_at_start[1], text_at_start[0]);
}

// A press queued just before the device goes away: the cycle that hears of
// the loss lets go of what was held, then performs the queued press. What
// that press begins ends in the same cycle, with the switch and without.
TEST_F(reconnect_test, a_press_queued_before_the_device_went_away_does_not_outlive_it)
{
    const std::string cmd = "test/held";
    xphost::add_command(cmd);
    for (bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect);
        xphost::clear_command_log();
        xphost::drop_debug_lines(SIZE_MAX);  // what the last round told
        socket->plug();
        sim.write_config("[mode]\nlog = on\n[serial]\nport = " + link + "\n" + (reconnect ? "reconnect = on\n" : "") +
                         "[Key0005]\nmode = command\ncommand = " + cmd + "\n");
        start();
        // The opening told (the port is set a moment before the opening is
        // recorded): nothing of the link waits.
        ASSERT_TRUE(cycling_until_opened());
        socket->panel().send(frame("80000005"));
        EXPECT_TRUE(is_reply(socket->panel().read_reply()));  // queued before the reply
        socket->pull();
        // No cycle runs until the reader has recorded the loss.
        ASSERT_TRUE(wait_for([&] { return tavu_link()->changes_waiting.load() > 0; }));
        cycles(1);
        int begun = 0, ended = 0;
        for (auto &e : xphost::command_log()) {
            begun += e.name == cmd && e.what == xphost::phase::begin;
            ended += e.name == cmd && e.what == xphost::phase::end;
        }
        EXPECT_EQ(begun, 1);
        EXPECT_EQ(ended, 1) << "the press outlived the device";
        stop();
    }
}

// The device goes away and another is behind the port before the flight
// loop runs again (a main thread stalled by a scenery load): the presses the
// old device sent are let go all the same, and the new device's first
// releases of those controls end nothing and write nothing, in whatever mode
// the selectors now stand.
TEST_F(reconnect_test, presses_of_a_device_lost_and_replaced_within_one_cycle_are_let_go)
{
    const std::string cmd = "test/held";
    xphost::add_command(cmd);
    xphost::add_command(cmd + "7");
    xphost::add_int("test/com1", 0);
    xphost::add_int("test/nav1", 5);
    socket->plug();
    sim.write_config("[mode]\nlog = on\n[serial]\nport = " + link + "\nreconnect = on\n" +
                     "[Key0006]\nmode = command\ncommand = " + cmd + "\n" +
                     "[Key0003]\nmode = dataref\ndataref = test/com1\ntype = int\n1 = 5\n0 = 0\n" +
                     "[Key0203]\nmode = dataref\ndataref = test/nav1\ntype = int\n1 = 5\n0 = 0\n" +
                     "[Key0007]\nmode = command\ncommand = " + cmd + "7\n");
    start();
    ASSERT_TRUE(cycling_until_opened());
    auto send = [&](const char *word) { send_word(word); };
    send("00000108");  // radio selector COM1
    send("80000006");
    send("80000003");  // the submode button, in COM1
    socket->pull();
    socket->plug();
    // The loss and the return both wait for the next cycle.
    ASSERT_TRUE(wait_for([&] { return tavu_link()->changes_waiting.load() >= 2; }));
    auto count = [&](xphost::phase p, const std::string &name = "test/held") {
        int n = 0;
        for (auto &e : xphost::command_log())
            n += e.name == name && e.what == p;
        return n;
    };
    cycles(150);
    EXPECT_EQ(count(xphost::phase::begin), 1);
    EXPECT_EQ(count(xphost::phase::end), 1) << "the press outlived the device";
    EXPECT_EQ(xphost::get_int("test/com1"), 0);  // let go with the device

    send("00000408");  // the new device: radio selector NAV1
    send("40000006");
    send("40000003");
    cycles(150);
    EXPECT_EQ(count(xphost::phase::begin), 1);
    EXPECT_EQ(count(xphost::phase::end), 1) << "the new device's release ended it again";
    EXPECT_EQ(xphost::get_int("test/com1"), 0);
    EXPECT_EQ(xphost::get_int("test/nav1"), 5);  // the release wrote nothing
    EXPECT_EQ(get_rb_mode(&tavu_live_board()->panel), 2);

    // Once more, the old device's last frame a knob step and the new
    // device's first a press, taken in one cycle: the new press holds.
    send("20000038");
    socket->pull();
    socket->plug();
    ASSERT_TRUE(wait_for([&] { return tavu_link()->changes_waiting.load() >= 2; }));
    send("80000007");
    cycles(150);
    EXPECT_EQ(count(xphost::phase::begin, cmd + "7"), 1);
    EXPECT_EQ(count(xphost::phase::end, cmd + "7"), 0) << "the new device's press was let go";
    stop();
    EXPECT_EQ(count(xphost::phase::end, cmd + "7"), 1);
}

// The old device's last frames within one stalled cycle: the reload key's
// press (its own record a command) and a knob's steps. The reload is done
// and what the press began ends with the device; the new device's release
// of the reload key ends nothing and reloads nothing; every step of the
// spin, on either device, is performed once, none reversed.
TEST_F(reconnect_test, a_reload_key_and_a_knob_spin_on_a_device_lost_and_replaced_within_one_cycle)
{
    const std::string cmd = "test/reload_key";
    xphost::add_command(cmd);
    xphost::add_int("test/alt", 10000);
    socket->plug();
    sim.write_config("[mode]\nlog = on\n[serial]\nport = " + link + "\nreconnect = on\n" +
                     "[operation]\nreload_key = 0006\n[Key0006]\nmode = command\ncommand = " + cmd + "\n" +
                     "[Key0001]\nmode = loop\ndataref = test/alt\ntype = int\nmin = 0\nmax = 50000\n"
                     "increment = 100\nfast_increment = 100\n");
    start();
    ASSERT_TRUE(cycling_until_opened());
    auto send = [&](const char *word) { send_word(word); };
    auto count = [&](xphost::phase p) {
        int n = 0;
        for (auto &e : xphost::command_log())
            n += e.name == cmd && e.what == p;
        return n;
    };
    const int reloads = sim.log_count("Reload key 0006 has been pressed. Going to reload config)");
    for (int i = 0; i < 3; i++)
        send("20000001");
    send("80000006");
    socket->pull();
    socket->plug();
    ASSERT_TRUE(wait_for([&] { return tavu_link()->changes_waiting.load() >= 2; }));
    for (int i = 0; i < 4; i++)
        send("20000001");
    cycles(150);
    EXPECT_EQ(sim.log_count("Reload key 0006 has been pressed. Going to reload config)"), reloads + 1);
    EXPECT_EQ(count(xphost::phase::begin), 1);
    EXPECT_EQ(count(xphost::phase::end), 1) << "the reload key's press outlived the device";
    EXPECT_EQ(xphost::get_int("test/alt"), 10700);

    send("40000006");
    cycles(150);
    EXPECT_EQ(count(xphost::phase::begin), 1);
    EXPECT_EQ(count(xphost::phase::end), 1) << "the new device's release ended it again";
    EXPECT_EQ(sim.log_count("Reload key 0006 has been pressed. Going to reload config)"), reloads + 1);
    stop();
    EXPECT_EQ(count(xphost::phase::end), 1);
}

// The submode, autopilot and switch buttons, each pressed on a device that
// goes away, the selector moved on the device that comes back, then the
// release: nothing written, no command of either mode issued.
TEST_F(reconnect_test, a_release_on_the_new_device_of_a_press_let_go_with_the_old_acts_on_nothing)
{
    const struct {
        const char *what;
        uint32_t control;
        const char *selectors_a, *selectors_b;
        int32_t mode_a, mode_b;
    } buttons[] = {
        {"submode button, COM1 then NAV1", 3, "00000108", "00000408", 0, 2},
        {"autopilot button, HDG then ALT", 58, "00000108", "00000101", 3, 0},
        {"switch button, 0 then 2", 8, "00000108", "00020108", 0, 2},
    };
    for (const char *c : {"a/first", "a/second", "b/first", "b/second"})
        xphost::add_command(c);
    for (const char *d : {"a/value", "b/value"})
        xphost::add_int(d, 0);
    for (auto &b : buttons) {
        SCOPED_TRACE(b.what);
        auto records = [&](int32_t mode, const std::string &side) {
            char code[8];
            std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(make_key_code(b.control, mode, 0, 0)));
            return std::string("[Key") + code + "]\nmode = dataref\ndataref = " + side +
                   "/value\ntype = int\n1 = 5\n0 = 0\n[Key" + code + "]\nmode = command-toggle\ncommand = " + side +
                   "/first\ncommand_1 = " + side + "/second\n";
        };
        xphost::drop_debug_lines(SIZE_MAX);
        socket->plug();
        sim.write_config("[mode]\nlog = on\n[serial]\nport = " + link + "\nreconnect = on\n" + records(b.mode_a, "a") +
                         records(b.mode_b, "b"));
        start();
        auto told_count = [&](const std::string &what) {
            auto lines = xphost::debug_lines();
            return std::count(lines.begin(), lines.end(), told(what));
        };
        ASSERT_TRUE(cycling_until([&] { return told_count(" opened") == 1; }));
        auto send = [&](const char *word) { send_word(word); };
        char press[9], release[9];
        std::snprintf(press, sizeof press, "%08X", 0x80000000u | b.control);
        std::snprintf(release, sizeof release, "%08X", 0x40000000u | b.control);
        xphost::set_int("a/value", 0);
        xphost::set_int("b/value", 5);
        send(b.selectors_a);
        send(press);
        ASSERT_TRUE(cycling_until([&] { return xphost::get_int("a/value") == 5; }));
        socket->pull();
        ASSERT_TRUE(cycling_until([&] { return xphost::get_int("a/value") == 0; }));  // let go with the device
        socket->plug();
        ASSERT_TRUE(cycling_until([&] { return told_count(": the device came back") == 1; }));
        xphost::set_int("a/value", 7);
        xphost::clear_command_log();
        send(b.selectors_b);
        send(release);
        cycles(20);
        EXPECT_EQ(xphost::get_int("a/value"), 7);
        EXPECT_EQ(xphost::get_int("b/value"), 5);
        EXPECT_TRUE(xphost::command_log().empty());
        stop();
    }
}

// Without the switch: one open at start, as it always was.
TEST_F(reconnect_test, without_the_switch_a_missing_port_is_not_tried_again)
{
    start_on(link, false);
    ASSERT_TRUE(cycling_until([&] { return xphost::debug_lines().size() == 1; }));
    socket->plug();
    cycling_for(1500);
    EXPECT_EQ(started_count(), 0);
    EXPECT_EQ(simulator_log(), std::vector<std::string>{told(OPEN_FAILED + NO_FILE)});
    stop_in_time("ended reader");
    EXPECT_EQ(sim.log_count("Serial stopped"), 0);
}

TEST_F(reconnect_test, without_the_switch_a_pulled_device_stays_closed)
{
    auto out = std::make_unique<stdout_capture>();
    socket->plug();
    start_on(link, false);
    ASSERT_TRUE(cycling_until([&] { return started_count() == 1; }));
    socket->pull();
    socket->plug();
    ASSERT_TRUE(cycling_until([&] { return xphost::debug_lines().size() == 2; }));
    // The reader turns about ten times a second (a dot each): a few come
    // however busy the machine is, and no more than its time allows, where a
    // reader spinning on the dead port makes thousands.
    const int before = out->count('.');
    const auto t0 = std::chrono::steady_clock::now();
    const bool turns = cycling_until([&] { return out->count('.') - before >= 2; });
    cycling_for(1000);
    const int dots = out->count('.') - before;
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    out.reset();  // what the test reports goes to the real standard output
    EXPECT_TRUE(turns) << "the reader stopped turning";
    EXPECT_LE(dots, 4 + static_cast<int>(15 * took))
        << "the reader spins on a dead port: " << dots << " in " << took << " s";
    socket->panel().send(frame("00000202"));
    EXPECT_EQ(socket->panel().drain(300), "");
    EXPECT_EQ(started_count(), 1);
    EXPECT_EQ(simulator_log(), (std::vector<std::string>{told(" opened"), told(": the device went away")}));
    stop_in_time("reading a dead port");
    EXPECT_EQ(sim.log_count("Serial stopped"), 1);
}

}  // namespace

namespace {

port_identity usb(const char *vendor, const char *product, const char *serial)
{
    port_identity id{};
    std::snprintf(id.vendor, sizeof id.vendor, "%s", vendor);
    std::snprintf(id.product, sizeof id.product, "%s", product);
    std::snprintf(id.serial, sizeof id.serial, "%s", serial);
    return id;
}

// A reopen takes the device first opened under the name, and only that one;
// a name whose first device had no identity takes whatever opens.
TEST(reconnect_device, a_reopen_takes_the_first_device_only)
{
    const port_identity none{}, a = usb("0403", "6001", "A50285BI"), a_no_serial = usb("0403", "6001", ""),
                                b = usb("1a86", "7523", "A50285BI"), a_other = usb("0403", "6001", "B0002");
    const struct {
        port_identity first, now;
        int allowed;
    } cases[] = {
        {a, a, 1},           {a, a_other, 0}, {a, b, 0},    {a, none, 0}, {a_no_serial, a_no_serial, 1},
        {a_no_serial, a, 0}, {none, none, 1}, {none, a, 1},
    };
    for (auto &c : cases)
        EXPECT_EQ(serial_device_allowed(&c.first, &c.now), c.allowed)
            << c.first.vendor << ":" << c.first.product << " " << c.first.serial << " then " << c.now.vendor << ":"
            << c.now.product << " " << c.now.serial;
}

TEST(reconnect_device, a_refused_device_is_told_with_both_names)
{
    link_change c{};
    c.kind = LINK_OTHER_DEVICE;
    std::snprintf(c.name, sizeof c.name, "/dev/serial/by-id/usb-panel");
    const struct {
        port_identity found;
        std::string found_text;
    } cases[] = {
        {usb("1a86", "7523", "B0002"), "USB device 1a86:7523 serial B0002"},
        {usb("1a86", "7523", ""), "USB device 1a86:7523 without a serial number"},
        {port_identity{}, "a device without a USB identity"},
    };
    for (auto &k : cases) {
        c.found = k.found;
        c.expected = usb("0403", "6001", "A50285BI");
        char text[512];
        serial_describe(&c, text, sizeof text);
        EXPECT_EQ(std::string(text), "serial port /dev/serial/by-id/usb-panel: another device is there (" +
                                         k.found_text +
                                         "), not the one first opened (USB device 0403:6001 serial A50285BI); it is "
                                         "left alone and the port tried again");
    }
}

#ifndef _WIN32
// A sysfs tree as the kernel lays it out, in a temporary folder: the
// character device's entry under dev/char links to the tty's folder, which
// sits below the USB interface and that below the USB device with its
// numbers.
struct fake_sysfs {
    std::string root = make_temp_folder();

    // A tty at DEVICE_PATH (below devices/), MAJOR:MINOR linked to it.
    void add_tty(unsigned major, unsigned minor, const std::string &device_path) const
    {
        fs::create_directories(root + "/devices/" + device_path);
        fs::create_directories(root + "/dev/char");
        // Relative, as sysfs has it: ../../devices/...
        fs::create_symlink("../../devices/" + device_path,
                           root + "/dev/char/" + std::to_string(major) + ":" + std::to_string(minor));
    }
    void attribute(const std::string &folder, const std::string &name, const std::string &value) const
    {
        fs::create_directories(root + "/devices/" + folder);
        std::FILE *f = std::fopen((root + "/devices/" + folder + "/" + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(value.c_str(), f);
        std::fclose(f);
    }
    ~fake_sysfs() { fs::remove_all(root); }
};

TEST(reconnect_device, the_identity_comes_from_the_usb_device_above_the_tty)
{
    fake_sysfs sys;
    // An FTDI adapter: the tty two folders below the interface.
    const std::string ftdi = "pci0000:00/0000:00:14.0/usb1/1-2";
    sys.add_tty(188, 0, ftdi + "/1-2:1.0/ttyUSB0/tty/ttyUSB0");
    sys.attribute("pci0000:00/0000:00:14.0/usb1", "idVendor", "1d6b\n");  // the root hub: not the device
    sys.attribute("pci0000:00/0000:00:14.0/usb1", "idProduct", "0002\n");
    sys.attribute(ftdi, "idVendor", "0403\n");
    sys.attribute(ftdi, "idProduct", "6001\n");
    sys.attribute(ftdi, "serial", "A50285BI\n");
    // An ACM device without a serial number: the tty right below the interface.
    const std::string acm = "pci0000:00/0000:00:14.0/usb1/1-3";
    sys.add_tty(166, 0, acm + "/1-3:1.0/tty/ttyACM0");
    sys.attribute(acm, "idVendor", "2341\n");
    sys.attribute(acm, "idProduct", "0043\n");
    // A built-in port: no USB device above it.
    sys.add_tty(4, 64, "platform/serial8250/tty/ttyS0");
    sys.attribute("platform/serial8250", "vendor", "0x8086\n");
    // A USB device whose numbers are empty is no identity.
    const std::string blank = "pci0000:00/0000:00:14.0/usb2/2-1";
    sys.add_tty(188, 1, blank + "/2-1:1.0/ttyUSB1/tty/ttyUSB1");
    sys.attribute(blank, "idVendor", "");
    sys.attribute(blank, "idProduct", "");

    const struct {
        unsigned major, minor;
        int found;
        std::string vendor, product, serial;
    } cases[] = {
        {188, 0, 1, "0403", "6001", "A50285BI"},
        {166, 0, 1, "2341", "0043", ""},
        {4, 64, 0, "", "", ""},
        {188, 1, 0, "", "", ""},
        {136, 3, 0, "", "", ""},  // a pseudo-terminal: no entry at all
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + ":" + std::to_string(c.minor));
        port_identity id = usb("x", "x", "x");
        EXPECT_EQ(port_identify_in(sys.root.c_str(), c.major, c.minor, &id), c.found);
        EXPECT_EQ(id.vendor, c.vendor);
        EXPECT_EQ(id.product, c.product);
        EXPECT_EQ(id.serial, c.serial);
    }
    port_identity id;
    EXPECT_EQ(port_identify_in((sys.root + "/missing").c_str(), 188, 0, &id), 0);
}

// The walk up stops at the tree's root: numbers above it are not the device's.
TEST(reconnect_device, nothing_above_the_sysfs_root_is_read)
{
    fake_sysfs outer;
    outer.attribute("", "idVendor", "0403\n");
    outer.attribute("", "idProduct", "6001\n");
    const std::string inner = outer.root + "/devices/sys";
    fs::create_directories(inner + "/devices/virtual/tty/ttyX");
    fs::create_directories(inner + "/dev/char");
    fs::create_symlink("../../devices/virtual/tty/ttyX", inner + "/dev/char/5:9");
    port_identity id;
    EXPECT_EQ(port_identify_in(inner.c_str(), 5, 9, &id), 0);
    EXPECT_EQ(id.vendor, std::string());
}

// A pseudo-terminal has no identity: the port behaves as it always did.
TEST(reconnect_device, a_pseudo_terminal_has_no_identity)
{
    pty_panel panel;
    port_identity id;
    EXPECT_EQ(port_identify_name(panel.slave_path.c_str(), &id), 0);
    EXPECT_EQ(port_identify_name("/nonexistent/ttyUSB9", &id), -1);
    port_handle h = PORT_NONE;
    ASSERT_EQ(port_open(panel.slave_path.c_str(), 115200, &h), 1);
    EXPECT_EQ(port_identify(h, &id), 0);
    EXPECT_EQ(id.vendor, std::string());
    port_close(h);
}
#endif

}  // namespace
