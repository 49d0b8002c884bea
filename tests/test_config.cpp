// The configuration loader and its line handler, from real files.
#include "config_reference.h"
#include "plugin_fixture.h"

#include "config/config.h"
#include "config/config_value.h"
#include "config/key_table.h"
#include "support/logger.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

using namespace testenv;

namespace {

struct config_test : ::testing::Test {
    // Each test starts from a loader that has read nothing, whatever ran
    // before it in this process: a record of its own.
    own_plugin plugin;
    sim_folder sim;
    int load(const std::string &text)
    {
        sim.write_config(text);
        return load_config(&tavu_live()->config, CONFIG_DEFAULT_FOLDER);
    }
};

TEST_F(config_test, port_alone_leaves_everything_else_empty)
{
    ASSERT_EQ(load("[serial]\nport = ttyUSB0\n"), 1);
    EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "ttyUSB0");
    EXPECT_STREQ(config_in_force(&tavu_live()->config).log, "");
    EXPECT_STREQ(config_in_force(&tavu_live()->config).keyinfo, "");
    EXPECT_STREQ(config_in_force(&tavu_live()->config).indication, "");
    EXPECT_EQ(config_in_force(&tavu_live()->config).reload_key_code, -1);
    EXPECT_FALSE(log_is_on());
}

TEST_F(config_test, log_switch_values)
{
    const struct {
        const char *value;
        int on;
    } cases[] = {{"on", 1}, {"ON", 1}, {"On", 0}, {"yes", 0}, {"1", 0}, {"", 0}};
    for (auto &c : cases) {
        ASSERT_EQ(load(std::string("[mode]\nlog = ") + c.value + "\n"), 1);
        EXPECT_EQ(log_is_on(), c.on) << c.value;
    }
}

TEST_F(config_test, reconnect_switch_is_exactly_on)
{
    EXPECT_FALSE(config_reconnect_on(&tavu_live()->config));  // a file without the line: off
    const struct {
        const char *value;
        int on;
    } cases[] = {{"on", 1}, {"ON", 0}, {"On", 0}, {"yes", 0}, {"", 0}, {"on", 1}};
    for (auto &c : cases) {
        ASSERT_EQ(load(std::string("[serial]\nreconnect = ") + c.value + "\n"), 1);
        EXPECT_EQ(config_reconnect_on(&tavu_live()->config), c.on) << c.value;
    }
    load("[debug]\nreconnect = off\n");  // another section: the switch stays
    EXPECT_TRUE(config_reconnect_on(&tavu_live()->config));
}

TEST_F(config_test, long_values_are_cut_to_their_field)
{
    // A port name as long as a line can carry ("port = " and 192 characters
    // make the parser's 199) is kept whole: device links run that long.
    const std::string port(192, 'p');
    const std::string log(300, 'l');
    ASSERT_EQ(load("[serial]\nport = " + port + "\n[mode]\nlog = " + log + "\n"), 1);
    EXPECT_EQ(std::string(config_in_force(&tavu_live()->config).port), port);
    EXPECT_LE(port.size(), static_cast<size_t>(CONFIG_PORT_MAX));
    // inih reads lines in pieces of 199 characters: the value holds what fits.
    // "log = " and 193 of the 300 letters; the rest is a line of its own,
    // without "=", that inih skips.
    EXPECT_LT(std::strlen(config_in_force(&tavu_live()->config).log), 260u);
    EXPECT_EQ(config_in_force(&tavu_live()->config).log[259], '\0');
    EXPECT_EQ(std::string(config_in_force(&tavu_live()->config).log), log.substr(0, 199 - 6));
}

TEST_F(config_test, reload_key_forms)
{
    const struct {
        const char *text;
        int32_t expected;
        bool bad;       // told as a bad reload key
        int board = 1;  // whose code it is
    } cases[] = {
        {"Board2.0004", 0x0004, false, 2},
        {" Board4.0x0101 ", 0x0101, false, 4},
        {"Board1.0004", 0x0004, false, 1},
        {"Board5.0004", -1, true},
        {"board2.0004", -1, true},
        {"Board2.", -1, true},
        {"Board2.0004x", -1, true},
        {"0x2701", 0x2701, false},
        {"2701", 0x2701, false},
        {"0X1a0b", 0x1A0B, false},
        {"", -1, false},
        {"FFFFFFFFFFFF", -1, false},  // too long saturates instead of wrapping onto a key
        // Not wholly a code: no reload key, rather than the code of what can be read.
        {"  42zz", -1, true},
        {"none", -1, true},
        {"0O04", -1, true},
        {"0x", -1, true},
        {"0101 x", -1, true},
    };
    for (auto &c : cases) {
        // The message shows the value as the parser hands it over, trimmed.
        const std::string told = std::string("Error! Bad reload key: ") + (c.text + std::strspn(c.text, " ")) +
                                 " (no key reloads the configuration)";
        const int before = sim.log_count(told);
        ASSERT_EQ(load(std::string("[mode]\nlog = on\n[operation]\nreload_key = ") + c.text + "\n"), 1);
        EXPECT_EQ(config_in_force(&tavu_live()->config).reload_key_code, c.expected) << c.text;
        EXPECT_EQ(config_in_force(&tavu_live()->config).reload_key_board, c.board) << c.text;
        EXPECT_EQ(sim.log_count(told) - before, c.bad ? 1 : 0) << c.text;
    }
    // A bad text gives no reload key on every load, also on one that does not
    // name it, and never keeps the code an earlier load had.
    load("[operation]\nreload_key = 0101\n");
    EXPECT_EQ(config_in_force(&tavu_live()->config).reload_key_code, 0x0101);
    load("[mode]\nlog = on\n[operation]\nreload_key = none\n");
    EXPECT_EQ(config_in_force(&tavu_live()->config).reload_key_code, -1);
    const int told = sim.log_count("Error! Bad reload key: none (no key reloads the configuration)");
    load("[mode]\nlog = on\n");
    EXPECT_EQ(config_in_force(&tavu_live()->config).reload_key_code, -1);
    EXPECT_EQ(sim.log_count("Error! Bad reload key: none (no key reloads the configuration)"), told + 1);
}

