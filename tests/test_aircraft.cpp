// What the plugin does for the aircraft people fly: profiles kept outside the
// aircraft folders, names that appear after the load, 8.33 kHz COM radios and
// displays that follow the avionics power. Through the test host, with the
// flight loop's cycles and time driven by the test.
#include "plugin_fixture.h"

#include "config/config.h"
#include "config/key_table.h"
#include "core/drefs.h"
#include "core/reply_source.h"
#include "panel/decoder.h"
#include "panel/display.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace testenv;

namespace {

const char *LOGON = "[mode]\nlog = on\n";
const char *PROFILES = "Resources/plugins/tavu_profiles/";

struct aircraft : plugin_test {
    // The aircraft Aircraft/FOLDER/FILE, made the user's.
    std::string fly(const std::string &folder, const std::string &file)
    {
        const std::string path = sim.root + "/Aircraft/" + folder + "/";
        std::filesystem::create_directories(path);
        xphost::set_aircraft(file, path + file);
        return path;
    }
    // The simulator's log lines that name the file a reload read.
    static std::vector<std::string> loaded_lines()
    {
        std::vector<std::string> out;
        for (auto &l : xphost::debug_lines())
            if (l.find("configuration loaded from") != std::string::npos)
                out.push_back(l);
        return out;
    }
    static int lookups_of(const std::string &name)
    {
        auto all = xphost::lookups();
        return static_cast<int>(std::count(all.begin(), all.end(), name));
    }
    // One reply as the reader thread composes it, in a panel state.
    static std::string reply(int rb, int sub, int step, int ap = 6)
    {
        panel_state_set(&tavu_live_board()->panel, rb, sub, step, 0, ap, 0);
        reply_publish(tavu_live(), tavu_live_board());
        char buf[REPLY_CAPACITY];
        const int n = reply_compose(tavu_live_board(), buf, sizeof buf);
        return std::string(buf, static_cast<size_t>(n));
    }
};

// ------------------------------------------------------------------ overlays

// A twin's profile of nine records, two of them for the HDG knob up (3039).
std::string twin_records()
{
    auto loop = [](const char *code, const char *dref, int inc) {
        return std::string("[Key") + code + "]\nmode = loop\ndataref = " + dref +
               "\ntype = int\nmin = 0\nmax = 359\nincrement = " + std::to_string(inc) + "\n";
    };
    auto command = [](const char *code, const char *cmd) {
        return std::string("[Key") + code + "]\nmode = command\ncommand = " + cmd + "\n";
    };
    return loop("0101", "twin/com1_khz", 1) + loop("0100", "twin/com1_khz", -1) + command("0003", "twin/com1_flip") +
           loop("3039", "twin/hdg", 1) + loop("3038", "twin/hdg", -1) + command("3039", "twin/hdg_sync") +
           command("0005", "twin/gear") + loop("0039", "twin/alt", 100) + loop("0038", "twin/alt", -100);
}

// The report lines of the simulator's log from the one that begins with
// FIRST's file on.
std::vector<std::string> overlay_lines(const std::string &file)
{
    std::vector<std::string> out;
    bool in = false;
    for (auto &l : xphost::debug_lines()) {
        if (l.rfind("QuintrelIO: " + file + " loaded over ", 0) == 0)
            in = true;
        else if (in && l.rfind("QuintrelIO:   ", 0) != 0)
            in = false;
        if (in)
            out.push_back(l);
    }
    return out;
}

// The profile loaded over the example by position: the report names the
// nine records replaced, the 56 that stay and the keys served twice or more.
TEST_F(aircraft, a_profile_over_the_example_by_position_tells_what_it_replaced)
{
    sim.write_config(file_text(TAVU_EXAMPLE_CONFIG));
    const std::string profile = std::string(PROFILES) + "twin.ini";
    sim.write(profile, twin_records());
    fly("Twin", "twin.acf");
    start();
    EXPECT_TRUE(overlay_lines(CONFIG_DEFAULT_FOLDER CONFIG_FILE_NAME).empty());  // the start's two loads of one file
    EXPECT_EQ(key_overlay_count(&tavu_live()->config.keys), 0);
    re_register_all();
    const std::string ex = "Resources/plugins/tavu_quintrel.ini line ";
    EXPECT_EQ(
        overlay_lines(profile),
        (std::vector<std::string>{
            "QuintrelIO: " + profile +
                " loaded over 65 records in force, overlay by position: 9 replaced, 56 earlier records stay in force",
            "QuintrelIO:   record 1: 0001 -> 0101",
            "QuintrelIO:   record 2: 0000 -> 0100",
            "QuintrelIO:   record 3: 0101 -> 0003",
            "QuintrelIO:   record 4: 0100 -> 3039",
            "QuintrelIO:   record 5: 0003 -> 3038",
            "QuintrelIO:   record 6: 1001 -> 3039",
            "QuintrelIO:   record 7: 1000 -> 0005",
            "QuintrelIO:   record 8: 1101 -> 0039",
            "QuintrelIO:   record 9: 1100 -> 0038",
            "QuintrelIO:   earlier records that stay, from " + std::string(CONFIG_DEFAULT_FOLDER CONFIG_FILE_NAME) +
                ": record 10 (1003, line 95), record 11 (2001, line 134), record 12 (2000, line 141), record 13 "
                "(2101, line 148), record 14 (2100, line 155), record 15 (2003, line 162), record 16 (3001, line "
                "167), record 17 (3000, line 174), record 18 (3101, line 181), record 19 (3100, line 188), record 20 "
                "(3003, line 195), record 21 (4101, line 202), record 22 (4100, line 209), record 23 (4201, line 216), "
                "record 24 (4200, line 223), record 25 (4301, line 230), record 26 (4300, line 237), record 27 (4501, "
                "line 244), record 28 (4500, line 251), record 29 (5401, line 262) and 36 more",
            "QuintrelIO:   key 3039 is served by 3 records: " + profile + " line 19, " + profile + " line 33, " + ex +
                "412",
            "QuintrelIO:   key 3038 is served by 2 records: " + profile + " line 26, " + ex + "419",
            "QuintrelIO:   key 0005 is served by 2 records: " + profile + " line 36, " + ex + "473",
            "QuintrelIO:   key 0039 is served by 2 records: " + profile + " line 39, " + ex + "370",
            "QuintrelIO:   key 0038 is served by 2 records: " + profile + " line 46, " + ex + "377",
        }));
    EXPECT_EQ(key_table_count(&tavu_live()->config.keys), 65);
}

// With overlay = key the same records replace the example's records of their
// codes: still the example's 65, nine of them the profile's.
TEST_F(aircraft, a_profile_with_overlay_by_key_replaces_the_records_of_its_codes)
{
    sim.write_config(file_text(TAVU_EXAMPLE_CONFIG));
    const std::string profile = std::string(PROFILES) + "twin.ini";
    // Without the second HDG record: one record for each of nine codes, the
    // rule named after them (it holds for the whole file).
    std::string records = twin_records();
    const size_t sync = records.find("[Key3039]\nmode = command");
    records.erase(sync, records.find("[Key0005]") - sync);
    sim.write(profile, records + "[Key1001]\nmode = command\ncommand = twin/nav1_up\n[mode]\noverlay = key\n");
    fly("Twin", "twin.acf");
    start();
    std::vector<int32_t> before;
    for (int i = 0; i < key_table_count(&tavu_live()->config.keys); i++)
        before.push_back(key_table_records(&tavu_live()->config.keys)[i].code);
    re_register_all();
    ASSERT_EQ(key_table_count(&tavu_live()->config.keys), 65);
    std::vector<int32_t> after;
    for (int i = 0; i < key_table_count(&tavu_live()->config.keys); i++)
        after.push_back(key_table_records(&tavu_live()->config.keys)[i].code);
    EXPECT_EQ(after, before);  // every record in its place
    int mine = 0;
    for (int i = 0; i < 65; i++)
        mine += std::strncmp(key_table_records(&tavu_live()->config.keys)[i].name, "twin/", 5) == 0;
    EXPECT_EQ(mine, 9);
    EXPECT_STREQ(key_table_records(&tavu_live()->config.keys)[48].name,
                 "twin/hdg");  // [Key3039], the example's 49th record
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[48].int_increment, 1);
    const std::string ex = "Resources/plugins/tavu_quintrel.ini line ";
    EXPECT_EQ(
        overlay_lines(profile),
        (std::vector<std::string>{
            "QuintrelIO: " + profile +
                " loaded over 65 records in force, overlay by key code: 9 replaced, 56 earlier records stay in force",
            "QuintrelIO:   record 3: 0101 -> 0101",
            "QuintrelIO:   record 4: 0100 -> 0100",
            "QuintrelIO:   record 5: 0003 -> 0003",
            "QuintrelIO:   record 6: 1001 -> 1001",
            "QuintrelIO:   record 43: 0039 -> 0039",
            "QuintrelIO:   record 44: 0038 -> 0038",
            "QuintrelIO:   record 49: 3039 -> 3039",
            "QuintrelIO:   record 50: 3038 -> 3038",
            "QuintrelIO:   record 62: 0005 -> 0005",
            "QuintrelIO:   earlier records that stay, from " + std::string(CONFIG_DEFAULT_FOLDER CONFIG_FILE_NAME) +
                ": record 1 (0001, line 33), record 2 (0000, line 40), record 7 (1000, line 74), record 8 (1101, "
                "line 81), record 9 (1100, line 88), record 10 (1003, line 95), record 11 (2001, line 134), record "
                "12 (2000, line 141), record 13 (2101, line 148), record 14 (2100, line 155), record 15 (2003, line "
                "162), record 16 (3001, line 167), record 17 (3000, line 174), record 18 (3101, line 181), record 19 "
                "(3100, line 188), record 20 (3003, line 195), record 21 (4101, line 202), record 22 (4100, line "
                "209), record 23 (4201, line 216), record 24 (4200, line 223) and 36 more",
        }));
    // The plugins folder's file again: read over nothing, as at the start,
    // so nothing of the profile stays and there is nothing to report.
    fly("Other", "other.acf");
    re_register_all();
    EXPECT_TRUE(overlay_lines(CONFIG_DEFAULT_FOLDER CONFIG_FILE_NAME).empty());
    EXPECT_EQ(key_overlay_count(&tavu_live()->config.keys), 0);
    ASSERT_EQ(key_table_count(&tavu_live()->config.keys), 65);
    EXPECT_EQ(key_table_records(&tavu_live()->config.keys)[48].name, std::string("sim/cockpit/autopilot/heading_mag"));
    for (int i = 0; i < 65; i++)
        EXPECT_NE(std::strncmp(key_table_records(&tavu_live()->config.keys)[i].name, "twin/", 5), 0) << i;
}

