// The event log: its line format, its switch, deletion at start, two writers.
#include "plugin_fixture.h"

#include "config/config.h"
#include "support/logger.h"

#include <filesystem>
#include <functional>
#include <regex>
#include <thread>
#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace testenv;

namespace {

#ifndef _WIN32
// Closes the reading end of a FIFO put in the log's place, if one is open,
// and fails if a line went into it.
void close_fifo_unwritten(int *reader)
{
    if (*reader < 0)
        return;
    char b;
    EXPECT_LE(read(*reader, &b, 1), 0) << "a line went into the FIFO";
    close(*reader);
    *reader = -1;
}
#endif

const char *LOG = "Resources/plugins/tavu_quintrel.log";

struct log_test : ::testing::Test {
    sim_folder sim;
    void SetUp() override { settle_files = log_flush; }
};

TEST_F(log_test, line_has_a_twenty_character_local_timestamp)
{
    log_set_switch("on");
    log_write("Aircraft path: %s", "/x/y/");
    const std::string text = sim.read(LOG);
#ifdef _WIN32
    const std::string eol = "\r\n";  // a text file in Windows' own line ends
#else
    const std::string eol = "\n";
#endif
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d\d\.\d\d\.\d{4}-\d\d:\d\d:\d\d Aircraft path: /x/y/)" + eol)))
        << text;
}

TEST_F(log_test, nothing_is_written_while_off)
{
    for (const char *v : {"On", "yes", "1", ""}) {
        log_set_switch(v);
        log_write("x");
        EXPECT_FALSE(sim.exists(LOG)) << v;
    }
    log_set_switch("ON");
    log_write("x");
    log_write("y");
    EXPECT_EQ(sim.log(), (std::vector<std::string>{"x", "y"}));
}

TEST_F(log_test, remove_deletes_read_only_and_ignores_missing)
{
    EXPECT_EQ(log_remove(), 1);
    sim.write(LOG, "old\n");
    std::filesystem::permissions(LOG, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                          std::filesystem::perms::others_read);
    EXPECT_EQ(log_remove(), 1);
    EXPECT_FALSE(sim.exists(LOG));
}

