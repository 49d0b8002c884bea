// The serial link over a real pseudo-terminal: the test plays the panel on
// the master side, the plugin opens the slave's path from its configuration.
#include "plugin_fixture.h"

#include "link/frame_queue.h"
#include "link/port.h"
#include "link/serial.h"
#include "panel/decoder.h"
#include "support/platform.h"

#include <memory>
#include <regex>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace testenv;

namespace {

int count_led_frames(const std::string &s)
{
    static const std::regex led("\x02"
                                "20[0-9A-F]{8}\x03");
    return static_cast<int>(std::distance(std::sregex_iterator(s.begin(), s.end(), led), std::sregex_iterator()));
}

// The process's open descriptors (handles on Windows).
int open_fds()
{
#ifdef _WIN32
    DWORD handles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    return static_cast<int>(handles);
#else
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d))
        n++;
    closedir(d);
    return n;
#endif
}

struct serial_link : plugin_test {
    pty_panel panel;

    void start_linked(bool enable = true, const std::string &extra = "")
    {
        sim.write_config("[mode]\nlog = on\n[serial]\nport = " + panel.slave_path + "\n" + extra);
        start(enable);
        ASSERT_TRUE(wait_for([&] { return sim.log_count("Serial started") == 1; }));
    }

    // Sends FRAMES and waits until each has been answered.
    void send_and_wait(const std::vector<std::string> &frames)
    {
        std::string got;
        for (auto &f : frames)
            panel.send(f);
        wait_for([&] {
            got += panel.drain(20);
            return count_led_frames(got) >= static_cast<int>(frames.size());
        });
        ASSERT_EQ(count_led_frames(got), static_cast<int>(frames.size()));
    }
};

TEST_F(serial_link, every_etx_gets_exactly_one_reply)
{
    start_linked();
    const std::string many =
        frame("20000001") + frame("") + frame("zz") + frame(std::string(201, 'a')) + "\x03" + frame("1A2b3C4d");
    panel.send(many);
    std::string got;
    wait_for([&] {
        got += panel.drain(20);
        return count_led_frames(got) >= 6;
    });
    got += panel.drain(300);
    EXPECT_EQ(count_led_frames(got), 6) << visible(got);
}

// What a cycle performs of the frames waiting for it: every encoder step and
// selector change in order, up to and including one button press or release.
TEST_F(serial_link, a_cycle_takes_the_waiting_frames_up_to_one_button)
{
    const std::string stby = "sim/cockpit/radios/com1_stdby_freq_hz";
    xphost::add_int("test/button");
    xphost::add_command("test/hold");
    start_linked(true, "[Key0101]\nmode = loop\ndataref = " + stby +
                           "\ntype = int\nmin = 0\nmax = 100000\nincrement = 1\n"
                           "[Key0005]\nmode = dataref\ndataref = test/button\ntype = int\n0 = 10\n1 = 20\n"
                           "[Key0006]\nmode = command\ncommand = test/hold\n");
    panel_state_set(&tavu_live_board()->panel, 0, 0, 1, 0, 0, 0);  // COM1, cursor on the kHz
    send_and_wait({frame("00000101"), frame("20000001"), frame("20000001"), frame("20000001"), frame("80000005"),
                   frame("40000005"), frame("80000006"), frame("40000006"), frame("20000001"), frame("20000001"),
                   frame(""), frame("20000001")});
    const struct {
        int stby, button;
        std::string hold;  // phases of test/hold performed in the cycle
    } after[] = {
        {3, 20, ""},   // selector, three steps, the press
        {3, 10, ""},   // the release, alone
        {3, 10, "b"},  // the command begun ...
        {3, 10, "e"},  // ... held for a cycle before it ends
        {6, 10, ""},   // the last steps; the empty frame is taken in its turn
        {6, 10, ""},
    };
    for (size_t i = 0; i < std::size(after); i++) {
        xphost::clear_command_log();
        cycles(1);
        std::string hold;
        for (auto &e : xphost::command_log())
            if (e.name == "test/hold")
                hold += e.what == xphost::phase::begin ? "b" : e.what == xphost::phase::end ? "e" : "o";
        EXPECT_EQ(xphost::get_int(stby), after[i].stby) << "cycle " << i + 1;
        EXPECT_EQ(xphost::get_int("test/button"), after[i].button) << "cycle " << i + 1;
        EXPECT_EQ(hold, after[i].hold) << "cycle " << i + 1;
    }
    EXPECT_EQ(pipes_dropped(&tavu_live_board()->queue), 0u);
}

