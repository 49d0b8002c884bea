// The INI parser's release shows in how two kinds of line are read. Both
// modules link inih r55 (Debian's libinih-dev on Linux, its source on
// Windows); this test runs on both systems and pins r55's reading.
#include "plugin_fixture.h"

#include "config/config.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace testenv;

namespace {

struct inih_release : ::testing::Test {
    own_plugin plugin;
    fs::path dir = fs::temp_directory_path() /
                   ("tavu-inih-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    int load(const std::string &text)
    {
        std::ofstream(dir / CONFIG_FILE_NAME, std::ios::binary) << text;
        renew_config(tavu_live());
        std::string folder = dir.string() + static_cast<char>(fs::path::preferred_separator);
        return load_config(&tavu_live()->config, folder.c_str());
    }
};

TEST_F(inih_release, tail_of_a_long_line_is_read_as_a_line_of_its_own)
{
    // 212 characters: a comment of 199, then "  port = COM9". r55 reads lines
    // in pieces of 199 characters, so the tail is a setting (r59 and later
    // drop it).
    std::string line = ";" + std::string(198, 'x') + "  port = COM9";
    ASSERT_EQ(line.size(), 212u);
    ASSERT_EQ(load("[serial]\n" + line + "\n"), 1);
    EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "COM9");
}

TEST_F(inih_release, continuation_line_keeps_its_semicolon_comment)
{
    // A continuation line is one more value for the setting above it; r55
    // keeps its " ; comment" (r56 and later strip it).
    ASSERT_EQ(load("[serial]\nport = COM3\n  COM4 ; comment\n"), 1);
    EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "COM4 ; comment");
}

}  // namespace
