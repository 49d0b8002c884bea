// The serial link over a real pseudo-terminal: the test plays the panel on
// the master side, the plugin opens the slave's path from its configuration.
#include "plugin_fixture.h"

#include "link/serial.h"
#include "panel/formal_logic.h"

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testenv;

namespace {

int count_led_frames(const std::string &s)
{
    static const std::regex led("\x02" "20[0-9A-F]{8}\x03");
    return static_cast<int>(std::distance(std::sregex_iterator(s.begin(), s.end(), led),
                                          std::sregex_iterator()));
}

int open_fds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d))
        n++;
    closedir(d);
    return n;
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
    const std::string many = frame("20000001") + frame("") + frame("zz") +
                             frame(std::string(201, 'a')) + "\x03" + frame("1A2b3C4d");
    panel.send(many);
    std::string got;
    wait_for([&] {
        got += panel.drain(20);
        return count_led_frames(got) >= 6;
    });
    got += panel.drain(300);
    EXPECT_EQ(count_led_frames(got), 6) << visible(got);
}

TEST_F(serial_link, frames_reach_the_decoder_one_per_cycle)
{
    start_linked();
    send_and_wait({frame("00000202"), frame("00000404")});
    EXPECT_EQ(get_rb_mode(), 0);
    cycles(1);
    EXPECT_EQ(get_rb_mode(), 1);
    EXPECT_EQ(get_ap_mode(), 1);
    cycles(1);
    EXPECT_EQ(get_rb_mode(), 2);
    cycles(1);
    EXPECT_EQ(get_rb_mode(), 2);
}

TEST_F(serial_link, payload_forms_as_the_decoder_sees_them)
{
    start_linked();
    const struct {
        std::string bytes;
        int rb_mode, ap_mode;
    } cases[] = {
        {"0000\x03", 8, 8},                                   // before any STX: a frame of its own
        {frame("0000020a"), 1, 1},                            // lower-case digits
        {frame("00000808" + std::string(142, 'x')), 3, 3},    // only the first 8 count
        {frame(""), 3, 3},                                    // empty: no event
        {frame("0000"), 8, 8},                                // short: zeros behind its end
    };
    for (auto &c : cases) {
        send_and_wait({c.bytes});
        cycles(1);
        EXPECT_EQ(get_rb_mode(), c.rb_mode) << visible(c.bytes);
        EXPECT_EQ(get_ap_mode(), c.ap_mode) << visible(c.bytes);
    }
}

TEST_F(serial_link, queue_holds_four_frames_between_cycles)
{
    start_linked();
    std::vector<std::string> frames;
    for (int mode = 1; mode <= 6; mode++) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", 1u << (8 + mode));
        frames.push_back(frame(text));
    }
    send_and_wait(frames);
    std::vector<int> seen;
    for (int i = 0; i < 6; i++) {
        cycles(1);
        seen.push_back(get_rb_mode());
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 4, 4}));
}

TEST_F(serial_link, disabled_plugin_replies_but_ignores_events)
{
    start_linked(false);
    send_and_wait({frame("00000202")});
    cycles(2);
    EXPECT_EQ(get_rb_mode(), 0);
    XPluginEnable();
    XPluginDisable();
    send_and_wait({frame("00000202")});
    cycles(2);
    EXPECT_EQ(get_rb_mode(), 0);
}

TEST_F(serial_link, stop_sequence_with_a_running_reader)
{
    start_linked();
    panel.send("\x02" "1234");  // half a frame: discarded with the thread
    stop();
    auto log = sim.log();
    auto at = [&](const std::string &m) {
        return std::find(log.begin(), log.end(), m) - log.begin();
    };
    EXPECT_LT(at("serial_stop():"), at("Serial stopped"));
    EXPECT_LT(at("Serial stopped"), at("serial_stop(): was waiting for 0.5s"));
    EXPECT_LT(at("serial_stop(): was waiting for 0.5s"), at("serial_stop(): the serial handle closed"));
    EXPECT_LT(at("serial_stop(): the serial handle closed"), at("serial_stop(): the serials closed"));
    EXPECT_EQ(log.back(), "Plugin stopped");
    EXPECT_EQ(opened.load(), 0);
}

TEST_F(serial_link, idle_reader_turns_about_ten_times_a_second)
{
    stdout_capture out;
    start_linked();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int dots = out.count('.');
    EXPECT_GE(dots, 2);
    EXPECT_LE(dots, 14);
}

TEST_F(serial_link, vanished_device_does_not_spin_and_stop_completes)
{
    stdout_capture out;
    start_linked();
    panel.close_master();
    int before = out.count('.');
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int dots = out.count('.') - before;
    EXPECT_GE(dots, 2);
    EXPECT_LE(dots, 14) << "the reader spins on a dead port";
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
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop();
    EXPECT_EQ(sim.log().back(), "Plugin stopped");
}

// The plugin in a process whose standard output is a pipe that nobody
// reads, already full: every frame must still get its reply and the stop
// must come within 3 s. Returns 0 when it does, else a failure number.
int run_with_full_stdout(int frames)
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
    if (took >= 3.0) {
        std::fprintf(stderr, "the stop took %.2f s\n", took);
        return 12;
    }
    return sim.log().back() == "Plugin stopped" ? 0 : 13;
}

TEST(serial_stdout, a_stdout_nobody_reads_stops_neither_the_panel_nor_the_stop)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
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
        _exit(run_with_full_stdout(300));
    }
    close(fds[1]);  // the read end stays open and unread
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 600 && !ended; i++) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    ASSERT_TRUE(ended) << "the plugin hung on its standard output";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(serial_port, unusable_ports_end_the_reader_silently)
{
    const std::string names[] = {"", "no-such-tty", "/dev/null", "regular-file",
                                 "this-name-is-far-too-long-for-any-device-path-buffer"};
    for (auto &n : names) {
        sim_folder sim;
        xphost::reset();
        sim.write("regular-file", "x");
        const std::string port = n == "regular-file" ? sim.root + "/regular-file" : n;
        sim.write_config("[mode]\nlog = on\n[serial]\nport = " + port + "\n");
        int fds = open_fds();
        char a[256], b[256], c[256];
        XPluginStart(a, b, c);
        XPluginEnable();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(opened.load(), 0) << n;
        XPluginDisable();
        XPluginStop();
        EXPECT_EQ(sim.log_count("Serial started"), 0) << n;
        EXPECT_EQ(sim.log_count("Serial stopped"), 0) << n;
        EXPECT_EQ(sim.log_count("serial_stop(): the serials closed"), 1) << n;
        EXPECT_EQ(open_fds(), fds) << "port left open: " << n;
    }
}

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
    ASSERT_EQ(get_rb_step(), 1);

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
    EXPECT_EQ(visible(next.substr(0, 40)),
              visible(frame("00COM1    118.500 ") + frame("01STBY    118<010>")));
}

}  // namespace