TEST_F(serial_link, payload_forms_as_the_decoder_sees_them)
{
    start_linked();
    const struct {
        std::string bytes;
        int rb_mode, ap_mode;
    } cases[] = {
        {"0000\x03", 8, 8},                                 // before any STX: a frame of its own
        {frame("0000020a"), 1, 1},                          // lower-case digits
        {frame("00000808" + std::string(142, 'x')), 3, 3},  // only the first 8 count
        {frame(""), 3, 3},                                  // empty: no event
        {frame("0000"), 8, 8},                              // short: zeros behind its end
    };
    for (auto &c : cases) {
        send_and_wait({c.bytes});
        cycles(1);
        EXPECT_EQ(get_rb_mode(&tavu_live_board()->panel), c.rb_mode) << visible(c.bytes);
        EXPECT_EQ(get_ap_mode(&tavu_live_board()->panel), c.ap_mode) << visible(c.bytes);
    }
}

std::vector<std::string> repeated(const std::string &f, int n)
{
    return std::vector<std::string>(static_cast<size_t>(n), f);
}

// The lines of LINES that tell of dropped panel events.
std::vector<std::string> dropped_lines(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
                 [](const std::string &l) { return l.find("panel events dropped") != std::string::npos; });
    return out;
}

TEST_F(serial_link, a_full_queue_refuses_counts_and_tells_once_per_burst)
{
    const std::string stby = "sim/cockpit/radios/com1_stdby_freq_hz";
    const std::string record =
        "[Key0101]\nmode = loop\ndataref = " + stby + "\ntype = int\nmin = 0\nmax = 100000\nincrement = 1\n";
    start_linked(true, record);
    panel_state_set(&tavu_live_board()->panel, 0, 0, 1, 0, 0, 0);
    send_and_wait(repeated(frame("20000001"), PIPES_DEPTH + 6));  // every frame answered
    EXPECT_EQ(pipes_dropped(&tavu_live_board()->queue), 6u);
    cycles(1);
    EXPECT_EQ(xphost::get_int(stby), PIPES_DEPTH);  // all that was queued, in one cycle
    cycles(3);                                      // the burst has ended: told once
    EXPECT_EQ(sim.log_count("6 panel events dropped"), 1);
    EXPECT_EQ(dropped_lines(xphost::debug_lines()),
              std::vector<std::string>{"QuintrelIO: 6 panel events dropped (6 since start)"});

    // With the log off the simulator's log still hears of it.
    sim.write_config("[mode]\nlog = off\n" + record);
    re_register_all();
    send_and_wait(repeated(frame("20000001"), PIPES_DEPTH + 2));
    cycles(4);
    EXPECT_EQ(xphost::get_int(stby), 2 * PIPES_DEPTH);
    EXPECT_EQ(dropped_lines(sim.log()).size(), 1u);
    auto told = dropped_lines(xphost::debug_lines());
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1], "QuintrelIO: 2 panel events dropped (8 since start)");
}

// The phases of one command as the host saw them: begins, ends, onces.
struct phases {
    int begin = 0, end = 0, once = 0;
};
phases phases_of(const std::string &command)
{
    phases p;
    for (auto &e : xphost::command_log())
        if (e.name == command)
            (e.what == xphost::phase::begin ? p.begin : e.what == xphost::phase::end ? p.end : p.once)++;
    return p;
}

// The flip button as the example binds it: a command held while pressed.
const std::string FLIP = "sim/radios/com1_standy_flip";
const std::string FLIP_KEY = "[Key0003]\nmode = command\ncommand = " + FLIP + "\n";