// A file's lines end in LF, CR LF or CR alone (an old Mac editor's): each
// is a line end, and every line is read, numbered as the file shows it.
TEST_F(config_test, every_kind_of_line_end_ends_a_line)
{
    const std::string lines[] = {"[serial]",        "port = ttyS1", "[Key0005]",  "mode = command",
                                 "command = sim/a", "[Key0006]",    "mode = Loop"};
    // The last, each line ending otherwise: CR alone, CR LF and LF mixed.
    for (const char *end : {"\n", "\r\n", "\r", ""}) {
        SCOPED_TRACE(testing::PrintToString(std::string(end)));
        renew_config(tavu_live());
        std::string text;
        int i = 0;
        for (auto &l : lines)
            text += l + (*end ? end : i++ % 3 == 0 ? "\r" : i % 3 == 2 ? "\r\n" : "\n");
        ASSERT_EQ(load(text), 1);
        EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "ttyS1");
        ASSERT_EQ(key_table_count(&tavu_live()->config.keys), 1);
        EXPECT_STREQ(key_table_records(&tavu_live()->config.keys)[0].name, "sim/a");
        ASSERT_EQ(config_problem_count(&tavu_live()->config), 1);
        EXPECT_EQ(std::string(config_problem(&tavu_live()->config, 0)),
                  "Resources/plugins/tavu_quintrel.ini, line 7, [Key0006]: Error! Unknown mode: Loop");
    }
}

TEST_F(config_test, last_value_wins_and_other_sections_are_ignored)
{
    ASSERT_EQ(load("[serial]\nport = a\nport = b\n[debug]\nport = c\n"), 1);
    EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "b");
}

TEST_F(config_test, inline_comments_need_a_blank_before_the_semicolon)
{
    ASSERT_EQ(load("[serial]\nport = ttyS0 ; the panel\n[debug]\nkeyinfo = on;off\n"), 1);
    EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "ttyS0");
    EXPECT_STREQ(config_in_force(&tavu_live()->config).keyinfo, "on;off");
}

TEST_F(config_test, a_load_overwrites_only_what_it_names)
{
    load("[serial]\nport = ttyUSB0\n[operation]\nindication = CUSTOM_INDICATION\n");
    sim.write("Aircraft/a/tavu_quintrel.ini", "[debug]\nkeyinfo = on\n");
    ASSERT_EQ(load_config(&tavu_live()->config, (sim.root + "/Aircraft/a/").c_str()), 1);
    EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "ttyUSB0");
    EXPECT_STREQ(config_in_force(&tavu_live()->config).keyinfo, "on");
    EXPECT_STREQ(config_in_force(&tavu_live()->config).indication, "CUSTOM_INDICATION");
}

TEST_F(config_test, missing_file_changes_nothing_and_is_logged)
{
    load("[mode]\nlog = on\n[serial]\nport = keep\n[Key0101]\nmode = loop\n");
    EXPECT_EQ(load_config(&tavu_live()->config, "Nowhere/"), 0);
    EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "keep");
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[0].mode, MODE_LOOP);
    EXPECT_EQ(sim.log_count("could not load config file Nowhere/tavu_quintrel.ini"), 1);
}

// The simulator's log names a file that could not be read and the system's
// reason: always for one that is there, for a missing one where it was the
// last place to look (the plugins folder's).
TEST_F(config_test, a_file_that_cannot_be_read_is_named_with_the_reason)
{
#ifdef _WIN32
    const std::string not_found = "";  // the system's own words, which differ by version
#else
    const std::string not_found = "No such file or directory";
#endif
    const std::string aircraft = sim.root + "/Aircraft/a/";
    const struct {
        const char *what;
        std::function<void()> make;
        std::string folder;
        std::string told;  // "" for nothing
    } cases[] = {
        {"no file in the plugins folder", [] {}, CONFIG_DEFAULT_FOLDER,
         "QuintrelIO: could not load config file Resources/plugins/tavu_quintrel.ini: " + not_found},
        {"a folder in the plugins folder's place",
         [] { std::filesystem::create_directories("Resources/plugins/tavu_quintrel.ini"); }, CONFIG_DEFAULT_FOLDER,
         "QuintrelIO: could not load config file Resources/plugins/tavu_quintrel.ini: Is a directory"},
        {"no file in the aircraft folder", [&] { std::filesystem::create_directories(aircraft); }, aircraft, ""},
        {"a folder in the aircraft folder's place",
         [&] { std::filesystem::create_directories(aircraft + "tavu_quintrel.ini"); }, aircraft,
         "QuintrelIO: could not load config file " + aircraft + "tavu_quintrel.ini: Is a directory"},
    };
    for (auto &c : cases) {
        std::filesystem::remove_all("Resources/plugins/tavu_quintrel.ini");
        std::filesystem::remove_all(sim.root + "/Aircraft");
        c.make();
        const size_t start = xphost::debug_lines().size();
        EXPECT_EQ(load_config(&tavu_live()->config, c.folder.c_str()), 0) << c.what;
        auto lines = xphost::debug_lines();
        const std::vector<std::string> told(lines.begin() + static_cast<long>(start), lines.end());
        if (c.told.empty()) {
            EXPECT_TRUE(told.empty()) << c.what << ": " << (told.empty() ? "" : told[0]);
        } else if (c.told.back() == ' ') {
            // The reason in the system's words: some text after the name.
            ASSERT_EQ(told.size(), 1u) << c.what;
            EXPECT_EQ(told[0].rfind(c.told, 0), 0u) << told[0];
            EXPECT_GT(told[0].size(), c.told.size()) << told[0];
        } else {
            EXPECT_EQ(told, std::vector<std::string>{c.told}) << c.what;
        }
    }
}

