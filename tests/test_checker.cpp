// The configuration checker on one fixture per class of problem.
#include <gtest/gtest.h>

#include "checker.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::string FIX = TAVU_FIXTURES "/config/";

struct result {
    int status;
    std::string out;
};

result run(std::vector<std::string> args)
{
    args.insert(args.begin(), "tavu-config");
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    char *buf = nullptr;
    size_t len = 0;
    std::FILE *out = open_memstream(&buf, &len);
    int status = config_check_main(static_cast<int>(argv.size()), argv.data(), out);
    std::fclose(out);
    result r{status, std::string(buf, len)};
    std::free(buf);
    return r;
}

bool has(const result &r, const std::string &text)
{
    return r.out.find(text) != std::string::npos;
}

TEST(checker, example_configuration_is_clean)
{
    auto r = run({TAVU_EXAMPLE_CONFIG});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, "0 errors, 0 warnings")) << r.out;
    EXPECT_TRUE(has(r, "reload key  0004"));
    EXPECT_TRUE(has(r, "0101  loop sim/cockpit/radios/com1_stdby_freq_hz int from 11800 to 13697 by 1"));
    EXPECT_TRUE(has(r, "radio knob up, radio selector COM1, step 1, submode 0"));
}

TEST(checker, one_fixture_per_problem)
{
    const struct {
        const char *file;
        int status;
        std::vector<std::string> lines;
    } cases[] = {
        {"unknown_names.ini", 1,
         {"line 2: error: unknown mode \"Loop\" (did you mean loop?)", "line 5: error: unknown type \"integer\""}},
        // A mistake in one mode hides none of the later ones.
        {"after_end.ini", 1,
         {"line 2: error: unknown mode \"Loop\"", "line 2: error: this record's mode is 0",
          "2 records after it are never used", "line 5: warning: this record is never used: the table ends before it, on line 2",
          "line 7: error: unknown type \"integer\"", "line 9: warning: this record is never used",
          "line 13: error: the loop's minimum is above its maximum"}},
        {"section_names.ini", 1,
         {"line 1: error: section [000C] is not a key section", "(did you mean [Key000C]?)",
          "line 3: error: section [key000C] is not a key section", "line 4: error: section [KEY000C]",
          "line 5: error: section [Led0005] is not a key section (they begin with Key, LED or IND, in that case): "
          "its lines are ignored (did you mean [LED0005]?)",
          "line 6: warning: section [Serial] is neither a settings section nor a key section: its lines are ignored "
          "(did you mean serial?)",
          "line 8: warning: section [weird] is neither"}},
        {"switches.ini", 1,
         {"line 2: warning: log = On leaves the event log off: only on or ON switch it on",
          "line 4: warning: keyinfo = ON leaves the key lines off",
          "line 6: warning: indication = custom selects nothing",
          "line 8: warning: [serial] has no setting Port; the line is ignored (did you mean port?)",
          "line 11: warning: key comand means nothing in a key section; the line is ignored (did you mean command",
          "line 10: error: this command record names no command",
          "line 13: warning: reconnect = On leaves reconnecting off"}},
        {"before_first_mode.ini", 1, {"line 2: error: dataref comes before the first mode line"}},
        {"nop_ends_early.ini", 1, {"line 5: error: this record's mode is 0", "the table ends here and the 1 record after it is never used"}},
        {"value_before_type.ini", 1,
         {"line 5: error: max is given before type = float: it was stored in the int field",
          "line 4: error: min is given before type = float"}},
        {"loop_limits.ini", 1,
         {"line 6: error: the loop's minimum is above its maximum", "line 7: warning: the loop's increment is 0"}},
        {"bad_codes.ini", 1,
         {"line 2: error: no panel event produces key code 0801: the second hexadecimal digit",
          "line 5: error: no panel event produces key code 10101: a key code has four hexadecimal digits",
          "line 8: error: no panel event produces key code 0205: only the radio knob carries a step",
          "line 11: error: no panel event produces key code 0040: control 64 is above 63",
          "line 14: error: a polling record's code is its indication slot, 0 to 31"}},
        {"settings_twice.ini", 1,
         {"line 3: warning: [serial] port is given again (first on line 2)",
          "line 5: error: reload_key \"none\" is not a hexadecimal key code"}},
        {"long_name.ini", 1, {"line 3: error: dataref is 86 characters long; names hold at most 79"}},
        {"malformed.ini", 1,
         {"line 1: error: section header without \"]\"", "line 5: error: line without \"=\" or \":\""}},
    };
    for (auto &c : cases) {
        auto r = run({FIX + c.file});
        EXPECT_EQ(r.status, c.status) << c.file << "\n" << r.out;
        for (auto &l : c.lines)
            EXPECT_TRUE(has(r, l)) << c.file << " lacks: " << l << "\n" << r.out;
    }
}