TEST_F(serial_link, a_burst_of_presses_and_releases_leaves_no_command_held)
{
    xphost::add_command(FLIP);
    xphost::add_int("test/steps");
    start_linked(true, FLIP_KEY + "[Key0001]\nmode = loop\ndataref = test/steps\ntype = int\n"
                                  "min = 0\nmax = 1000\nincrement = 1\n");
    // 100 press and release pairs faster than any cycle, with encoder steps
    // and display polls among them: the queue overflows, yet every press
    // that reaches the simulator gets its release.
    std::vector<std::string> burst;
    for (int i = 0; i < 100; i++) {
        burst.push_back(frame("80000003"));
        if (i % 10 == 0)
            burst.push_back(frame("20000001"));
        burst.push_back(frame("40000003"));
        burst.push_back(frame(""));
    }
    send_and_wait(burst);
    for (int i = 0; i < 2 * (PIPES_DEPTH + PIPES_RESERVE); i++)
        cycles(1);  // one button per cycle: long enough to empty the queue
    const phases p = phases_of(FLIP);
    EXPECT_GT(p.begin, 0);
    EXPECT_EQ(p.begin, p.end) << "a command is left held";
    // Each of the 210 events is performed or counted as dropped; the 100
    // polls are neither.
    const int steps = xphost::get_int("test/steps");
    EXPECT_EQ(p.begin + p.end + steps + static_cast<int>(pipes_dropped(&tavu_live_board()->queue)), 210);
    EXPECT_GT(pipes_dropped(&tavu_live_board()->queue), 0u);
    auto told = dropped_lines(xphost::debug_lines());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "QuintrelIO: " + std::to_string(pipes_dropped(&tavu_live_board()->queue)) +
                           " panel events dropped (" + std::to_string(pipes_dropped(&tavu_live_board()->queue)) +
                           " since start)");
}

// A full queue: a waiting encoder step makes room for a button or selector
// frame, and a display poll is neither queued nor counted.
TEST_F(serial_link, steps_give_way_to_buttons_and_polls_are_never_dropped)
{
    xphost::add_command(FLIP);
    xphost::add_int("test/steps");
    start_linked(true, FLIP_KEY + "[Key0001]\nmode = loop\ndataref = test/steps\ntype = int\n"
                                  "min = 0\nmax = 1000\nincrement = 1\n");
    std::vector<std::string> frames = repeated(frame("20000001"), PIPES_DEPTH);
    for (auto f : {frame("00000104"), frame("80000003"), frame("40000003"), frame(""), frame("")})
        frames.push_back(f);
    send_and_wait(frames);
    EXPECT_EQ(pipes_dropped(&tavu_live_board()->queue), 3u);  // three steps gave way; the polls cost nothing
    cycles(3);
    EXPECT_EQ(xphost::get_int("test/steps"), PIPES_DEPTH - 3);
    EXPECT_EQ(get_ap_mode(&tavu_live_board()->panel), 2);  // the selector frame was performed
    const phases p = phases_of(FLIP);
    EXPECT_EQ(p.begin, 1);
    EXPECT_EQ(p.end, 1);
}

// A button held when the plugin stops taking input: the command it began is
// ended, and a dataref it set gets its release value, whether the plugin is
// disabled, stopped without being disabled, or its table reloaded. Its later
// release then ends nothing twice.
TEST_F(serial_link, a_button_held_is_let_go_at_disable_stop_and_reload)
{
    xphost::add_command(FLIP);
    xphost::add_int("test/held");
    const std::string keys = FLIP_KEY + "[Key0005]\nmode = dataref\ndataref = test/held\ntype = int\n"
                                        "0 = 10\n1 = 20\n";
    for (const std::string how : {"disable", "stop", "reload", "reload key"}) {
        SCOPED_TRACE(how);
        xphost::reset();
        add_standard_datarefs();
        xphost::add_command(FLIP);
        xphost::add_int("test/held", 10);
        start_linked(true, keys + "[operation]\nreload_key = 0006\n");
        send_and_wait({frame("80000003"), frame("80000005")});
        cycles(2);
        ASSERT_EQ(phases_of(FLIP).begin, 1);
        ASSERT_EQ(xphost::get_int("test/held"), 20);
        ASSERT_EQ(phases_of(FLIP).end, 0);
        if (how == "disable")
            XPluginDisable();
        else if (how == "stop")
            XPluginStop();
        else if (how == "reload")
            re_register_all();
        else {
            send_and_wait({frame("80000006")});
            cycles(1);
        }
        EXPECT_EQ(phases_of(FLIP).end, 1);
        EXPECT_EQ(xphost::get_int("test/held"), 10);
        if (how == "stop") {
            started = false;
            continue;
        }
        if (how == "disable")
            XPluginEnable();
        send_and_wait({frame("40000003"), frame("40000005")});  // the buttons let go at last
        cycles(2);
        EXPECT_EQ(phases_of(FLIP).begin, 1);
        EXPECT_EQ(phases_of(FLIP).end, 1) << "ended twice";
        stop();
        EXPECT_EQ(phases_of(FLIP).end, 1);
    }
}