// The commands begun by a press of BUTTON (and its release), in order.
std::vector<std::string> commands_begun_by_press(uint32_t button)
{
    xphost::clear_command_log();
    pass_to_sim(button, 0, 0, 0, 1);
    pass_to_sim(button, 0, 0, 0, 0);
    std::vector<std::string> begun;
    for (auto &c : xphost::command_log())
        if (c.what == xphost::phase::begin)
            begun.push_back(c.name);
    return begun;
}

// Each aircraft's file lands on the plugins folder's file alone: nothing of
// the aircraft flown before stays, whatever rule either file followed, and a
// record taken out of a file is gone at its next load.
TEST_F(aircraft, every_aircraft_load_starts_from_the_plugins_folders_file)
{
    for (const char *c : {"base/c5", "base/c6", "a/c5", "a/c5b", "a/c33", "c/c34", "d/c5"})
        xphost::add_command(c);
    auto command = [](const char *code, const char *cmd) {
        return std::string("[Key") + code + "]\nmode = command\ncommand = " + cmd + "\n";
    };
    const std::string base =
        std::string(LOGON) + "[serial]\nport = plugins\n" + command("0005", "base/c5") + command("0006", "base/c6");
    sim.write_config(base);
    const std::string by_key = "[mode]\noverlay = key\n[serial]\nport = a\n";
    sim.write(std::string(PROFILES) + "A.ini",
              by_key + command("0005", "a/c5") + command("0005", "a/c5b") + command("0033", "a/c33"));
    sim.write(std::string(PROFILES) + "C.ini", "[mode]\noverlay = key\n" + command("0034", "c/c34"));
    sim.write(std::string(PROFILES) + "D.ini", command("0005", "d/c5"));
    auto press = commands_begun_by_press;
    using names = std::vector<std::string>;
    start();

    fly("A", "A.acf");
    re_register_all();
    EXPECT_EQ(press(0x33), names{"a/c33"});
    EXPECT_EQ(press(0x05), (names{"a/c5", "a/c5b"}));
    EXPECT_EQ(press(0x06), names{"base/c6"});
    EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "a");

    for (const char *plane : {"B", "C"}) {  // B has no profile, C one by key of its own
        SCOPED_TRACE(plane);
        fly(plane, std::string(plane) + ".acf");
        re_register_all();
        EXPECT_EQ(press(0x33), names{});
        EXPECT_EQ(press(0x05), names{"base/c5"});
        EXPECT_EQ(press(0x06), names{"base/c6"});  // once: the table is not shifted
        EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "plugins");
    }
    EXPECT_EQ(press(0x34), names{"c/c34"});
    EXPECT_EQ(key_table_count(&tavu_live()->config.keys), 3);

    // By position: the profile's one record replaces the first, and the
    // report names the plugins folder's record that stays.
    fly("D", "D.acf");
    re_register_all();
    EXPECT_EQ(press(0x05), names{"d/c5"});
    EXPECT_EQ(press(0x06), names{"base/c6"});
    EXPECT_EQ(press(0x34), names{});
    const std::string d = std::string(PROFILES) + "D.ini";
    EXPECT_EQ(
        overlay_lines(d),
        (std::vector<std::string>{
            "QuintrelIO: " + d +
                " loaded over 2 records in force, overlay by position: 1 replaced, 1 earlier record stays in force",
            "QuintrelIO:   record 1: 0005 -> 0005",
            "QuintrelIO:   earlier records that stay, from Resources/plugins/tavu_quintrel.ini: record 2 (0006, "
            "line 9)",
        }));

    // A's profile without its record for 0033: gone at A's next load.
    fly("A", "A.acf");
    re_register_all();
    EXPECT_EQ(press(0x33), names{"a/c33"});
    sim.write(std::string(PROFILES) + "A.ini", by_key + command("0005", "a/c5"));
    re_register_all();
    EXPECT_EQ(press(0x33), names{});
    EXPECT_EQ(press(0x05), names{"a/c5"});
    EXPECT_EQ(press(0x06), names{"base/c6"});

    // The plugins folder's file is read again at each load: a record taken
    // out of it is gone too, under the aircraft's file as without one.
    sim.write_config(std::string(LOGON) + "[serial]\nport = plugins\n" + command("0005", "base/c5"));
    re_register_all();
    EXPECT_EQ(press(0x06), names{});
    EXPECT_EQ(press(0x05), names{"a/c5"});
    fly("B", "B.acf");
    re_register_all();
    EXPECT_EQ(press(0x06), names{});
    EXPECT_EQ(key_table_count(&tavu_live()->config.keys), 1);

    // A plugins folder's file that cannot be read at a load: its last
    // reading stands in for it, still under the aircraft's file alone.
    std::filesystem::remove(sim.root + "/" + CONFIG_DEFAULT_FOLDER + CONFIG_FILE_NAME);
    fly("A", "A.acf");
    re_register_all();
    EXPECT_EQ(press(0x05), names{"a/c5"});
    fly("B", "B.acf");
    re_register_all();
    EXPECT_EQ(press(0x05), names{"base/c5"});
    EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "plugins");
    EXPECT_STREQ(config_loaded_path(&tavu_live()->config), CONFIG_DEFAULT_FOLDER CONFIG_FILE_NAME);
}

