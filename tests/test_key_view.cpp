// The virtual panel's view of the keys: codes from the plugin's own decoder,
// assignments from the configuration in use.
#include <gtest/gtest.h>

#include "key_view.h"
#include "panel/controls.h"
#include "panel/decoder.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool has_label(const std::string &text)
{
    auto l = key_view::labels();
    return std::find(l.begin(), l.end(), text) != l.end();
}

// What the first key of WORD is assigned, or "(no key)".
std::string assigned(uint32_t word)
{
    auto k = key_view::event(word);
    return k.empty() ? "(no key)" : k[0].assigned;
}

TEST(key_view, codes_and_assignments_follow_the_state_and_the_file)
{
    key_view::set_board(1);
    key_view::forget();  // whatever a test before it in this process loaded
    EXPECT_EQ(key_view::records(), -1);
    EXPECT_EQ(assigned(0x80000005), "no configuration given");

    ASSERT_TRUE(key_view::load(TAVU_EXAMPLE_CONFIG));
    EXPECT_GT(key_view::records(), 0);
    panel_state_set(key_view::state(), 0, 0, 1, 0, 3, 0);  // COM1, kilohertz step, autopilot on HDG
    auto k = key_view::event(0x20000001);
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(k[0].code, 0x0101);
    EXPECT_EQ(k[0].assigned, "loop com1_stdby_freq_hz");
    EXPECT_EQ(assigned(0x8000000B), "nothing assigned");  // button 11
    EXPECT_TRUE(key_view::event(0x00000201).empty());     // selectors on COM2 and ALT: no key
    EXPECT_TRUE(has_label("button 5 0005 command landing_gear_toggle"));
    EXPECT_TRUE(has_label("radio knob up 1101 loop com2_stdby_freq_hz")) << key_view::state_text();
    EXPECT_EQ(key_view::state_text(), "radio COM2 submode 0 step 1 | autopilot ALT | switch mode 0");

    // In ADF mode the plugin's display moves the step from 0 to 1.
    panel_state_set(key_view::state(), 4, 0, 0, 0, 3, 0);
    k = key_view::event(0x20000001);
    ASSERT_EQ(k.size(), 1u);
    EXPECT_EQ(k[0].code, 0x4101);

    // The labels come from the file in use, read again when it changes.
    char path[] = "/tmp/tavu-keys-XXXXXX";
    int fd = mkstemp(path);
    const char text[] = "[Key0005]\nmode = command\ncommand = my/own/gear_lever\n";
    ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    close(fd);
    ASSERT_TRUE(key_view::load(path));
    unlink(path);
    EXPECT_EQ(key_view::records(), 1);
    EXPECT_TRUE(has_label("button 5 0005 command gear_lever"));
    EXPECT_FALSE(has_label("button 6 0006 command flaps_up"));
}

// Each board's view reads that board's sections of the file and names its
// keys as the file does; a section whose board mark is misspelt is no
// board's.
TEST(key_view, a_board_reads_its_own_sections)
{
    char path[] = "/tmp/tavu-keys-boards-XXXXXX";
    int fd = mkstemp(path);
    const char text[] = "[Key0005]\nmode = command\ncommand = sim/gear_one\n"
                        "[Board2.Key0005]\nmode = command\ncommand = sim/gear_two\n"
                        "[Board2.Key0006]\nmode = command\ncommand = sim/flaps_two\n"
                        "[Bord3.Key0005]\nmode = command\ncommand = sim/gear_three\n";
    ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
    close(fd);
    const struct {
        int board, records;
        const char *gear, *label;  // what button 5 does, and its label ("" for none)
    } cases[] = {
        {1, 1, "command gear_one", "button 5 0005 command gear_one"},
        {2, 2, "command gear_two", "button 5 Board2.Key0005 command gear_two"},
        {3, 0, "nothing assigned", ""},
        {4, 0, "nothing assigned", ""},
    };
    panel_state_set(key_view::state(), 0, 0, 1, 0, 3, 0);
    key_view::set_board(1);
    key_view::forget();
    for (const auto &c : cases) {
        key_view::set_board(c.board);
        EXPECT_EQ(key_view::board(), c.board);
        EXPECT_EQ(key_view::records(), -1) << "board " << c.board << ": the earlier board's file is forgotten";
        ASSERT_TRUE(key_view::load(path));
        EXPECT_EQ(key_view::records(), c.records) << "board " << c.board;
        EXPECT_TRUE(!*c.label || has_label(c.label)) << "board " << c.board << ": " << c.label;
        EXPECT_EQ(assigned(event_word(EVENT_PRESS, 5)), c.gear) << "board " << c.board;
        key_view::event(event_word(EVENT_RELEASE, 5));
    }
    key_view::set_board(2);
    ASSERT_TRUE(key_view::load(path));
    EXPECT_TRUE(has_label("button 6 Board2.Key0006 command flaps_two"));
    EXPECT_FALSE(has_label("button 6 0006 command flaps_two"));
    unlink(path);
    key_view::set_board(1);
}

// The view's names of every selector position, the last one (none
// selected) included.
TEST(key_view, the_state_names_each_position)
{
    const char *const radio[] = {"COM1", "COM2", "NAV1", "NAV2", "ADF", "DME", "XPDR", "CRS", "none"};
    const char *const autopilot[] = {"ALT", "IAS", "VS", "HDG", "CRS", "5", "6", "7", "none"};
    for (int m = 0; m < 9; m++) {
        panel_state_set(key_view::state(), m, 0, 0, 0, m, 0);
        const std::string text = key_view::state_text();
        EXPECT_EQ(text.substr(0, text.find(" submode")), std::string("radio ") + radio[m]) << text;
        EXPECT_NE(text.find(std::string("| autopilot ") + autopilot[m] + " |"), std::string::npos) << text;
    }
    panel_state_set(key_view::state(), 0, 0, 1, 0, 3, 0);
}

TEST(key_view, a_file_that_is_no_configuration_is_refused_at_once)
{
    char dir[] = "/tmp/tavu-keys-odd-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/fifo", zero = std::string(dir) + "/zero";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    // Neither blocks nor is read as a configuration: nothing is loaded, and
    // with a configuration loaded, it stays in use.
    for (int pass = 0; pass < 2; pass++) {
        const int before = key_view::records();
        for (const std::string &odd : {fifo, zero, std::string(dir)}) {
            EXPECT_EQ(key_view::load(odd), before >= 0) << odd;
            EXPECT_EQ(key_view::records(), before) << odd;
        }
        ASSERT_TRUE(key_view::load(TAVU_EXAMPLE_CONFIG));
    }
    unlink(fifo.c_str());
    unlink(zero.c_str());
    rmdir(dir);
}

}  // namespace