// A dataref that something else moved after the press is not the press's any
// more: letting the button go does not overwrite it.
TEST_F(serial_link, a_held_dataref_moved_since_is_left_as_it_is)
{
    xphost::add_int("test/held", 10);
    xphost::add_float("test/ratio", 0.0f);
    start_linked(true, "[Key0005]\nmode = dataref\ndataref = test/held\ntype = int\n0 = 10\n1 = 20\n"
                       "[Key0005]\nmode = dataref\ndataref = test/ratio\ntype = float\n0 = 0\n1 = 0.75\n");
    send_and_wait({frame("80000005")});
    cycles(1);
    ASSERT_EQ(xphost::get_int("test/held"), 20);
    ASSERT_EQ(xphost::get_float("test/ratio"), 0.75f);
    xphost::set_int("test/held", 30);  // the user moved it in the cockpit
    stop();
    EXPECT_EQ(xphost::get_int("test/held"), 30);
    EXPECT_EQ(xphost::get_float("test/ratio"), 0.0f);
}

TEST_F(serial_link, a_burst_without_pause_is_told_every_second)
{
    start_linked();
    // Presses are taken one per cycle: two more each cycle keep the queue
    // full, one refused every time.
    send_and_wait(repeated(frame("80000040"), PIPES_DEPTH + 1));
    for (int i = 0; i < 4; i++) {
        cycles(1, 0.4f);
        send_and_wait(repeated(frame("80000040"), 2));
    }
    EXPECT_EQ(pipes_dropped(&tavu_live_board()->queue), 5u);
    // Refusals in cycles at 0.4, 0.8 and 1.2 s make the first message; the
    // two after it end with the first cycle that finds no new one.
    cycles(3, 0.4f);
    EXPECT_EQ(dropped_lines(sim.log()).size(), 2u);
    EXPECT_EQ(sim.log_count("3 panel events dropped"), 1);
    EXPECT_EQ(sim.log_count("2 panel events dropped"), 1);
}

TEST_F(serial_link, disabled_plugin_replies_but_ignores_events)
{
    start_linked(false);
    send_and_wait({frame("00000202")});
    cycles(2);
    EXPECT_EQ(get_rb_mode(&tavu_live_board()->panel), 0);
    XPluginEnable();
    XPluginDisable();
    send_and_wait(repeated(frame("00000202"), PIPES_DEPTH + 2));
    cycles(2);
    EXPECT_EQ(get_rb_mode(&tavu_live_board()->panel), 0);
    EXPECT_EQ(pipes_dropped(&tavu_live_board()->queue), 0u);  // not refused for want of room
    EXPECT_TRUE(dropped_lines(xphost::debug_lines()).empty());
}

TEST_F(serial_link, stop_sequence_with_a_running_reader)
{
    start_linked();
    panel.send("\x02"
               "1234");  // half a frame: discarded with the thread
    ASSERT_TRUE(wait_for([] { return tavu_link()->port.load() != PORT_NONE; }));
    const port_handle port = tavu_link()->port.load();
    stop();
    auto log = sim.log();
    auto at = [&](const std::string &m) { return std::find(log.begin(), log.end(), m) - log.begin(); };
    EXPECT_LT(at("serial_stop():"), at("Serial stopped"));
    EXPECT_LT(at("Serial stopped"), at("serial_stop(): was waiting for 0.5s"));
    EXPECT_LT(at("serial_stop(): was waiting for 0.5s"), at("serial_stop(): the serial handle closed"));
    EXPECT_LT(at("serial_stop(): the serial handle closed"), at("serial_stop(): the serials closed"));
    EXPECT_EQ(log.back(), "Plugin stopped");
    EXPECT_TRUE(port_closed(port));
}

// The reader turns about ten times a second, a dot each: a few come however
// busy the machine is, and in the second watched no more than its time
// allows, where a reader that spins makes thousands.
void expect_turns(const stdout_capture &out, int before, std::chrono::steady_clock::time_point since)
{
    EXPECT_TRUE(wait_for([&] { return out.count('.') - before >= 2; })) << "the reader does not turn";
    std::this_thread::sleep_until(since + std::chrono::seconds(1));
    const int dots = out.count('.') - before;
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    EXPECT_LE(dots, 4 + static_cast<int>(15 * took)) << "the reader spins: " << dots << " turns in " << took << " s";
}