// A profile that names its overlay rule after its records, or names one and
// then the other: its records land by the last rule it names, on the plugins
// folder's file alone, and the next aircraft's load finds that file as it is.
TEST_F(aircraft, a_profile_naming_its_overlay_rule_after_its_records_lands_by_that_rule)
{
    for (const char *c : {"base/c5", "base/c6", "e/c6", "f/c6"})
        xphost::add_command(c);
    auto command = [](const char *code, const char *cmd) {
        return std::string("[Key") + code + "]\nmode = command\ncommand = " + cmd + "\n";
    };
    sim.write_config(std::string(LOGON) + command("0005", "base/c5") + command("0006", "base/c6"));
    sim.write(std::string(PROFILES) + "E.ini", command("0006", "e/c6") + "[mode]\noverlay = key\n");
    sim.write(std::string(PROFILES) + "F.ini",
              "[mode]\noverlay = key\n" + command("0006", "f/c6") + "[mode]\noverlay = position\n");
    auto press = commands_begun_by_press;
    using names = std::vector<std::string>;
    start();
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        fly("E", "E.acf");
        re_register_all();
        EXPECT_EQ(press(0x05), names{"base/c5"});
        EXPECT_EQ(press(0x06), names{"e/c6"});
        const std::string e = std::string(PROFILES) + "E.ini";
        ASSERT_FALSE(overlay_lines(e).empty());
        EXPECT_NE(overlay_lines(e)[0].find("overlay by key code: 1 replaced, 1 earlier record stays in force"),
                  std::string::npos)
            << overlay_lines(e)[0];

        fly("F", "F.acf");
        re_register_all();
        // By position: the first record replaced by the profile's 0006.
        EXPECT_EQ(press(0x05), names{});
        EXPECT_EQ(press(0x06), (names{"f/c6", "base/c6"}));

        fly("B", "B.acf");
        re_register_all();
        EXPECT_EQ(press(0x05), names{"base/c5"});
        EXPECT_EQ(press(0x06), names{"base/c6"});
        EXPECT_EQ(key_table_count(&tavu_live()->config.keys), 2);
    }
}