TEST_F(config_test, folder_too_long_for_the_path_counts_as_missing)
{
    const std::string folder(2000, 'x');
    EXPECT_EQ(load_config(&tavu_live()->config, (folder + "/").c_str()), 0);
}

TEST_F(config_test, key_section_prefixes)
{
    ASSERT_EQ(load("[mode]\nlog = on\n"
                   "[key0101]\nmode = loop\n"  // lower case: not a key section
                   "[Ke1]\nmode = loop\n"      // not one of the prefixes
                   "[Key0x0102]\nmode = command\n"
                   "[LED3]\nmode = datarefPoll\n"
                   "[IND 04]\nmode = dataref\n"
                   "[Keyzz]\nmode = loop\n"),  // no hexadecimal code
              1);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[0].code, 0x0102);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[0].mode, MODE_COMMAND);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[1].code, 3);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[2].code, 4);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[2].mode, MODE_DATAREF);
    EXPECT_EQ(key_table_count(&tavu_live()->config.keys), 3);
    EXPECT_EQ(sim.log_count("Key section [Keyzz] has no hexadecimal code; line mode = loop ignored"), 1);
}

// A code is the run of hexadecimal digits after the prefix; a letter or a
// digit right behind it makes the section a typo that binds nothing, while a
// blank or another separator may begin a label.
TEST_F(config_test, key_section_codes)
{
    const struct {
        const char *section;
        int32_t code;  // -1: refused
    } cases[] = {
        {"Key0101 COM1 fine", 0x0101},
        {"Key0x0102", 0x0102},
        {"Key 0103", 0x0103},
        {"LED0104_label", 0x0104},
        {"IND0105-x", 0x0105},
        {"Key0106\tlabel", 0x0106},
        {"Key0107;", 0x0107},
        {"Key1O05", -1},
        {"Key00G5", -1},
        {"Key0xZZ", -1},
        {"Key01\xC3\x96"
         "05",
         -1},
        {"Key0x12g", -1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.section);
        const std::string told = std::string("Error! Bad key section: [") + c.section + "]";
        key_table_clear(&tavu_live()->config.keys);
        // The record before must keep its fields: the refused section's lines
        // go nowhere, not to the record that is open.
        ASSERT_EQ(load(std::string("[mode]\nlog = on\n[Key0001]\nmode = loop\ndataref = kept\n[") + c.section +
                       "]\nmode = command\ndataref = lost\ntype = float\n[Key0002]\nmode = dataref\n[" + c.section +
                       "]\ncommand = lost\n"),
                  1);
        EXPECT_STREQ(key_table_records(&tavu_live()->config.keys)[0].name, "kept");
        if (c.code < 0) {
            EXPECT_EQ(key_table_count(&tavu_live()->config.keys), 2);
            EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[0].type, TYPE_INT);
            EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[1].code, 2);
            EXPECT_STREQ(key_table_records(&tavu_live()->config.keys)[1].name, "");
            EXPECT_EQ(sim.log_count(told), 1);  // once per load, for both of its headers
        } else {
            EXPECT_EQ(key_table_count(&tavu_live()->config.keys), 3);
            EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[1].code, c.code);
            EXPECT_STREQ(key_table_records(&tavu_live()->config.keys)[1].name, "lost");
            EXPECT_STREQ(key_table_records(&tavu_live()->config.keys)[2].name, "lost");
            EXPECT_EQ(sim.log_count(told), 0);
        }
    }
    // Every load tells it again.
    load("[mode]\nlog = on\n[Key1O05]\nmode = loop\n");
    load("[mode]\nlog = on\n[Key1O05]\nmode = loop\n");
    EXPECT_EQ(sim.log_count("Error! Bad key section: [Key1O05]"), 3);
}

// The config lines of the simulator's log from index FROM on.
std::vector<std::string> sim_log_from(size_t from)
{
    auto lines = xphost::debug_lines();
    return std::vector<std::string>(lines.begin() + static_cast<long>(std::min(from, lines.size())), lines.end());
}

// The state of a module that has not loaded yet.
void fresh()
{
    renew_config(tavu_live());
}

std::vector<std::string> problems()
{
    std::vector<std::string> v;
    for (int i = 0; i < config_problem_count(&tavu_live()->config); i++)
        v.push_back(config_problem(&tavu_live()->config, i));
    return v;
}