TEST_F(serial_link, idle_reader_turns_about_ten_times_a_second)
{
    stdout_capture out;
    const auto t0 = std::chrono::steady_clock::now();
    start_linked();
    expect_turns(out, 0, t0);
}

// What the reader asks of the system, counted by the port functions and the
// dot writer as they call it, over the reader's whole life (from before the
// start to after the stop, so that no turn is cut in two). The panel sends
// each frame once the last is answered, as a panel does: per frame ten
// one-byte reads, a dot before each, the reply and one wait for the frame's
// first byte, 22 calls. Every other turn is a quiet one: a dot and a wait
// that found nothing (on Windows the wait is a state check and a read).
TEST_F(serial_link, a_frame_costs_the_reader_at_most_22_calls_of_the_system)
{
#ifdef _WIN32
    const uint64_t quiet_turn = 3;
#else
    const uint64_t quiet_turn = 2;
#endif
    const int frames = 100;
    auto out = std::make_unique<stdout_capture>();  // a file: every dot is written
    const uint64_t calls0 = port_calls() + plat_stdout_calls(), quiet0 = port_quiet_waits();
    start_linked();
    for (int i = 0; i < frames; i++) {
        panel.send_event(0x00000101);
        ASSERT_EQ(count_led_frames(panel.read_reply()), 1) << "frame " << i;
        cycles(1);
    }
    stop();
    const uint64_t calls = port_calls() + plat_stdout_calls() - calls0, quiet = port_quiet_waits() - quiet0;
    const uint64_t dots = static_cast<uint64_t>(out->count('.'));
    out.reset();  // what the test reports goes to the real standard output
    ASSERT_GE(calls, quiet_turn * quiet);
    const uint64_t for_frames = calls - quiet_turn * quiet;
    std::printf("%d frames: %llu calls, %llu quiet turns, %llu for the frames (%.2f a frame), %llu dots\n", frames,
                static_cast<unsigned long long>(calls), static_cast<unsigned long long>(quiet),
                static_cast<unsigned long long>(for_frames), static_cast<double>(for_frames) / frames,
                static_cast<unsigned long long>(dots));
    EXPECT_LE(for_frames, 22u * frames);
    // The same dots as ever: one for each byte read and each quiet turn.
    EXPECT_EQ(dots, 10u * frames + quiet);
}

TEST_F(serial_link, vanished_device_does_not_spin_and_stop_completes)
{
    stdout_capture out;
    start_linked();
    panel.close_master();
    expect_turns(out, out.count('.'), std::chrono::steady_clock::now());
    stop();
    EXPECT_EQ(sim.log_count("Serial stopped"), 1);
    EXPECT_EQ(sim.log().back(), "Plugin stopped");
}

