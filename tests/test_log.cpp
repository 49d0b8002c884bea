// The event log: its line format, its switch, deletion at start, two writers.
#include "plugin_fixture.h"

#include "config/config.h"
#include "support/logger.h"

#include <filesystem>
#include <functional>
#include <regex>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace testenv;

namespace {

const char *LOG = "Resources/plugins/tavu_quintrel.log";

struct log_test : ::testing::Test {
    sim_folder sim;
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
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\d\d\.\d\d\.\d{4}-\d\d:\d\d:\d\d Aircraft path: /x/y/)" + eol)))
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
        if (reader >= 0) {
            char b;
            EXPECT_LE(read(reader, &b, 1), 0) << "a line went into the FIFO";
            close(reader);
            reader = -1;
        }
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

}  // namespace