// Every problem a load meets is one line in the simulator's log, naming the
// file, the line and the section, in the order of the file; the rest of the
// module sees the same lines.
TEST_F(config_test, problems_of_a_load_reach_the_simulators_log)
{
    fresh();
    load("[serial]\nport = clean\n");  // clean: nothing written, nothing kept
    const size_t start = xphost::debug_lines().size();
    ASSERT_EQ(load("[serial]\nport = clean\n"), 1);
    EXPECT_EQ(xphost::debug_lines().size(), start);
    EXPECT_EQ(config_problem_count(&tavu_live()->config), 0);
    const std::string path = "Resources/plugins/tavu_quintrel.ini";
    EXPECT_EQ(config_loaded_path(&tavu_live()->config), path);

    const std::string long_name(80, 'n');
    ASSERT_EQ(load("[operation]\n"        // 1
                   "reload_key = none\n"  // 2
                   "[Key0001]\n"          // 3
                   "dataref = early\n"    // 4
                   "mode = lop\n"         // 5
                   "[Key0002]\n"          // 6
                   "mode = loop\n"        // 7
                   "type = doubl\n"       // 8
                   "dataref = " +
                   long_name +
                   "\n"               // 9
                   "[Key1O05]\n"      // 10
                   "mode = loop\n"    // 11
                   "mode = loop\n"    // 12
                   "[Keyzz]\n"        // 13
                   "mode = loop\n"    // 14
                   "mode = loop\n"),  // 15
              1);
    const std::vector<std::string> expected = {
        path + ", line 4, [Key0001]: Error! No mode line before dataref = early in key section 0001: line ignored",
        path + ", line 5, [Key0001]: Error! Unknown mode: lop",
        path + ", line 8, [Key0002]: Error! Unknown type: doubl",
        path + ", line 9, [Key0002]: Error! Name too long (80 characters, at most 79) for dataref: " + long_name,
        path + ", line 11, [Key1O05]: Error! Bad key section: [Key1O05]",
        path + ", line 14, [Keyzz]: Key section [Keyzz] has no hexadecimal code",
        path + ", line 2, [operation]: Error! Bad reload key: none (no key reloads the configuration)",
    };
    EXPECT_EQ(problems(), expected);
    std::vector<std::string> written;
    for (auto &e : expected)
        written.push_back("QuintrelIO: " + e);
    EXPECT_EQ(sim_log_from(start), written);

    // The same problems again from the same file are not written twice when
    // no reload asked for them; the module still has them.
    const size_t again = xphost::debug_lines().size();
    ASSERT_EQ(load(sim.read("Resources/plugins/tavu_quintrel.ini")), 1);
    EXPECT_EQ(xphost::debug_lines().size(), again);
    EXPECT_EQ(problems(), expected);

    // A file that cannot be opened leaves the last load's lines and path.
    EXPECT_EQ(load_config(&tavu_live()->config, "Nowhere/"), 0);
    EXPECT_EQ(problems(), expected);
    EXPECT_EQ(config_loaded_path(&tavu_live()->config), path);

    // A file mended is clean: nothing more is written, nothing kept.
    const size_t mended = xphost::debug_lines().size();
    ASSERT_EQ(load("[operation]\nreload_key = 0004\n[Key0001]\nmode = loop\n"), 1);
    EXPECT_EQ(xphost::debug_lines().size(), mended);
    EXPECT_EQ(config_problem_count(&tavu_live()->config), 0);
}

// A reload key carried over from an earlier file is told with that file, and
// the line given with a full table is the first line refused.
TEST_F(config_test, problems_name_the_file_that_gave_them)
{
    fresh();
    const size_t start = xphost::debug_lines().size();
    ASSERT_EQ(load("[serial]\nport = x\n[operation]\nreload_key = 0O04\n"), 1);
    sim.write("Aircraft/a/tavu_quintrel.ini", "[serial]\nport = x\n");
    ASSERT_EQ(load_config(&tavu_live()->config, (sim.root + "/Aircraft/a/").c_str()), 1);
    EXPECT_EQ(config_loaded_path(&tavu_live()->config), sim.root + "/Aircraft/a/tavu_quintrel.ini");
    const std::string told = "Resources/plugins/tavu_quintrel.ini, line 4, [operation]: "
                             "Error! Bad reload key: 0O04 (no key reloads the configuration)";
    EXPECT_EQ(problems(), std::vector<std::string>{told});
    // Written once: the second load found it word for word again.
    EXPECT_EQ(sim_log_from(start), std::vector<std::string>{"QuintrelIO: " + told});

    std::string text = "[operation]\nreload_key = 1\n";  // lines 1 and 2
    for (int i = 0; i < KEY_TABLE_SIZE + 2; i++)
        text += "[Key0101]\nmode = loop\n";  // lines 3 + 2i and 4 + 2i
    ASSERT_EQ(load(text), 1);
    EXPECT_EQ(problems(), (std::vector<std::string>{"Resources/plugins/tavu_quintrel.ini, line " +
                                                    std::to_string(4 + 2 * KEY_TABLE_SIZE) +
                                                    ", [Key0101]: Error! Key table full (256 records): "
                                                    "2 lines of key sections ignored"}));
}

// The reload key bound as a record too performs it and reloads: a problem
// line at the reload key's line; a poll record of the code binds no press.
TEST_F(config_test, reload_key_bound_as_a_record_is_told)
{
    fresh();
    const std::string warned =
        "Resources/plugins/tavu_quintrel.ini, line 2, [operation]: Warning! reload_key = 0004 is "
        "also bound by [Key0004]: a press performs that record and reloads";
    ASSERT_EQ(load("[operation]\nreload_key = 0004\n[Key0004]\nmode = command\ncommand = sim/a\n"), 1);
    EXPECT_EQ(problems(), std::vector<std::string>{warned});
    ASSERT_EQ(load("[operation]\nreload_key = 0004\n[Key0005]\nmode = command\ncommand = sim/a\n"), 1);
    EXPECT_EQ(config_problem_count(&tavu_live()->config), 0);
}

// A number field whose value goes on after the number reads the number, as
// it always did, and the line is a problem line.
TEST_F(config_test, a_number_followed_by_other_characters_is_told_and_read_as_the_number)
{
    fresh();
    const std::string head = "[Key0101]\nmode = loop\ndataref = d\n";
    const struct {
        const char *line;
        int32_t max;
        const char *told;  // "" for none
    } cases[] = {
        {"max = 359abc", 359, "max = 359abc is not wholly a number: 359 is read, \"abc\" is not"},
        {"max = 35O", 35, "max = 35O is not wholly a number: 35 is read, \"O\" is not"},
        {"max = 1,5", 1, "max = 1,5 is not wholly a number: 1 is read, \",5\" is not"},
        {"max = abc", 0, "max = abc is not a number: 0 is read"},
        {"max = -12", -12, ""},
        {"max = 7 ; a comment", 7, ""},
    };
    for (auto &c : cases) {
        ASSERT_EQ(load(head + c.line + "\n"), 1) << c.line;
        EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[0].int_max, c.max) << c.line;
        const std::vector<std::string> none, one{std::string("Resources/plugins/tavu_quintrel.ini, line 4, "
                                                             "[Key0101]: Error! ") +
                                                 c.told};
        EXPECT_EQ(problems(), *c.told ? one : none) << c.line;
    }
}