TEST_F(serial_link, stalled_panel_does_not_hang_the_stop)
{
    start_linked();
    // The panel sends but never reads: replies pile up until the line stalls.
    for (int i = 0; i < 400; i++)
        panel.send(frame("00000101"));
#ifndef _WIN32
    // Until the reader is held in a write: frames wait for it while the
    // replies it wrote stay where they are (about 20 KB fill the line).
    int pending = -1;
    wait_for([&] {
        int waiting = 0, replies = 0;
        ioctl(panel.slave, FIONREAD, &waiting);
        ioctl(panel.master, FIONREAD, &replies);
        const bool done = waiting == 0 || replies == pending;
        pending = replies;
        if (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return done;
    });
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
#endif
    stop();
    EXPECT_EQ(sim.log().back(), "Plugin stopped");
}

#ifndef _WIN32
// POSIX only (fork and a non-blocking pipe): on Windows the reader writes its
// dots to a console or a file only, never to a pipe.
// The plugin in a process whose standard output is a pipe that nobody
// reads, already full, or whose reader goes away (READ_END, closed once the
// plugin has started): every frame must still get its reply, no SIGPIPE may
// end the process, and the stop must come within 3 s. Returns 0 when it
// does, else a failure number.
int run_with_stuck_stdout(int frames, int read_end)
{
    sim_folder sim;
    xphost::reset();
    add_standard_datarefs();
    pty_panel panel;
    sim.write_config("[mode]\nlog = on\n[serial]\nport = " + panel.slave_path + "\n");
    char a[256], b[256], c[256];
    XPluginStart(a, b, c);
    XPluginEnable();
    if (!wait_for([&] { return sim.log_count("Serial started") == 1; }))
        return 10;
    if (read_end >= 0)
        close(read_end);  // nobody reads the standard output from here on
    for (int i = 0; i < frames; i++) {
        panel.send_event(0x00000101);
        if (count_led_frames(panel.read_reply()) != 1) {
            std::fprintf(stderr, "no reply to frame %d\n", i);
            return 11;
        }
        xphost::run_cycle(0.02f);
    }
    auto t0 = std::chrono::steady_clock::now();
    XPluginDisable();
    XPluginStop();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (took >= 10.0) {  // 1.5 s by design; a stop held by its output never ends
        std::fprintf(stderr, "the stop took %.2f s\n", took);
        return 12;
    }
    return sim.log().back() == "Plugin stopped" ? 0 : 13;
}

TEST(serial_stdout, a_stdout_full_or_broken_stops_neither_the_panel_nor_the_stop)
{
    for (bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "a standard output whose reader went away" : "a full standard output");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(SIGPIPE, SIG_DFL);  // a write to the broken pipe would end the process
            dup2(fds[1], STDOUT_FILENO);
            close(fds[1]);
            if (broken)
                _exit(run_with_stuck_stdout(300, fds[0]));
            close(fds[0]);
            // Fill the pipe: from here on a blocking write to stdout would wait
            // for ever, as under a host that never drains it.
            int flags = fcntl(STDOUT_FILENO, F_GETFL);
            fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK);
            char junk[4096] = {};
            while (write(STDOUT_FILENO, junk, sizeof junk) > 0) {
            }
            while (write(STDOUT_FILENO, junk, 1) > 0) {
            }
            fcntl(STDOUT_FILENO, F_SETFL, flags);
            _exit(run_with_stuck_stdout(300, -1));
        }
        close(fds[1]);
        if (broken)
            close(fds[0]);  // the child's copy is the pipe's last reader
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 1000 && !ended; i++) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        if (!broken)
            close(fds[0]);  // the read end stayed open and unread
        ASSERT_TRUE(ended) << "the plugin hung on its standard output";
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}
#endif

TEST(serial_port, unusable_ports_end_the_reader_silently_and_the_simulator_log_says_why)
{
    // Kept whole: as long as a configuration line can carry beside "port = ".
    std::string long_name = "no-such-device";
    while (long_name.size() < 190)
        long_name += "-and-more";
    long_name.resize(190);
    // The text after "could not be opened: " is the system's own (strerror,
    // FormatMessage), which on Windows is in the user's language: there only
    // what comes before it is checked, and the Windows names are added. The
    // plugin's own reasons (OURS) are checked whole on both systems.
    const struct {
        std::string name, told;
        bool ours;
    } cases[] = {
        {"", "serial port could not be opened: no port is set ([serial] port)", true},
        {"no-such-tty", "serial port no-such-tty could not be opened: No such file or directory", false},
        {"/dev/null", "serial port /dev/null could not be opened: Inappropriate ioctl for device", false},
        {"regular-file", "could not be opened: Inappropriate ioctl for device", false},
        {long_name, "serial port " + long_name + " could not be opened: No such file or directory", false},
#ifdef _WIN32
        {"ttyUSB0",
         "serial port ttyUSB0 could not be opened: a Linux device name; on Windows the port "
         "is named as the Device Manager shows it, such as COM3",
         true},
        {"/dev/ttyUSB0",
         "serial port /dev/ttyUSB0 could not be opened: a Linux device name; on Windows "
         "the port is named as the Device Manager shows it, such as COM3",
         true},
#else
        {"COM3",
         "serial port COM3 could not be opened: a Windows port name; on Linux the port is a "
         "device such as /dev/ttyUSB0 or a link in /dev/serial/by-id/",
         true},
#endif
#ifdef _WIN32
        {"NUL", "serial port NUL could not be opened: ", false},
        {"COM254", "serial port COM254 could not be opened: ", false},
#endif
    };
    for (auto &c : cases) {
        const std::string &n = c.name;
#ifdef _WIN32
        const std::string told = c.ours ? c.told : c.told.substr(0, c.told.find(": ") + 2);
#else
        const std::string &told = c.told;
#endif
        sim_folder sim;
        xphost::reset();
        sim.write("regular-file", "x");
        const std::string port = n == "regular-file" ? sim.root + "/regular-file" : n;
        sim.write_config("[mode]\nlog = on\n[serial]\nport = " + port + "\n");
        int fds = open_fds();
        char a[256], b[256], c3[256];
        XPluginStart(a, b, c3);
        xphost::drop_debug_lines(1);  // the version line
        XPluginEnable();
        // The flight loop tells it, once, however often it runs.
        EXPECT_TRUE(wait_for([] {
            xphost::run_cycle(0.01f);
            return !xphost::debug_lines().empty();
        })) << n;
        for (int i = 0; i < 5; i++)
            xphost::run_cycle(0.01f);
        ASSERT_EQ(xphost::debug_lines().size(), 1u) << n;
        const std::string line = xphost::debug_lines()[0];
        EXPECT_EQ(line.rfind("QuintrelIO: ", 0), 0u) << line;
        EXPECT_NE(line.find(told), std::string::npos) << line;
        XPluginDisable();
        XPluginStop();
        EXPECT_EQ(sim.log_count("Serial started"), 0) << n;
        EXPECT_EQ(sim.log_count("Serial stopped"), 0) << n;
        EXPECT_EQ(sim.log_count("serial_stop(): the serials closed"), 1) << n;
        EXPECT_EQ(open_fds(), fds) << "port left open: " << n;
        EXPECT_EQ(xphost::foreign_thread_calls(), 0);
    }
}