TEST_F(log_test, two_threads_never_interleave_lines)
{
    log_set_switch("on");
    auto writer = [](char tag) {
        for (int i = 0; i < 300; i++)
            log_write("%c%c%c%c%c%c%c%c %d", tag, tag, tag, tag, tag, tag, tag, tag, i);
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    auto lines = sim.log();
    ASSERT_EQ(lines.size(), 600u);
    std::regex whole(R"((aaaaaaaa|bbbbbbbb) \d+)");
    for (auto &l : lines)
        EXPECT_TRUE(std::regex_match(l, whole)) << l;
}

TEST_F(log_test, only_a_regular_file_takes_lines_and_nothing_waits)
{
    log_set_switch("on");
    [[maybe_unused]] int reader = -1;  // the read end of the FIFO case
    const struct {
        const char *what;
        std::function<void()> make;
    } cases[] = {
        // FIFOs and links to devices are POSIX's; a folder is on both systems.
        {"a folder", [] { std::filesystem::create_directory(LOG); }},
#ifndef _WIN32
        {"a FIFO nobody reads", [] { ASSERT_EQ(mkfifo(LOG, 0644), 0); }},
        {"a FIFO that is read",
         [&] {
             ASSERT_EQ(mkfifo(LOG, 0644), 0);
             reader = open(LOG, O_RDONLY | O_NONBLOCK);
             ASSERT_GE(reader, 0);
         }},
        {"a link to /dev/zero", [] { ASSERT_EQ(symlink("/dev/zero", LOG), 0); }},
#endif
    };
    for (auto &c : cases) {
        c.make();
        {
            watchdog w(20, std::string("a log line into ") + c.what);
            EXPECT_EQ(log_write("lost"), 0);
        }
#ifndef _WIN32
        close_fifo_unwritten(&reader);
#endif
        std::filesystem::remove(LOG);
    }
    log_write("kept");
    EXPECT_EQ(sim.log(), (std::vector<std::string>{"kept"}));
}

TEST_F(log_test, unwritable_folder_loses_the_line_silently)
{
    std::filesystem::remove_all("Resources");
    log_set_switch("on");
    EXPECT_EQ(log_write("lost"), 0);
}

// With the writer thread running: the same lines reach the file, later.
struct log_writer_test : log_test {
    void SetUp() override
    {
        log_test::SetUp();
        log_set_switch("on");
        log_start();
    }
    void TearDown() override
    {
        log_hold_writer(0);
        log_stop();
    }
    // The bytes of a line as a direct write gives them, timestamp left open.
    static std::string line_pattern(const std::string &message)
    {
#ifdef _WIN32
        const std::string eol = "\r\n";
#else
        const std::string eol = "\n";
#endif
        return R"(\d\d\.\d\d\.\d{4}-\d\d:\d\d:\d\d )" + message + eol;
    }
};

TEST_F(log_writer_test, queued_lines_have_the_bytes_of_direct_ones)
{
    log_write("Aircraft path: %s", "/x/y/");
    // A line longer than any the plugin writes, formatted in its record.
    const std::string longer(3000, 'z');
    log_write("%s", longer.c_str());
    log_write("%d%%", 5);
    log_flush();
    const std::string text = sim.read(LOG);
    EXPECT_TRUE(std::regex_match(
        text, std::regex(line_pattern("Aircraft path: /x/y/") + line_pattern(longer) + line_pattern("5%"))))
        << text.size();
}

// The writer prints what the callers queued as formats and values: every
// line has the bytes the caller's own printing gives, in the callers' order,
// and a string is taken as it was at the call.
TEST_F(log_writer_test, lines_the_writer_prints_are_those_the_caller_would_print)
{
    std::vector<std::string> want;
    char text[1024];
#define LOGGED(...)                                                                                                    \
    do {                                                                                                               \
        std::snprintf(text, sizeof text, __VA_ARGS__);                                                                 \
        want.push_back(text);                                                                                          \
        log_write(__VA_ARGS__);                                                                                        \
    } while (0)
    LOGGED("Key%04X: %d (mode:%d submode:%d step:%d)", 0x303Au, -1, 3, 0, 2);
    LOGGED("Key%04X: %d (mode:%d submode:%d step:%d)", 0x1234ABCDu, 2147483647, -2147483647 - 1, 0, 9);
    LOGGED("%5.2f|%-8s|%+d|%#x|%o|%c|%%|%p", 3.14159, "ab", 7, 255u, 8u, 'q', static_cast<void *>(text));
#ifndef _WIN32  // the length modifiers Windows' format check does not know
    LOGGED("%ld %lld %zu %zd %jd %td %hhd %hd %lu %llx", -5L, -6LL, size_t{7}, static_cast<ptrdiff_t>(-8),
           static_cast<intmax_t>(9), static_cast<ptrdiff_t>(10), 300, 70000, 11UL, 0xFFFFFFFFFFFFULL);
#endif
    LOGGED("%e %g %G %a %10.3e %.0f %f", 1e300, 0.0001, 1e-10, 1.5, -2.5, 1e308, -0.0);
    LOGGED("%05d|%5d|%-5d|%3d|%x|%08lX|%llu|%lld|%o|%10u", -42, -42, 7, 123456, 0u, 0xABCDEFUL, 18446744073709551615ULL,
           -9223372036854775807LL - 1, 0777u, 4294967295u);
    LOGGED("%d%d%s%c", 0, -0, "|", '!');
    LOGGED("%.3s|%10s|%-10s|", "abcdef", "right", "left");
    LOGGED("Could not found dataref: %s", "sim/cockpit/radios/com1_stdby_freq_hz");
    LOGGED("no conversion at all");
    LOGGED("%s", "");
    // Forms the caller prints itself: the same bytes all the same.
    const std::string longer(300, 'y');
    LOGGED("%s", longer.c_str());
    LOGGED("%d %d %d %d %d %d %d %d %d", 1, 2, 3, 4, 5, 6, 7, 8, 9);
    LOGGED("%*d|%.*s", 6, 42, 2, "xyz");
    LOGGED("%123d", 5);
#undef LOGGED
    char changing[16] = "before";
    log_write("taken at the call: %s", changing);
    std::snprintf(changing, sizeof changing, "after");
    want.push_back("taken at the call: before");
    EXPECT_EQ(sim.log(), want);
}

TEST_F(log_writer_test, the_switch_counts_at_the_call)
{
    log_write("kept");
    log_set_switch("off");
    log_write("lost");
    log_set_switch("ON");
    log_write("kept too");
    EXPECT_EQ(sim.log(), (std::vector<std::string>{"kept", "kept too"}));
}

TEST_F(log_writer_test, two_threads_keep_their_own_order_and_whole_lines)
{
    auto writer = [](char tag) {
        for (int i = 0; i < 2000; i++)
            log_write("%c%c%c%c%c%c%c%c %d", tag, tag, tag, tag, tag, tag, tag, tag, i);
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    auto lines = sim.log();
    ASSERT_EQ(lines.size(), 4000u);
    int next[2] = {0, 0};
    for (auto &l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, std::regex(R"((aaaaaaaa|bbbbbbbb) (\d+))"))) << l;
        int &n = next[m[1].str()[0] - 'a'];
        EXPECT_EQ(std::stoi(m[2].str()), n) << l;
        n++;
    }
}