// A float field that does not give a finite float is a problem line, and the
// field keeps the value it had.
TEST_F(config_test, a_float_field_without_a_finite_float_keeps_its_value)
{
    fresh();
    const std::string head = "[Key0101]\nmode = loop\ndataref = d\ntype = float\n";
    ASSERT_EQ(load(head + "min = 1\nmax = 5\nincrement = 0.5\n0 = 2\n1 = 3\nfast_increment = 1.5\n"), 1);
    EXPECT_EQ(config_problem_count(&tavu_live()->config), 0);
    const struct {
        const char *key;
        const char *value;
    } cases[] = {
        {"min", "-1e39"}, {"max", "1e39"}, {"increment", "1e39"},       {"0", "nan"}, {"1", "inf"},
        {"1", "-INF"},    {"0", "x"},      {"fast_increment", "1e400"}, {"min", ""},  {"max", "3.5e38"},
    };
    for (auto &c : cases) {
        ASSERT_EQ(load(head + c.key + " = " + c.value + "\n"), 1) << c.key << " = " << c.value;
        const std::string told = std::string("Error! ") + c.key + " = " + c.value +
                                 " is not a finite number: the field keeps its earlier value";
        EXPECT_EQ(problems(),
                  std::vector<std::string>{"Resources/plugins/tavu_quintrel.ini, line 5, [Key0101]: " + told})
            << c.key << " = " << c.value;
        const key_record &r = key_table_records(&tavu_live()->config.keys)[0];
        EXPECT_EQ(r.float_min, 1.0f);
        EXPECT_EQ(r.float_max, 5.0f);
        EXPECT_EQ(r.float_increment, 0.5f);
        EXPECT_EQ(r.float_value_0, 2.0f);
        EXPECT_EQ(r.float_value_1, 3.0f);
        // A new record starts without acceleration, and a refused value gives it none.
        EXPECT_EQ(r.float_fast_increment, 0.0f);
        EXPECT_EQ(r.has_fast_increment, 0);
    }
    // Finite values, the largest float's and a number too small for one among
    // them, are taken as before; a number followed by other characters is
    // read as the number, and told.
    ASSERT_EQ(load(head + "min = -3.4e38\nmax = 3.4e38\nincrement = 1e-50\n0 = 0.25x\n"), 1);
    EXPECT_EQ(problems(), std::vector<std::string>{"Resources/plugins/tavu_quintrel.ini, line 8, [Key0101]: Error! 0 "
                                                   "= 0.25x is not wholly a number: 0.25 is read, \"x\" is not"});
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[0].float_min, -3.4e38f);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[0].float_max, 3.4e38f);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[0].float_increment, 0.0f);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[0].float_value_0, 0.25f);
}

// A file larger than 1 MiB is refused before anything of it is read: the
// settings and keys in force stay, and the simulator's log says why.
TEST_F(config_test, a_file_over_one_mebibyte_is_refused_unread)
{
    fresh();
    ASSERT_EQ(load("[serial]\nport = keep\n[Key0101]\nmode = loop\n"), 1);
    const std::string head = "[serial]\nport = other\n[Key0202]\nmode = command\n";
    std::string text = head + std::string(CONFIG_FILE_MAX - head.size() - 1, ';') + "\n";
    ASSERT_EQ(text.size(), static_cast<size_t>(CONFIG_FILE_MAX));
    ASSERT_EQ(load(text), 1) << "a file of exactly 1 MiB is read";
    EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "other");
    ASSERT_EQ(load("[serial]\nport = keep\n[Key0101]\nmode = loop\n"), 1);

    text += "\n";  // one byte over
    const size_t start = xphost::debug_lines().size();
    EXPECT_EQ(load(text), 0);
    EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "keep");
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[0].code, 0x0101);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[0].mode, MODE_LOOP);
    EXPECT_EQ(sim_log_from(start),
              std::vector<std::string>{"QuintrelIO: could not load config file Resources/plugins/tavu_quintrel.ini: "
                                       "1048577 bytes, more than the 1048576 (1 MiB) a configuration file may hold"});
}

// A reload of 100,000 sections: the table fills, and the problem line names
// the first record left out (its line and section).
TEST_F(config_test, a_reload_of_a_hundred_thousand_sections_ends_with_the_table_full)
{
    fresh();
    std::string text;
    const int with_records = KEY_TABLE_SIZE + 44;
    char sec[32];
    for (int i = 0; i < with_records; i++) {
        std::snprintf(sec, sizeof sec, "[Key%04X]\nmode = loop\n", i);  // lines 2i + 1 and 2i + 2
        text += sec;
    }
    for (int i = with_records; i < 100000; i++)
        text += "[Key0]\n";
    ASSERT_LE(text.size(), static_cast<size_t>(CONFIG_FILE_MAX));
    ASSERT_EQ(load(text), 1);
    EXPECT_EQ(key_table_count(&tavu_live()->config.keys), KEY_TABLE_SIZE);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[KEY_TABLE_SIZE - 1].code, KEY_TABLE_SIZE - 1);
    EXPECT_EQ(problems(), (std::vector<std::string>{"Resources/plugins/tavu_quintrel.ini, line " +
                                                    std::to_string(2 * KEY_TABLE_SIZE + 2) +
                                                    ", [Key0100]: Error! Key table full (256 records): "
                                                    "44 lines of key sections ignored"}));
}