// ------------------------------------------------------------------ profiles

TEST_F(aircraft, the_profile_named_after_the_aircraft_file_comes_between_its_folder_and_the_plugins_folder)
{
    sim.write_config(std::string(LOGON) + "[serial]\nport = plugins\n[debug]\nkeyinfo = plugins\n");
    sim.write(std::string(PROFILES) + "Cessna_172SP.ini", "[serial]\nport = profile\n");
    sim.write(std::string(PROFILES) + "Other.ini", "[serial]\nport = other\n");
    const std::string folder = fly("C172", "Cessna_172SP.acf");
    start();

    // No file in the aircraft's folder: its profile, over the settings in force.
    re_register_all();
    EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "profile");
    EXPECT_STREQ(config_in_force(&tavu_live()->config).keyinfo, "plugins");  // a load changes only what its file names
    const std::string profile_line = "configuration loaded from Resources/plugins/tavu_profiles/Cessna_172SP.ini";
    EXPECT_EQ(loaded_lines(), std::vector<std::string>{"QuintrelIO: " + profile_line});
    EXPECT_EQ(sim.log_count(profile_line), 1);

    // The aircraft folder's file still comes first, and is named.
    sim.write("Aircraft/C172/tavu_quintrel.ini", "[serial]\nport = aircraft\n");
    re_register_all();
    EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "aircraft");
    EXPECT_EQ(loaded_lines().back(), "QuintrelIO: configuration loaded from " + folder + "tavu_quintrel.ini");

    // A profile that does not load leaves the plugins folder's file.
    std::filesystem::remove(folder + "tavu_quintrel.ini");
    std::filesystem::remove(std::string(PROFILES) + "Cessna_172SP.ini");
    std::filesystem::create_directory(std::string(PROFILES) + "Cessna_172SP.ini");  // not a file
    re_register_all();
    EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "plugins");
    EXPECT_EQ(loaded_lines().size(), 2u);  // without a readable profile, nothing new is told
}