#ifndef _WIN32
// Device links as udev names them run past 60 characters; the plugin opens
// them whole, up to the longest name a configuration line can carry.
TEST(serial_port, long_device_links_are_opened_whole)
{
    // The README's by-id name (44 characters) in the test's folder makes 66;
    // longer ones grow its middle.
    for (size_t length : {size_t{0}, size_t{120}, size_t{190}}) {
        sim_folder sim;
        xphost::reset();
        pty_panel panel;
        std::string link = sim.root + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
        ASSERT_GT(link.size(), 62u);
        if (length > 0)
            link.insert(link.size() - 6, length - link.size(), 'x');  // "...-if00-xxxport0"
        ASSERT_EQ(symlink(panel.slave_path.c_str(), link.c_str()), 0) << link;
        sim.write_config("[mode]\nlog = on\n[serial]\nport = " + link + "\n");
        char a[256], b[256], c[256];
        XPluginStart(a, b, c);
        xphost::drop_debug_lines(1);  // the version line
        XPluginEnable();
        ASSERT_TRUE(wait_for([&] {
            xphost::run_cycle(0.01f);
            return !xphost::debug_lines().empty();
        })) << length;
        EXPECT_EQ(xphost::debug_lines()[0], "QuintrelIO: serial port " + link + " opened");
        panel.send(frame("00000101"));
        EXPECT_TRUE(reply_complete(panel.read_reply())) << length;
        XPluginDisable();
        XPluginStop();
    }
}

// Descriptor 1 closed before the plugin starts: the port may then get that
// number, and the reader's dots must not go to the panel. In a child process,
// whose standard output is closed as a launcher may leave it.
int run_with_stdout_closed()
{
    sim_folder sim;
    xphost::reset();
    add_standard_datarefs();
    pty_panel panel;
    sim.write_config("[serial]\nport = " + panel.slave_path + "\n");
    close(STDOUT_FILENO);
    char a[256], b[256], c[256];
    XPluginStart(a, b, c);
    XPluginEnable();
    if (!wait_for([] { return tavu_link()->port.load() != PORT_NONE; }))
        return 10;
    // The fault needs the port on descriptor 1: make sure the case is real.
    char target[256] = {};
    if (readlink("/proc/self/fd/1", target, sizeof target - 1) <= 0 || panel.slave_path != target) {
        std::fprintf(stderr, "descriptor 1 is %s, not the port\n", target);
        return 11;
    }
    static const std::regex reply_frames("(\x02[0-9]{2}[^\x02\x03]*\x03)+");
    for (int i = 0; i < 20; i++) {
        panel.send(frame(i % 2 ? "" : "00000101"));
        const std::string got = panel.read_reply();
        // Each turn of the reader before this frame wrote its dot first.
        if (!std::regex_match(got, reply_frames)) {
            std::fprintf(stderr, "frame %d answered with %s\n", i, visible(got).c_str());
            return 12;
        }
    }
    const std::string idle = panel.drain(300);  // three more turns of the reader
    XPluginDisable();
    XPluginStop();
    if (!idle.empty()) {
        std::fprintf(stderr, "between replies: %s\n", visible(idle).c_str());
        return 13;
    }
    return 0;
}