// The queue filled while its writer is held: what does not fit is counted,
// and told where it went missing once there is room again.
TEST_F(log_writer_test, a_full_queue_drops_lines_and_tells_how_many)
{
    log_hold_writer(1);
    const uint32_t dropped0 = log_dropped();
    int kept = 0;
    while (log_dropped() == dropped0)
        log_write("line %05d", kept++);
    kept--;  // the last call was the first one dropped
    for (int i = 0; i < 4; i++)
        log_write("dropped %d", i);
    EXPECT_EQ(log_dropped() - dropped0, 5u);
    // Each line takes 32 bytes: its header, its format and its one value.
    EXPECT_EQ(kept, LOG_QUEUE_BYTES / 32);
    log_hold_writer(0);
    log_flush();
    log_write("after");
    auto lines = sim.log();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kept) + 2);
    char want[16];
    for (int i = 0; i < kept; i++) {
        std::snprintf(want, sizeof want, "line %05d", i);
        ASSERT_EQ(lines[static_cast<size_t>(i)], want);
    }
    EXPECT_EQ(lines[static_cast<size_t>(kept)], "5 log lines dropped");
    EXPECT_EQ(lines.back(), "after");
}

TEST_F(log_writer_test, the_stop_writes_what_is_queued_and_tells_untold_drops)
{
    log_hold_writer(1);
    const uint32_t dropped0 = log_dropped();
    int kept = 0;
    while (log_dropped() == dropped0)
        log_write("line %05d", kept++);
    log_stop();  // held or not, the stop empties the queue
    auto lines = sim.log();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kept));
    EXPECT_EQ(lines.front(), "line 00000");
    EXPECT_EQ(lines[lines.size() - 2],
              "line " + std::string(5 - std::to_string(kept - 2).size(), '0') + std::to_string(kept - 2));
    EXPECT_EQ(lines.back(), "1 log lines dropped");
    // Stopped: a line is written at once, as before the start.
    log_write("direct");
    EXPECT_EQ(sim.log().back(), "direct");
}

TEST_F(log_writer_test, a_line_that_cannot_reach_the_file_is_lost_and_the_writer_goes_on)
{
    std::filesystem::create_directory(LOG);  // no regular file can be opened there
    const uint32_t dropped0 = log_dropped();
    log_write("lost");
    log_flush();
    EXPECT_EQ(log_dropped() - dropped0, 1u);
    std::filesystem::remove(LOG);
    log_write("kept");
    // Counted as a dropped line, and told in the file where it went missing.
    EXPECT_EQ(sim.log(), (std::vector<std::string>{"1 log lines dropped", "kept"}));
}

// What the file refuses is counted and its cause told once, with the
// system's reason, whatever stands in the log's place.
TEST_F(log_writer_test, a_log_path_that_is_no_file_loses_lines_and_tells_why)
{
    [[maybe_unused]] int reader = -1;
    const struct {
        const char *what;
        std::function<void()> make;
        const char *why;
    } cases[] = {
        {"a folder", [] { std::filesystem::create_directory(LOG); }, "Is a directory"},
#ifndef _WIN32
        {"a FIFO nobody reads", [] { ASSERT_EQ(mkfifo(LOG, 0644), 0); }, "not a regular file"},
        {"a FIFO that is read",
         [&] {
             ASSERT_EQ(mkfifo(LOG, 0644), 0);
             reader = open(LOG, O_RDONLY | O_NONBLOCK);
             ASSERT_GE(reader, 0);
         },
         "not a regular file"},
        {"a link to /dev/full", [] { ASSERT_EQ(symlink("/dev/full", LOG), 0); }, "not a regular file"},
#endif
    };
    for (auto &c : cases) {
        char text[320];
        EXPECT_EQ(log_take_failure_news(text, sizeof text), 0) << c.what;
        c.make();
        const uint32_t dropped0 = log_dropped();
        for (int i = 0; i < 3; i++)
            log_write("lost %d", i);
        log_flush();
        EXPECT_EQ(log_dropped() - dropped0, 3u) << c.what;
        const std::string told = std::string("event log: cannot write ") + LOG + ": " + c.why + "; 3 lines lost";
        ASSERT_EQ(log_take_failure_news(text, sizeof text), 1) << c.what;
        EXPECT_EQ(text, told) << c.what;
        // Told once: more lines lost to the same cause are counted, not told.
        log_write("lost again");
        log_flush();
        EXPECT_EQ(log_take_failure_news(text, sizeof text), 0) << c.what;
        ASSERT_EQ(log_failure_text(text, sizeof text), 1) << c.what;
        EXPECT_EQ(text, std::string("event log: cannot write ") + LOG + ": " + c.why + "; 4 lines lost") << c.what;
#ifndef _WIN32
        close_fifo_unwritten(&reader);
#endif
        std::filesystem::remove(LOG);
        // Each case a session of its own, its cause told anew; the stop
        // tells the file of the lines lost.
        log_stop();
        EXPECT_EQ(sim.log(), (std::vector<std::string>{"4 log lines dropped"})) << c.what;
        std::filesystem::remove(LOG);
        log_start();
    }
    log_write("kept");
    EXPECT_EQ(sim.log(), (std::vector<std::string>{"kept"}));
}