TEST_F(aircraft, the_profile_name_is_the_file_name_without_its_extension)
{
    sim.write_config(std::string(LOGON) + "[serial]\nport = plugins\n");
    const struct {
        const char *file;
        const char *profile;  // "" where none may be read
        const char *port;
    } cases[] = {
        {"Cessna_172SP.acf", "Cessna_172SP.ini", "stem"},
        {"Plane.with.dots.acf", "Plane.with.dots.ini", "dots"},
        {"NoExtension", "NoExtension.ini", "whole"},
        {".acf", "", "plugins"},  // no name: the folder's ".ini" is never read
        {"", "", "plugins"},
    };
    sim.write(std::string(PROFILES) + ".ini", "[serial]\nport = nameless\n");
    start();
    for (auto &c : cases) {
        if (c.profile[0])
            sim.write(std::string(PROFILES) + c.profile, std::string("[serial]\nport = ") + c.port + "\n");
        sim.write_config(std::string(LOGON) + "[serial]\nport = plugins\n");
        fly("A", c.file);
        re_register_all();
        EXPECT_STREQ(config_in_force(&tavu_live()->config).port, c.port) << c.file;
    }
}

TEST_F(aircraft, without_a_profiles_folder_the_logs_are_as_before)
{
    sim.write_config(std::string(LOGON) + "[serial]\nport = plugins\n");
    fly("C172", "c172.acf");
    start();
    const auto sim_before = xphost::debug_lines();
    re_register_all();
    EXPECT_FALSE(sim.exists(PROFILES));
    EXPECT_EQ(xphost::debug_lines(), sim_before);  // no line added to the simulator's log
    EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "plugins");
    for (auto &l : sim.log())
        EXPECT_EQ(l.find("tavu_profiles"), std::string::npos) << l;
}