// At most 20 lines per load, then one that counts the rest.
TEST_F(config_test, many_problems_are_cut_to_twenty_lines_and_a_count)
{
    fresh();
    std::string text = "[Key0101]\n";
    for (int i = 0; i < 25; i++)
        text += "mode = bad" + std::to_string(i) + "\n";  // line 2 + i
    const size_t start = xphost::debug_lines().size();
    ASSERT_EQ(load(text), 1);
    auto lines = sim_log_from(start);
    ASSERT_EQ(lines.size(), 21u);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(lines[static_cast<size_t>(i)], "QuintrelIO: Resources/plugins/tavu_quintrel.ini, line " +
                                                     std::to_string(2 + i) + ", [Key0101]: Error! Unknown mode: bad" +
                                                     std::to_string(i));
    EXPECT_EQ(lines[20], "QuintrelIO: Resources/plugins/tavu_quintrel.ini: and 5 more");
    EXPECT_EQ(config_problem_count(&tavu_live()->config), 21);
    EXPECT_EQ(std::string(config_problem(&tavu_live()->config, 20)), "Resources/plugins/tavu_quintrel.ini: and 5 more");
    EXPECT_STREQ(config_problem(&tavu_live()->config, 21), "");
    EXPECT_STREQ(config_problem(&tavu_live()->config, -1), "");
}

}  // namespace

namespace {

// A parse's event log lines and switches, in order, as its sink gets them.
struct sink_record {
    std::vector<std::string> seen;
    config_log_sink sink{[](void *ctx, const char *text) { static_cast<sink_record *>(ctx)->seen.push_back(text); },
                         [](void *ctx, const char *value) {
                             static_cast<sink_record *>(ctx)->seen.push_back(std::string("switch ") + value);
                         },
                         this};
};

}  // namespace

// A text parses into a value over the configuration in force and touches
// nothing of it: the settings, the records, the problems and the log stay
// until the value is applied. By position the file's record takes over the
// fields of the record in force it does not name; what the file does not
// name stays.
TEST_F(config_test, a_parse_gives_a_value_that_the_apply_puts_in_force)
{
    ASSERT_EQ(load("[serial]\nport = keep\n[Key0101]\nmode = loop\ntype = float\nmax = 2.5\n[Key0202]\nmode = "
                   "command\n"),
              1);
    const std::string text = "[debug]\nkeyinfo = on\n[Key0303]\nmode = loop\nmin = 0.5\nmode = lop\n[mode]\nlog = on\n";
    auto v = std::make_unique<config_value>();
    sink_record rec;
    config_parse(v.get(), text.data(), text.size(), "a.ini", config_current(&tavu_live()->config), &rec.sink);

    EXPECT_STREQ(config_in_force(&tavu_live()->config).keyinfo, "");
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[0].code, 0x0101);
    EXPECT_EQ(config_problem_count(&tavu_live()->config), 0);
    EXPECT_FALSE(log_is_on());

    EXPECT_STREQ(v->settings.port, "keep");
    EXPECT_STREQ(v->settings.keyinfo, "on");
    EXPECT_STREQ(v->settings.log, "on");
    ASSERT_EQ(v->opened, 2);
    EXPECT_EQ(v->file[0].code, 0x0303);
    EXPECT_EQ(v->file[0].type, TYPE_FLOAT);  // taken over from the record in force
    EXPECT_EQ(v->file[0].float_max, 2.5f);
    EXPECT_EQ(v->file[0].float_min, 0.5f);
    EXPECT_EQ(v->file[1].mode, MODE_NOP);
    EXPECT_EQ(v->file_line[1], 6);
    ASSERT_EQ(v->problem_total, 1);
    EXPECT_STREQ(v->problem[0], "a.ini, line 6, [Key0303]: Error! Unknown mode: lop");
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"Error! Unknown mode: lop", "switch on"}));

    config_apply(&tavu_live()->config, v.get());
    EXPECT_STREQ(config_in_force(&tavu_live()->config).keyinfo, "on");
    EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "keep");
    EXPECT_EQ(key_table_count(&tavu_live()->config.keys), 1);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[0].code, 0x0303);
    EXPECT_STREQ(key_table_origin_path(&tavu_live()->config.keys, 0), "a.ini");
    EXPECT_EQ(key_table_origin_line(&tavu_live()->config.keys, 0), 4);
    ASSERT_EQ(config_problem_count(&tavu_live()->config), 1);
    EXPECT_STREQ(config_problem(&tavu_live()->config, 0), "a.ini, line 6, [Key0303]: Error! Unknown mode: lop");
    EXPECT_FALSE(log_is_on()) << "the switch is the sink's to set";
}

// By key code the file's records are filled fresh and land on the records
// in force when the value is applied.
TEST_F(config_test, a_parse_by_key_code_merges_with_the_records_in_force)
{
    ASSERT_EQ(load("[Key0101]\nmode = loop\ntype = float\n[Key0202]\nmode = command\n"), 1);
    const std::string text = "[mode]\noverlay = key\n[Key0202]\nmode = dataref\n[Key0303]\nmode = loop\n";
    auto v = std::make_unique<config_value>();
    config_parse(v.get(), text.data(), text.size(), "b.ini", config_current(&tavu_live()->config), nullptr);
    EXPECT_EQ(v->overlay, OVERLAY_KEY);
    EXPECT_EQ(v->file[0].type, TYPE_INT);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[1].mode, MODE_COMMAND);
    config_apply(&tavu_live()->config, v.get());
    EXPECT_EQ(v->from[0], -1);  // the earlier 0101 stays
    EXPECT_EQ(v->from[1], 0);   // 0202 from the file
    EXPECT_EQ(v->from[2], 1);   // 0303 joins
    EXPECT_EQ(v->from[3], KEY_FROM_NONE);
    EXPECT_EQ(v->stay, 1);
    EXPECT_EQ(key_table_count(&tavu_live()->config.keys), 3);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[0].type, TYPE_FLOAT);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[1].mode, MODE_DATAREF);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[2].code, 0x0303);
    EXPECT_EQ(key_table_overlay(&tavu_live()->config.keys), OVERLAY_KEY);
    EXPECT_GT(key_overlay_count(&tavu_live()->config.keys), 0);
}