TEST(serial_stdout, with_stdout_closed_at_start_the_panel_gets_only_replies)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        _exit(run_with_stdout_closed());
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The port is this process's alone: a second opener is refused while the
// plugin holds it, with the reason in the simulator's log, and the plugin
// keeps every frame; once it lets go, the port opens again.
TEST_F(serial_link, a_second_opener_is_refused_while_the_plugin_holds_the_port)
{
    xphost::add_int("test/steps");
    start_linked(true, "[Key0001]\nmode = loop\ndataref = test/steps\ntype = int\n"
                       "min = 0\nmax = 1000\nincrement = 1\n");
    port_handle other = PORT_NONE;
    EXPECT_EQ(port_open(panel.slave_path.c_str(), SERIAL_BAUD, &other), 0);
    EXPECT_EQ(port_last_error(), PORT_IN_USE);
    EXPECT_EQ(other, PORT_NONE);
    send_and_wait(repeated(frame("20000001"), 50));
    cycles(1);
    EXPECT_EQ(xphost::get_int("test/steps"), 50);
    stop();
    ASSERT_EQ(port_open(panel.slave_path.c_str(), SERIAL_BAUD, &other), 1);
    port_close(other);
}

TEST_F(serial_link, a_port_another_program_holds_is_not_opened_and_the_log_says_why)
{
    for (bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect);
        xphost::reset();
        port_handle other = PORT_NONE;
        ASSERT_EQ(port_open(panel.slave_path.c_str(), SERIAL_BAUD, &other), 1);
        sim.write_config("[mode]\nlog = on\n[serial]\nport = " + panel.slave_path + "\n" +
                         (reconnect ? "reconnect = on\n" : ""));
        start();
        const std::string in_use =
            "QuintrelIO: serial port " + panel.slave_path + " could not be opened: in use by another program";
        ASSERT_TRUE(wait_for([&] {
            cycles(1);
            return !xphost::debug_lines().empty();
        }));
        EXPECT_EQ(xphost::debug_lines()[0], in_use);
        EXPECT_EQ(tavu_link()->port.load(), PORT_NONE);
        port_close(other);  // the other program ends
        if (reconnect) {
            ASSERT_TRUE(wait_for(
                [&] {
                    cycles(1);
                    return xphost::debug_lines().size() == 2;
                },
                6000));
            EXPECT_EQ(xphost::debug_lines()[1], "QuintrelIO: serial port " + panel.slave_path + " opened");
            send_and_wait({frame("00000101")});
        }
        stop();
    }
}
#endif

TEST_F(serial_link, reload_does_not_move_the_open_port)
{
    start_linked();
    sim.write_config("[mode]\nlog = on\n[serial]\nport = elsewhere\n");
    re_register_all();
    send_and_wait({frame("00000202")});
}

TEST_F(serial_link, one_encoder_detent_from_the_panel_to_the_display)
{
    const std::string stby = "sim/cockpit/radios/com1_stdby_freq_hz";
    xphost::set_int("sim/cockpit/radios/com1_freq_hz", 11850);
    xphost::set_int(stby, 11800);
    start_linked(true, "[Key0101]\nmode = loop\ndataref = " + stby +
                           "\ntype = int\nmin = 11800\nmax = 13697\nincrement = 1\n");
    send_and_wait({frame("00000101"), frame("80000002")});  // COM1 and ALT; step 1
    cycles(2);
    ASSERT_EQ(get_rb_step(&tavu_live_board()->panel), 1);

    panel.send_event(0x20000001);
    std::string first = panel.read_reply();
    // The reply to the frame itself still shows the state before the event.
    EXPECT_EQ(first.substr(0, 40), frame("00COM1    118.500 ") + frame("01STBY    118<000>"));
    xphost::clear_command_log();
    cycles(1);
    EXPECT_EQ(xphost::get_int(stby), 11801);
    EXPECT_EQ(xphost::command_log().size(), 2u);  // the two brightness commands
    cycles(1);
    panel.send(frame(""));
    std::string next = panel.read_reply();
    EXPECT_EQ(visible(next.substr(0, 40)), visible(frame("00COM1    118.500 ") + frame("01STBY    118<010>")));
}

}  // namespace