// --------------------------------------------------------- late names

const char *LATE_LAMP = "[operation]\nindication = CUSTOM_INDICATION\n"
                        "[IND00]\nmode = datarefPoll\ndataref = late/lamp\ntype = int\n"
                        "[Key0101]\nmode = command\ncommand = late/command\n";

TEST_F(aircraft, a_dataref_made_three_seconds_after_the_load_lights_its_lamp_within_two_seconds)
{
    sim.write_config(std::string(LOGON) + LATE_LAMP);
    start();
    const int at_load = lookups_of("late/lamp");
    EXPECT_EQ(sim.log_count("Could not found dataref: late/lamp"), 1);

    cycles(30, 0.1f);  // three seconds of the flight loop
    const int before = lookups_of("late/lamp") - at_load;
    EXPECT_GE(before, 2);
    EXPECT_LE(before, 3);  // once a second at most
    EXPECT_EQ(key_custom_lamps(tavu_live()) & 1u, 0u);

    xphost::add_int("late/lamp", 1);
    xphost::add_command("late/command");
    int waited = 0;
    while (!(key_custom_lamps(tavu_live()) & 1u) && waited < 20) {
        cycles(1, 0.1f);
        waited++;
    }
    EXPECT_LT(waited, 20) << "the lamp did not light within 2 s";
    EXPECT_EQ(visible(reply(9, 0, 0)), visible(frame("2000000400")));  // the first custom lamp
    EXPECT_EQ(sim.log_count("found late: late/lamp"), 1);
    EXPECT_EQ(sim.log_count("found late: late/command"), 1);

    // Found: never looked up again, and the record acts without a reload.
    const int found_at = lookups_of("late/lamp");
    cycles(400, 0.1f);
    EXPECT_EQ(lookups_of("late/lamp"), found_at);
    EXPECT_EQ(sim.log_count("found late: late/lamp"), 1);
    EXPECT_EQ(sim.log_count("Could not found dataref: late/lamp"), 1);
    pass_to_sim(0x01, 0, 0, 1, 2);  // Key0101
    EXPECT_EQ(xphost::command_log().size(), 1u);
}

TEST_F(aircraft, missing_names_are_asked_once_a_second_for_thirty_seconds_after_each_load)
{
    sim.write_config(std::string(LOGON) + "[Key0101]\nmode = dataref\ndataref = never/there\ntype = int\n"
                                          "[Key0102]\nmode = loop\ndataref = never/there\ntype = int\n"
                                          "[Key0103]\nmode = command\ncommand = never/command\n");
    start();
    const int at_load = lookups_of("never/there");
    for (int second = 1; second <= 40; second++) {
        cycles(4, 0.25f);
        // Two records share the name: one lookup a second serves both.
        EXPECT_EQ(lookups_of("never/there") - at_load, std::min(second, 30)) << second;
    }
    EXPECT_EQ(sim.log_count("Could not found dataref: never/there"), 2);  // once per record

    // A reload opens the window again.
    re_register_all();
    const int at_reload = lookups_of("never/there");
    cycles(200, 0.25f);
    EXPECT_EQ(lookups_of("never/there") - at_reload, 30);

    // A long cycle makes one pass, not one for every second it covered.
    re_register_all();
    const int before_long = lookups_of("never/there");
    cycles(1, 10.0f);
    EXPECT_EQ(lookups_of("never/there") - before_long, 1);
}

// An aircraft's load reported as one long first cycle: the window counts its
// passes, not the flight loop's seconds, so it is still open after it.
TEST_F(aircraft, a_power_dataref_made_two_seconds_after_a_45_second_first_cycle_is_found)
{
    sim.write_config(std::string(LOGON) + "[display]\npower = late/power\n");
    start();
    EXPECT_EQ(sim.log_count("Could not found dataref: late/power"), 1);
    cycles(1, 45.0f);
    xphost::add_int("late/power", 0);
    cycles(20, 0.1f);
    EXPECT_EQ(sim.log_count("found late: late/power"), 1);
    EXPECT_EQ(drefs_power_on(tavu_live()), 0);
}