// The parse reads a text once, whatever its overlay rule and wherever the
// file names it, and gives what reading the rule first and then every line
// under it gives: the same value, the same problem lines and the same sink
// events in the same order. Over no records in force and over records whose
// type makes a line mean something else by position than by key code.
TEST_F(config_test, one_read_of_the_text_gives_what_the_rule_read_first_gives)
{
    const std::string record = "[Key0101]\nmode = loop\nmin = x1\nname = a/b\n";
    const std::string errors = "[Key0202]\nmode = lop\ntype = real\nwrap = maybe\n[KeyZ]\nmode = loop\n";
    std::string many;
    for (int i = 0; i < 60; i++)
        many += "[Key0303]\nmode = loop" + std::to_string(i) + "\nmin = y" + std::to_string(i) + "\n";
    const std::string texts[] = {
        "",
        record + errors,
        "[mode]\noverlay = key\nlog = on\n" + record + errors,
        "[mode]\nlog = on\n[Key0000]\nmin = 1\n" + record + errors + "[mode]\noverlay = key\n",
        record + "[mode]\noverlay = key\n" + errors + "[mode]\noverlay = position\n",
        "[mode]\noverlay = key\n" + record + "[mode]\noverlay = position\nlog = on\n" + errors,
        "[mode]\noverlay = position\n  key\n" + record,  // a continuation line names it
        record + "[mode]\noverlay = position\n  key\n; overlay = position\n",
        "\xEF\xBB\xBF[mode]\r\noverlay = key\r\n" + record + "[Key0101]\nmode = loop\nmin = 2" + std::string(250, ' ') +
            "overlay = key\n",                                                 // the rest of a long line read as a line
        record + std::string("x\0y\n", 4) + errors + "[mode]\noverlay=key\n",  // a NUL byte in a line
        record + many + "[mode]\noverlay = key\n",                             // more events than the first room holds
        "[mode]\noverlay = key\n" + record + many + "[mode]\noverlay = what\n",
    };
    const std::string in_force[] = {"", "[Key0101]\nmode = loop\ntype = float\nname = c/d\n[Key0202]\nmode = "
                                        "command\ntype = float\n[Key0303]\nmode = loop\ntype = float\n"};
    auto one = std::make_unique<config_value>();
    auto reference = std::make_unique<config_value>();
    for (const std::string &base : in_force) {
        for (const std::string &text : texts) {
            SCOPED_TRACE(testing::Message() << "over " << base.size() << " bytes in force: " << text);
            renew_config(tavu_live());
            ASSERT_EQ(load(base), 1);
            config_reference::events got, want;
            config_parse(one.get(), text.data(), text.size(), "c.ini", config_current(&tavu_live()->config), &got.sink);
            config_reference::parse(reference.get(), text.data(), text.size(), "c.ini",
                                    config_current(&tavu_live()->config), &want.sink);
            EXPECT_EQ(config_reference::difference(*one, *reference), "");
            EXPECT_EQ(got.seen, want.seen);
            EXPECT_EQ(one->log, &got.sink) << "the caller's sink, for the apply";
            config_parse(one.get(), text.data(), text.size(), "c.ini", config_current(&tavu_live()->config), nullptr);
            config_reference::parse(reference.get(), text.data(), text.size(), "c.ini",
                                    config_current(&tavu_live()->config), nullptr);
            EXPECT_EQ(config_reference::difference(*one, *reference), "");
        }
    }
}

// Each row of the settings table names where its setting is kept: the
// file's value lands there, cut to the row's room, and nowhere else.
TEST_F(config_test, every_setting_lands_in_the_field_its_row_names)
{
    for (const setting_row &row : config_settings) {
        SCOPED_TRACE(std::string(row.section) + "." + row.key);
        renew_config(tavu_live());
        const std::string value = row.max >= row.min ? "25" : std::string(150, 'v');
        ASSERT_EQ(load(std::string("[") + row.section + "]\n" + row.key + " = " + value + "\n"), 1);
        const std::string expected = value.substr(0, row.room - 1);
        EXPECT_EQ(std::string(setting_text(config_in_force(&tavu_live()->config), row)), expected);
        for (const setting_row &other : config_settings) {
            if (&other != &row) {
                EXPECT_STREQ(setting_text(config_in_force(&tavu_live()->config), other), "") << other.key;
            }
        }
    }
}