TEST_F(log_writer_test, a_second_cause_is_told_again)
{
    char text[320];
    std::filesystem::create_directory(LOG);
    log_write("lost");
    log_flush();
    ASSERT_EQ(log_take_failure_news(text, sizeof text), 1);
    std::filesystem::remove(LOG);
#ifndef _WIN32
    ASSERT_EQ(symlink("/dev/full", LOG), 0);
    log_write("lost");
    log_flush();
    ASSERT_EQ(log_take_failure_news(text, sizeof text), 1);
    EXPECT_EQ(text, std::string("event log: cannot write ") + LOG + ": not a regular file; 1 lines lost");
    std::filesystem::remove(LOG);
    // Back to the first cause: told already in this session.
    std::filesystem::create_directory(LOG);
    log_write("lost");
    log_flush();
    EXPECT_EQ(log_take_failure_news(text, sizeof text), 0);
    std::filesystem::remove(LOG);
#endif
}

// A cause the file recovered from (a line written whole since) is a new
// episode when it comes back: told again, with the lines lost in it.
TEST_F(log_writer_test, the_same_cause_after_the_file_recovered_is_told_again)
{
    char text[320];
    const std::string told = std::string("event log: cannot write ") + LOG + ": Is a directory; ";
    for (int episode = 0; episode < 3; episode++) {
        SCOPED_TRACE(episode);
        std::filesystem::create_directory(LOG);
        for (int i = 0; i <= episode; i++)
            log_write("lost");
        log_flush();
        ASSERT_EQ(log_take_failure_news(text, sizeof text), 1);
        EXPECT_EQ(text, told + std::to_string(episode + 1) + " lines lost");
        log_write("lost again");
        log_flush();
        EXPECT_EQ(log_take_failure_news(text, sizeof text), 0);  // the same episode
        std::filesystem::remove(LOG);
        log_write("written");  // the file has recovered
        log_flush();
        EXPECT_EQ(log_take_failure_news(text, sizeof text), 0);
        std::filesystem::remove(LOG);
    }
}

// The writer sleeps while nothing is queued: with the log off it never wakes,
// and with it on it wakes for lines only, a few looks after the last one.
TEST_F(log_writer_test, an_idle_writer_does_not_wake)
{
    log_set_switch("off");
    ASSERT_TRUE(wait_for([] { return log_writer_asleep() == 1; }));
    uint32_t before = log_writer_wakeups();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // idle, not a wait for an event
    EXPECT_EQ(log_writer_wakeups() - before, 0u) << "wakeups over 1 s idle with the log off";

    log_set_switch("on");
    before = log_writer_wakeups();
    log_write("one line");
    log_flush();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // idle
    const uint32_t woke = log_writer_wakeups() - before;
    // At most 10 in 10 s; over 2 s, the looks after the line (fewer than 10)
    // and the line's own wake.
    EXPECT_LE(woke, 10u) << "wakeups over 2 s after one line";
    ASSERT_TRUE(wait_for([] { return log_writer_asleep() == 1; }));
    before = log_writer_wakeups();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // idle
    EXPECT_EQ(log_writer_wakeups() - before, 0u) << "wakeups over 1 s idle with the log on";
    EXPECT_EQ(sim.log(), (std::vector<std::string>{"one line"}));
}