TEST_F(aircraft, nothing_missing_means_no_lookups_in_the_flight_loop)
{
    sim.write_config(std::string(LOGON) + "[Key0101]\nmode = command\ncommand = sim/instruments/panel_bright_up\n");
    start();
    const size_t at_load = xphost::lookups().size();
    cycles(100, 0.5f);
    EXPECT_EQ(xphost::lookups().size(), at_load);
    for (auto &l : sim.log())
        EXPECT_EQ(l.find("found late"), std::string::npos) << l;
}

// ------------------------------------------------------------- 8.33 kHz

const char *R833 = "sim/cockpit2/radios/actuators/";

void add_833(int com1, int com1_stby, int com2, int com2_stby)
{
    const std::string r = R833;
    xphost::add_int(r + "com1_frequency_hz_833", com1);
    xphost::add_int(r + "com1_standby_frequency_hz_833", com1_stby);
    xphost::add_int(r + "com2_frequency_hz_833", com2);
    xphost::add_int(r + "com2_standby_frequency_hz_833", com2_stby);
}

TEST_F(aircraft, com_833_shows_the_com_lines_to_the_kilohertz)
{
    add_833(121805, 118010, 132830, 136990);
    xphost::set_int("sim/cockpit/radios/com1_freq_hz", 12180);
    xphost::set_int("sim/cockpit/radios/com1_stdby_freq_hz", 11801);
    sim.write_config(std::string(LOGON) + "[radio]\ncom_833 = on\n");
    start();
    cycles(1);
    const std::string LED0 = frame("2000000000");
    const struct {
        int rb, step;
        std::string lines;
    } cases[] = {
        {0, 0, frame("00COM1    121.805 ") + frame("01STBY   <118>010 ")},
        {0, 1, frame("00COM1    121.805 ") + frame("01STBY    118<010>")},
        {0, 2, frame("00COM1    121.805 ") + frame("01STBY   <118>010 ")},
        {1, 3, frame("00COM2    132.830 ") + frame("01STBY    136<990>")},
    };
    for (auto &c : cases)
        EXPECT_EQ(visible(reply(c.rb, 0, c.step)), visible(c.lines + LED0)) << c.rb << " " << c.step;
    EXPECT_EQ(sim.log_count(std::string("DataRef found: ") + R833 + "com1_frequency_hz_833"), 2);  // start, enable

    // Values follow the flight loop's refresh.
    xphost::set_int(std::string(R833) + "com1_standby_frequency_hz_833", 121810);
    cycles(1);
    EXPECT_EQ(visible(reply(0, 0, 2).substr(20, 20)), visible(frame("01STBY   <121>810 ")));
}

TEST_F(aircraft, without_com_833_the_com_lines_and_lookups_are_as_before)
{
    add_833(121805, 118010, 132830, 136990);
    xphost::set_int("sim/cockpit/radios/com1_freq_hz", 12180);
    xphost::set_int("sim/cockpit/radios/com1_stdby_freq_hz", 11802);
    sim.write_config(LOGON);
    start();
    for (const char *value : {"", "ON", "yes", "On"}) {
        sim.write_config(std::string(LOGON) + (value[0] ? std::string("[radio]\ncom_833 = ") + value + "\n" : ""));
        const size_t mark = xphost::lookups().size();
        re_register_all();
        cycles(1);
        EXPECT_EQ(visible(reply(0, 0, 1)),
                  visible(frame("00COM1    121.800 ") + frame("01STBY    118<025>") + frame("2000000000")))
            << value;
        const auto names = xphost::lookups();
        for (size_t i = mark; i < names.size(); i++)
            EXPECT_EQ(names[i].find("_833"), std::string::npos) << value;
    }
}

TEST_F(aircraft, com_833_datarefs_made_after_the_load_are_shown)
{
    sim.write_config(std::string(LOGON) + "[radio]\ncom_833 = on\n");
    start();
    cycles(1);
    EXPECT_EQ(reply(0, 0, 1).substr(0, 20), frame("00COM1    000.000 "));
    cycles(25, 0.1f);
    add_833(121805, 118010, 0, 0);
    cycles(15, 0.1f);
    EXPECT_EQ(sim.log_count(std::string("found late: ") + R833 + "com1_frequency_hz_833"), 1);
    EXPECT_EQ(visible(reply(0, 0, 1).substr(0, 40)),
              visible(frame("00COM1    121.805 ") + frame("01STBY    118<010>")));
}