namespace {

// Boards 2 to 4 are named beside board 1: their ports in [serial2] ...,
// their records in [Board2.Key0101] ...; board 1's table holds only its own
// records, a misspelt mark binds nothing and is told at its line, and a port
// named for two boards is kept for the first of them only.
TEST_F(config_test, boards_are_named_beside_board_one)
{
    fresh();
    ASSERT_EQ(load("[serial]\n"             // 1
                   "port = /dev/ttyUSB0\n"  // 2
                   "[serial2]\n"            // 3
                   "port = /dev/ttyUSB1\n"  // 4
                   "reconnect = on\n"       // 5
                   "[serial3]\n"            // 6
                   "port = /dev/ttyusb0\n"  // 7
                   "[Key0001]\n"            // 8
                   "mode = command\n"       // 9
                   "[Board2.Key0002]\n"     // 10
                   "mode = command\n"       // 11
                   "[Bord2.Key0003]\n"      // 12
                   "mode = command\n"       // 13
                   "[Board5.Key0004]\n"     // 14
                   "mode = command\n"       // 15
                   "[serial5]\n"            // 16
                   "port = /dev/ttyUSB5\n"  // 17
                   "[Board1.Key0005]\n"     // 18
                   "mode = command\n"),     // 19
              1);
    const settings_record &s = config_in_force(&tavu_live()->config);
    EXPECT_STREQ(s.port, "/dev/ttyUSB0");
    EXPECT_STREQ(s.board_port[0], "/dev/ttyUSB1");
    EXPECT_STREQ(s.board_reconnect[0], "on");
    EXPECT_STREQ(s.board_port[1], "") << "the port of board 1 again: board 3 is not opened";
    const key_record *table = key_table_records(&tavu_live()->config.keys);
    ASSERT_EQ(key_table_count(&tavu_live()->config.keys), 2);
    EXPECT_EQ(table[0].code, 0x0001);
    EXPECT_EQ(table[1].code, 0x0005);
    const std::string path = "Resources/plugins/tavu_quintrel.ini";
    const std::vector<std::string> want = {
        path + ", line 13, [Bord2.Key0003]: Error! Bad board mark: [Bord2.Key0003] names no board (boards 2 to 4 "
               "are [serial2] ... and [Board2.Key0101] ...): its lines are ignored",
        path + ", line 15, [Board5.Key0004]: Error! Bad board mark: [Board5.Key0004] names no board (boards 2 to 4 "
               "are [serial2] ... and [Board2.Key0101] ...): its lines are ignored",
        path + ", line 17, [serial5]: Error! Bad board mark: [serial5] names no board (boards 2 to 4 are "
               "[serial2] ... and [Board2.Key0101] ...): its lines are ignored",
        path + ", line 7, [serial3]: Error! port = /dev/ttyusb0 is named for board 1 and board 3: board 3's port "
               "is not opened",
    };
    EXPECT_EQ(problems(), want);

    // A file that names no board reads as it always has: a dotted label
    // after a key section's code stays part of board 1's section.
    fresh();
    ASSERT_EQ(load("[Key0101 COM1.standby]\nmode = command\n[Board.notes]\nx = 1\n"), 1);
    EXPECT_EQ(key_table_count(&tavu_live()->config.keys), 1);
    EXPECT_EQ(config_problem_count(&tavu_live()->config), 0);
}

std::vector<std::string> codes_of(int board)
{
    const key_table_state *kt = config_board_keys(&tavu_live()->config, board);
    std::vector<std::string> out;
    for (int i = 0; i < key_table_count(kt); i++) {
        char text[128];
        std::snprintf(text, sizeof text, "%04X %s", static_cast<unsigned>(key_table_records(kt)[i].code),
                      key_table_records(kt)[i].name);
        out.push_back(text);
    }
    return out;
}

// Each board's records are a table of their own: a file's records of board
// N land on board N's records in force by the file's rule, by position or by
// key code, and leave the other boards' as they were. A board's problems
// come after board 1's, and its overlay lines are named.
TEST_F(config_test, each_boards_records_land_on_that_boards_records)
{
    fresh();
    ASSERT_EQ(load("[Key0001]\nmode = command\ncommand = a/one\n"
                   "[Board2.Key0001]\nmode = command\ncommand = b/one\n"
                   "[Board2.Key0002]\nmode = command\ncommand = b/two\n"
                   "[Board3.Key0001]\nmode = command\ncommand = c/one\n"),
              1);
    EXPECT_EQ(codes_of(1), (std::vector<std::string>{"0001 a/one"}));
    EXPECT_EQ(codes_of(2), (std::vector<std::string>{"0001 b/one", "0002 b/two"}));
    EXPECT_EQ(codes_of(3), (std::vector<std::string>{"0001 c/one"}));
    EXPECT_TRUE(codes_of(4).empty());

    // By position: board 2's first record is replaced, its second stays;
    // board 1's and board 3's are untouched.
    sim.write("aircraft.ini", "[Board2.Key0009]\nmode = command\ncommand = b/nine\n");
    ASSERT_EQ(load_config_file(&tavu_live()->config, "aircraft.ini"), 1);
    EXPECT_EQ(codes_of(1), (std::vector<std::string>{"0001 a/one"}));
    EXPECT_EQ(codes_of(2), (std::vector<std::string>{"0009 b/nine", "0002 b/two"}));
    EXPECT_EQ(codes_of(3), (std::vector<std::string>{"0001 c/one"}));
    const auto lines = xphost::debug_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "QuintrelIO: board 2:   record 1: 0001 -> 0009"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "QuintrelIO: board 2:   earlier records that stay, from Resources/plugins/tavu_quintrel.ini: "
                         "record 2 (0002, line 8)"),
              1);

    // By key code: board 2's 0002 is replaced, board 1 gains 0003, and a
    // bad mode of board 4 is told after board 1's problem.
    ASSERT_EQ(load("[mode]\noverlay = key\n"                                  // 1-2
                   "[Board2.Key0002]\nmode = command\ncommand = b/TWO\n"      // 3-5
                   "[Key0003]\nmode = command\ncommand = a/three\n"           // 6-8
                   "[Board4.Key0007]\nmode = bogus\n[Key0004]\nmode = x\n"),  // 9-12
              1);
    EXPECT_EQ(codes_of(1), (std::vector<std::string>{"0001 a/one", "0003 a/three"}));
    EXPECT_EQ(codes_of(2), (std::vector<std::string>{"0009 b/nine", "0002 b/TWO"}));
    EXPECT_EQ(codes_of(3), (std::vector<std::string>{"0001 c/one"}));
    const std::string path = "Resources/plugins/tavu_quintrel.ini";
    EXPECT_EQ(problems(), (std::vector<std::string>{path + ", line 12, [Key0004]: Error! Unknown mode: x",
                                                    path + ", line 10, [Board4.Key0007]: Error! Unknown mode: bogus"}));
}

}  // namespace
