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
         {"line 2: error: unknown mode \"Loop\"", "line 5: error: unknown type \"integer\""}},
        {"before_first_mode.ini", 1, {"line 2: error: dataref comes before the first mode line"}},
        {"nop_ends_early.ini", 1, {"line 5: error: this record's mode is 0", "1 records after it are never used"}},
        {"value_before_type.ini", 1,
         {"line 6: error: max was given before type = float: it was stored in the int field",
          "line 6: error: min was given before type = float"}},
        {"loop_limits.ini", 1,
         {"line 2: error: the loop's minimum is above its maximum", "line 2: warning: the loop's increment is 0"}},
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
    EXPECT_TRUE(has(r, "line 2: error: the simulator's dataref sim/read/only is not writable")) << r.out;
    EXPECT_TRUE(has(r, "line 8: error: the simulator has no command sim/no/such/command")) << r.out;
    EXPECT_TRUE(has(r, "line 11: error: the simulator has no dataref sim/no/such/dataref")) << r.out;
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