// A line queued while the writer sleeps reaches the file without a flush.
TEST_F(log_writer_test, a_sleeping_writer_is_woken_by_a_line)
{
    ASSERT_TRUE(wait_for([] { return log_writer_asleep() == 1; }));
    log_write("woke it");
    ASSERT_TRUE(wait_for([&] { return sim.exists(LOG) && sim.log() == std::vector<std::string>{"woke it"}; }));
}

#ifndef _WIN32
// A file system that fills: the lines it could not take are counted and
// told, and when space comes back the next line starts a line of its own.
TEST_F(log_writer_test, a_full_file_system_loses_lines_and_tells_how_many)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    std::filesystem::create_directories("Resources/plugins");
    const std::string where = (std::filesystem::current_path() / "Resources/plugins").string();
    if (mount("tmpfs", where.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "a tmpfs could not be mounted here: " << std::strerror(errno);
    struct unmount {
        std::string at;
        ~unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount_at_end{where};

    // All but one page taken by fillers: the log's lines fill the rest.
    int pages = 0;
    for (;; pages++) {
        const std::string name = "Resources/plugins/filler" + std::to_string(pages);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string page(4096, 'f');
        const ssize_t n = write(fd, page.data(), page.size());
        close(fd);
        if (n != static_cast<ssize_t>(page.size())) {
            std::filesystem::remove(name);
            break;
        }
    }
    ASSERT_GT(pages, 1);
    std::filesystem::remove("Resources/plugins/filler0");

    const uint32_t dropped0 = log_dropped();
    const int lines = 1000;
    for (int i = 0; i < lines; i++)
        log_write("line %04d", i);
    log_flush();
    const uint32_t lost = log_dropped() - dropped0;
    EXPECT_GT(lost, 0u);
    char text[320];
    ASSERT_EQ(log_take_failure_news(text, sizeof text), 1);
    EXPECT_EQ(text, std::string("event log: cannot write ") + LOG + ": No space left on device; " +
                        std::to_string(lost) + " lines lost");

    for (int i = 1; i < pages; i++)
        std::filesystem::remove("Resources/plugins/filler" + std::to_string(i));
    log_write("after");
    log_flush();

    const std::string file = sim.read(LOG);
    std::vector<std::string> got;
    for (size_t at = 0; at < file.size();) {
        const size_t end = file.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the file ends inside a line";
        got.push_back(file.substr(at, end - at));
        at = end + 1;
    }
    // Every line whole but at most one cut by the full disk, which then ends
    // where the next line begins.
    const std::regex stamped(R"(\d\d\.\d\d\.\d{4}-\d\d:\d\d:\d\d (.*))");
    int whole = 0, cut = 0;
    ASSERT_GE(got.size(), 2u);
    for (size_t i = 0; i + 2 < got.size(); i++) {
        std::smatch m;
        if (std::regex_match(got[i], m, stamped) && std::regex_match(m[1].str(), std::regex("line \\d{4}"))) {
            char want[16];
            std::snprintf(want, sizeof want, "line %04d", whole);
            EXPECT_EQ(m[1].str(), want);
            whole++;
        } else {
            cut++;
        }
    }
    EXPECT_LE(cut, 1) << "torn lines";
    EXPECT_EQ(static_cast<uint32_t>(lines - whole), lost);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[got.size() - 2], m, stamped)) << got[got.size() - 2];
    EXPECT_EQ(m[1].str(), std::to_string(lost) + " log lines dropped");
    ASSERT_TRUE(std::regex_match(got.back(), m, stamped)) << got.back();
    EXPECT_EQ(m[1].str(), "after");

    // The disk fills a second time in the run: a new episode, told again.
    for (int i = 0;; i++) {
        const std::string name = "Resources/plugins/again" + std::to_string(i);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string page(4096, 'f');
        const ssize_t n = write(fd, page.data(), page.size());
        close(fd);
        if (n != static_cast<ssize_t>(page.size()))
            break;
    }
    const uint32_t dropped1 = log_dropped();
    for (int i = 0; i < 1000; i++)
        log_write("again %04d", i);
    log_flush();
    const uint32_t lost_again = log_dropped() - dropped1;
    EXPECT_GT(lost_again, 0u);
    ASSERT_EQ(log_take_failure_news(text, sizeof text), 1) << "the second episode was not told";
    EXPECT_EQ(text, std::string("event log: cannot write ") + LOG + ": No space left on device; " +
                        std::to_string(lost_again) + " lines lost");
}
#endif

}  // namespace