TEST_F(aircraft, com_833_switched_off_by_a_reload_returns_to_the_ten_kilohertz_lines)
{
    add_833(121805, 118010, 0, 0);
    xphost::set_int("sim/cockpit/radios/com1_freq_hz", 12180);
    sim.write_config(std::string(LOGON) + "[radio]\ncom_833 = on\n");
    start();
    cycles(1);
    EXPECT_EQ(reply(0, 0, 1).substr(0, 20), frame("00COM1    121.805 "));
    sim.write_config(std::string(LOGON) + "[radio]\ncom_833 = off\n");
    re_register_all();
    cycles(1);
    EXPECT_EQ(reply(0, 0, 1).substr(0, 20), frame("00COM1    121.800 "));
}

// ---------------------------------------------------------------- power

TEST_F(aircraft, displays_are_blank_and_lamps_off_while_the_power_dataref_reads_zero)
{
    const std::string power = "sim/cockpit2/switches/avionics_power_on";
    xphost::add_int(power, 1);
    xphost::set_int("sim/cockpit/radios/com1_freq_hz", 11850);
    xphost::set_int("sim/cockpit/radios/com1_stdby_freq_hz", 12180);
    xphost::set_float("sim/cockpit/autopilot/airspeed", 120.0f);
    xphost::set_int("sim/cockpit/autopilot/autopilot_mode", 2);  // a lamp lit
    sim.write_config(std::string(LOGON) + "[display]\npower = " + power + "\n");
    start();
    cycles(1);
    const std::string on = reply(0, 0, 2, 1);
    EXPECT_EQ(visible(on), visible(frame("00COM1    118.500 ") + frame("01STBY   <121>800 ") +
                                   frame("10 000  [120] 000 ") + frame("11 00000    -0000 ") + frame("2000000400")));

    xphost::set_int(power, 0);
    cycles(1);
    const std::string off = frame("00                ") + frame("01                ") + frame("10                ") +
                            frame("11                ") + frame("2000000000");
    EXPECT_EQ(visible(reply(0, 0, 2, 1)), visible(off));
    // In every mode: the same lines, their texts blank after the line codes.
    for (int rb = 0; rb <= 9; rb++) {
        xphost::set_int(power, 1);
        cycles(1);
        std::string lit = reply(rb, 1, 1, 0);
        xphost::set_int(power, 0);
        cycles(1);
        const std::string dark = reply(rb, 1, 1, 0);
        int at = 0;
        const size_t led = lit.size() - 12;  // the LED frame: STX, "20", eight digits, ETX
        for (size_t i = 0; i < led; i++) {
            at = lit[i] == '\x02' ? 0 : at + 1;
            if (lit[i] != '\x02' && lit[i] != '\x03' && at > 2)
                lit[i] = ' ';
        }
        lit.replace(led + 3, 8, "00000000");
        EXPECT_EQ(visible(dark), visible(lit)) << rb;
    }
    xphost::set_int(power, 1);
    cycles(1);
    EXPECT_EQ(visible(reply(0, 0, 2, 1)), visible(on));
}

TEST_F(aircraft, a_float_power_dataref_and_one_not_found)
{
    const std::string power = "my/avionics_bus_volts";
    xphost::add_float(power, 0.0f);
    sim.write_config(std::string(LOGON) + "[display]\npower = " + power + "\n");
    start();
    cycles(1);
    EXPECT_EQ(reply(9, 0, 0, 6), frame("2000000000"));
    EXPECT_EQ(drefs_power_on(tavu_live()), 0);
    xphost::set_float(power, 27.5f);
    cycles(1);
    EXPECT_EQ(drefs_power_on(tavu_live()), 1);

    // A name the aircraft lacks blanks nothing, is told once, and is looked
    // for again after the load.
    sim.write_config(std::string(LOGON) + "[display]\npower = late/power\n");
    re_register_all();
    cycles(1);
    EXPECT_EQ(drefs_power_on(tavu_live()), 1);
    EXPECT_EQ(sim.log_count("Could not found dataref: late/power"), 1);
    xphost::add_int("late/power", 0);
    cycles(12, 0.1f);
    EXPECT_EQ(sim.log_count("found late: late/power"), 1);
    EXPECT_EQ(drefs_power_on(tavu_live()), 0);
}

}  // namespace
