// Reconnecting to the panel, over real pseudo-terminals: the configuration
// names a link in the simulator folder, as a user names a USB adapter, and
// the test pulls the device out (closes the pseudo-terminal) and plugs a new
// one in (points the link at a new pseudo-terminal). Every change of the link
// is told in the simulator's log by the flight loop.
#include "plugin_fixture.h"

#include "link/serial.h"
#include "panel/formal_logic.h"

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace testenv;
namespace fs = std::filesystem;

namespace {

const std::string NO_FILE = "No such file or directory";
const std::string NOT_A_TTY = "Inappropriate ioctl for device";

int threads_now()
{
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

double cpu_seconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

bool is_reply(const std::string &s)
{
    return s.size() >= 12 && s.compare(s.size() - 12, 3, "\x02" "20") == 0;
}

struct reconnect_test : plugin_test {
    std::string link;  // the configured port: a link to the current device
    int threads_before = 0;

    void SetUp() override
    {
        plugin_test::SetUp();
        link = sim.root + "/ttyPANEL";
        // A sanitizer starts a thread of its own beside the first thread
        // created: let that happen before counting.
        std::thread([] {}).join();
        threads_before = threads_now();
    }

    // Points the link at DEVICE's pseudo-terminal, as plugging it in does.
    void plug(const pty_panel &device) const
    {
        const std::string fresh = link + ".new";
        fs::create_symlink(device.slave_path, fresh);
        fs::rename(fresh, link);
    }

    void start_on(const std::string &port, bool reconnect = true)
    {
        sim.write_config("[mode]\nlog = on\n[serial]\nport = " + port + "\n" +
                         (reconnect ? "reconnect = on\n" : ""));
        start();
    }

    // Runs the flight loop until PRED holds.
    bool cycling_until(const std::function<bool()> &pred, int timeout_ms = 6000)
    {
        return wait_for([&] {
            cycles(1);
            return pred();
        }, timeout_ms);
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

    int started_count() const { return sim.log_count("Serial started"); }

    std::string told(const std::string &text) const { return "QuintrelIO: serial port " + link + text; }

    // The stop, which must end the reader within 3 s and leave no thread.
    void stop_in_time(const char *moment)
    {
        auto t0 = std::chrono::steady_clock::now();
        stop();
        auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_LT(took, std::chrono::seconds(3)) << moment;
        EXPECT_EQ(threads_now(), threads_before) << "a thread outlived the stop: " << moment;
        EXPECT_EQ(opened.load(), 0) << moment;
        EXPECT_EQ(sws.port.load(), PORT_NONE) << moment;
    }
};

TEST_F(reconnect_test, a_port_missing_at_start_opens_when_it_appears_each_cause_told_once)
{
    start_on(link);
    ASSERT_TRUE(cycling_until([&] { return xphost::debug_lines().size() == 1; }));
    cycling_for(2200);  // two more attempts, the same cause
    sim.write("ttyPANEL", "not a terminal");
    ASSERT_TRUE(cycling_until([&] { return xphost::debug_lines().size() == 2; }));
    cycling_for(1200);
    fs::remove(link);
    pty_panel device;
    plug(device);
    ASSERT_TRUE(cycling_until([&] { return started_count() == 1; }));
    device.send(frame("00000202"));
    EXPECT_TRUE(is_reply(device.read_reply()));
    cycling_for(50);

    const std::vector<std::string> expected = {
        told(" could not be opened: " + NO_FILE),
        told(" could not be opened: " + NOT_A_TTY),
        told(" opened"),
    };
    EXPECT_EQ(xphost::debug_lines(), expected);
    // The event log has the same messages, without the plugin's name.
    for (auto &line : expected)
        EXPECT_EQ(sim.log_count(line.substr(12)), 1) << line;
    EXPECT_EQ(get_rb_mode(), 1);
    stop_in_time("reading");
}

TEST_F(reconnect_test, a_pulled_device_is_reopened_and_nothing_queued_is_lost)
{
    auto device = std::make_unique<pty_panel>();
    plug(*device);
    start_on(link);
    ASSERT_TRUE(cycling_until([&] { return started_count() == 1; }));
    device->send(frame("00000202"));  // answered and queued: the loop has not taken it yet
    ASSERT_TRUE(is_reply(device->read_reply()));
    device->send("\x02" "0000");      // half a frame when the cable is pulled

    device.reset();  // pulled out
    auto again = std::make_unique<pty_panel>();
    plug(*again);    // and plugged in, at the same path
    ASSERT_TRUE(wait_for([&] { return started_count() == 2; }, 6000));
    cycles(1);
    EXPECT_EQ(get_rb_mode(), 1) << "the frame queued before the device went away was lost";

    again->send("0404\x03");  // the rest of the half frame: a frame of its own now
    EXPECT_TRUE(is_reply(again->read_reply()));
    cycles(1);
    EXPECT_NE(get_rb_mode(), 2) << "the half frame was finished on the new port";
    cycling_for(50);
    EXPECT_EQ(xphost::debug_lines(), (std::vector<std::string>{
                                         told(" opened"),
                                         told(": the device went away"),
                                         told(": the device came back"),
                                     }));
    EXPECT_EQ(sim.log_count("serial port " + link + ": the device went away"), 1);
    stop_in_time("right after a reopen");
}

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
    // master side sees the hang-up, and a frame there gets no reply.
    ::close(first.slave);
    first.slave = -1;
    pollfd p{first.master, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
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
    auto device = std::make_unique<pty_panel>();
    plug(*device);
    start_on(link);
    ASSERT_TRUE(cycling_until([&] { return started_count() == 1; }));
    device.reset();
    ASSERT_TRUE(cycling_until([&] { return xphost::debug_lines().size() == 2; }));
    stop_in_time("after the device went away");
}

TEST_F(reconnect_test, waiting_for_the_port_costs_no_processor_time)
{
    start_on(link);
    ASSERT_TRUE(cycling_until([&] { return xphost::debug_lines().size() == 1; }));
    const double cpu0 = cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double cpu = cpu_seconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("processor time while waiting: %.4f s in %.2f s (%.3f%%)\n", cpu, wall, 100.0 * cpu / wall);
    EXPECT_LT(cpu, 0.15) << "the reader busy-waits";
}

// Without the switch: one open at start, as it always was.
TEST_F(reconnect_test, without_the_switch_a_missing_port_is_not_tried_again)
{
    start_on(link, false);
    ASSERT_TRUE(cycling_until([&] { return xphost::debug_lines().size() == 1; }));
    pty_panel device;
    plug(device);
    cycling_for(1500);
    EXPECT_EQ(started_count(), 0);
    EXPECT_EQ(xphost::debug_lines(), std::vector<std::string>{told(" could not be opened: " + NO_FILE)});
    stop_in_time("ended reader");
    EXPECT_EQ(sim.log_count("Serial stopped"), 0);
}

TEST_F(reconnect_test, without_the_switch_a_pulled_device_stays_closed)
{
    stdout_capture out;
    auto device = std::make_unique<pty_panel>();
    plug(*device);
    start_on(link, false);
    ASSERT_TRUE(cycling_until([&] { return started_count() == 1; }));
    device.reset();
    pty_panel again;
    plug(again);
    ASSERT_TRUE(cycling_until([&] { return xphost::debug_lines().size() == 2; }));
    int before = out.count('.');
    cycling_for(1000);
    int dots = out.count('.') - before;
    EXPECT_GE(dots, 2);
    EXPECT_LE(dots, 14) << "the reader spins on a dead port";
    again.send(frame("00000202"));
    EXPECT_EQ(again.drain(300), "");
    EXPECT_EQ(started_count(), 1);
    EXPECT_EQ(xphost::debug_lines(), (std::vector<std::string>{told(" opened"), told(": the device went away")}));
    stop_in_time("reading a dead port");
    EXPECT_EQ(sim.log_count("Serial stopped"), 1);
}

}  // namespace