TEST(checker, names_against_the_simulators_lists)
{
    auto r = run({FIX + "names.ini", "--datarefs", FIX + "DataRefs.txt", "--commands", FIX + "Commands.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(has(r, "no panel event produces")) << r.out;
    EXPECT_TRUE(has(r, "line 3: error: the simulator's dataref sim/read/only is not writable")) << r.out;
    EXPECT_TRUE(has(r, "line 9: error: the simulator has no command sim/no/such/command")) << r.out;
    EXPECT_TRUE(has(r, "line 12: error: the simulator has no dataref sim/no/such/dataref")) << r.out;
}

TEST(checker, dataref_types_and_near_names)
{
    auto r = run({FIX + "dataref_types.ini", "--datarefs", FIX + "DataRefs.txt", "--commands", FIX + "Commands.txt"});
    EXPECT_EQ(r.status, 1);
    for (const char *l : {
             "line 4: error: type int does not fit sim/cockpit/autopilot/heading_mag, which DataRefs.txt lists as "
             "float: the record does nothing",
             "line 10: error: sim/cockpit2/switches/landing_lights_switch is an array (float[16]): give an index line",
             "line 14: error: the simulator has no dataref sim/cockpit/radios/com1_freq_hx (did you mean "
             "sim/cockpit/radios/com1_freq_hz?)",
             "line 17: warning: the simulator has no dataref laminar/a320/own_dataref in DataRefs.txt",
             "line 20: error: the simulator has no command sim/radios/com1_standby_flip (did you mean "
             "sim/radios/com1_standy_flip?)",
             "line 24: error: sim/cockpit/radios/com1_freq_hz is a single int, not an array",
         })
        EXPECT_TRUE(has(r, l)) << "lacks: " << l << "\n" << r.out;
    EXPECT_TRUE(has(r, "5 errors, 1 warning")) << r.out;
}

TEST(checker, aircraft_file_loaded_after_the_plugins_folders_file)
{
    auto r = run({FIX + "aircraft.ini", "--base", FIX + "base.ini"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, "port        ttyUSB0   (from " + FIX + "base.ini line 2)")) << r.out;
    EXPECT_TRUE(has(r, "3 key records in force")) << r.out;
    EXPECT_TRUE(has(r, "  line 2    0101  loop sim/x float from 0 to 5 by 1")) << r.out;
    EXPECT_TRUE(has(r, "  " + FIX + "base.ini line 11 0003  command sim/b")) << r.out;
    EXPECT_TRUE(has(r, "line 2: warning: no type line: this record keeps type float from " + FIX + "base.ini line 6"))
        << r.out;
    EXPECT_TRUE(has(r, "line 2: warning: 2 records of " + FIX + "base.ini (lines 11 to 14) stay in force after this "
                       "file's last record"))
        << r.out;

    // Ending the aircraft's table with a nop record stops the earlier records.
    r = run({FIX + "aircraft_nop.ini", "--base", FIX + "base.ini"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, "1 key record in force")) << r.out;
    EXPECT_TRUE(has(r, "0 errors, 0 warnings")) << r.out;
}

TEST(checker, unreadable_file_and_json)
{
    EXPECT_EQ(run({FIX + "no-such.ini"}).status, 2);
    auto r = run({FIX + "loop_limits.ini", "--json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r, "\"code\": \"0101\"")) << r.out;
    EXPECT_TRUE(has(r, "\"severity\": \"warning\"")) << r.out;
    EXPECT_TRUE(has(r, "\"errors\": 1")) << r.out;
}

TEST(checker, learns_key_codes_from_events_and_logs)
{
    auto r = run({"--key", "20000000", "--state", "4,5,2,0,0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r, "key code 4600: radio knob down, radio selector ADF, step 2, submode 1")) << r.out;
    EXPECT_TRUE(has(r, "[Key4600]\nmode = command"));
    EXPECT_EQ(run({"--key", "8000001A"}).status, 1);  // a direct mode button: no key

    r = run({"--key", "0x20000001", "--state", "com2,0,1,HDG,0"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r, "key code 1101: radio knob up, radio selector COM2, step 1")) << r.out;
    for (std::vector<std::string> bad : {std::vector<std::string>{"--key", "zz000001"}, {"--key", "123456789"},
                                         {"--key", "20000001", "--state", "COM9,0,0,0,0"},
                                         {"--key", "20000001", "--state", "1,2,3"},
                                         {"--key", "20000001", "--state", "0,0,4,0,0"},
                                         {"--key", "20000001", "--state", "0,x,0,0,0"}}) {
        r = run(bad);
        EXPECT_EQ(r.status, 2) << bad.back() << "\n" << r.out;
        EXPECT_TRUE(has(r, "is not")) << r.out;
    }

    char path[] = "/tmp/tavu-learn-XXXXXX";
    int fd = mkstemp(path);
    const char log[] = "21.12.2024-09:05:07 Key303A: 1 (mode:3 submode:0 step:0)\n"
                       "21.12.2024-09:05:08 Key303A: 0 (mode:3 submode:0 step:0)\n";
    ASSERT_EQ(write(fd, log, sizeof log - 1), static_cast<ssize_t>(sizeof log - 1));
    close(fd);
    r = run({"--learn", path});
    unlink(path);
    EXPECT_TRUE(has(r, "key code 303A: a press")) << r.out;
    EXPECT_EQ(r.out.find("key code 303A", r.out.find("key code 303A") + 1), std::string::npos);
}

}  // namespace
