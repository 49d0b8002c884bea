// Paths from the host: native paths (UTF-8, '/' on every system) where the
// host has them, aircraft folders in any script, and the host's legacy form
// where it has not. Built for Linux and, under wine, for Windows.
#include "plugin_fixture.h"

#include "config/config.h"

#include <cstdio>
#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#endif

using namespace testenv;

namespace {

const char *LOGON = "[mode]\nlog = on\n";

// The plane-loaded message for the user's aircraft, as the simulator sends it.
void plane_loaded()
{
    XPluginReceiveMessage(0, XPLM_MSG_PLANE_LOADED, nullptr);
}

// The path as the system writes it: '\' on Windows, as the simulator's
// legacy form has it.
std::string system_form(std::string path)
{
#ifdef _WIN32
    for (char &c : path)
        if (c == '/')
            c = '\\';
#endif
    return path;
}

#ifdef _WIN32
// True when the ANSI code page has every character of the UTF-8 TEXT.
bool in_ansi_code_page(const std::string &text)
{
    wchar_t wide[64];
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.c_str(), -1, wide, 64);
    char narrow[256];
    BOOL defaulted = FALSE;
    return n > 0 && WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, sizeof narrow, nullptr, &defaulted) > 0 &&
           !defaulted;
}
#endif

// One key record that presses COMMAND, in the section of a known key.
std::string key_record(const char *command)
{
    char section[16];
    std::snprintf(section, sizeof section, "[Key%04X]\n", static_cast<unsigned>(make_key_code(0x05, 0, 0, 0)));
    return std::string(section) + "mode = command\ncommand = " + command + "\n";
}

struct paths : plugin_test {
    // An aircraft folder Aircraft/NAME/ holding NAME.acf and a configuration
    // whose key record presses the brightness up; the plugins folder's file
    // sets another port, and the same key to brightness down, so the log,
    // the settings and the key tell which file was read.
    std::string lay_out_aircraft(const std::string &name)
    {
        sim.write_config(std::string(LOGON) + "[serial]\nport = plugins\n" +
                         key_record("sim/instruments/panel_bright_down"));
        sim.write("Aircraft/" + name + "/" + name + ".acf", "A\n");
        sim.write("Aircraft/" + name + "/tavu_quintrel.ini",
                  std::string(LOGON) + "[serial]\nport = aircraft\n" + key_record("sim/instruments/panel_bright_up"));
        const std::string folder = sim.root + "/Aircraft/" + name + "/";
        xphost::set_aircraft(name + ".acf", system_form(folder + name + ".acf"));
        return folder;
    }
    // Presses the key; the commands it pressed.
    std::vector<std::string> key_presses()
    {
        xphost::clear_command_log();
        pass_to_sim(0x05, 0, 0, 0, 1);
        std::vector<std::string> out;
        for (auto &e : xphost::command_log())
            out.push_back(e.name);
        return out;
    }
};

const std::vector<std::string> AIRCRAFT_KEY = {"sim/instruments/panel_bright_up"};
const std::vector<std::string> PLUGINS_KEY = {"sim/instruments/panel_bright_down"};

const char *const FOLDER_NAMES[] = {"Café", "Дом", "飞机"};

TEST_F(paths, aircraft_folders_in_any_script_are_read_on_the_plane_loaded_message)
{
    for (const char *name : FOLDER_NAMES) {
        SCOPED_TRACE(name);
        xphost::reset();
        add_standard_datarefs();
        const std::string folder = lay_out_aircraft(name);
        start();
        EXPECT_TRUE(xphost::native_paths_enabled());
        plane_loaded();
        // The host hands the path over in UTF-8 with '/', and the log shows
        // those very bytes.
        EXPECT_EQ(sim.log_count("Aircraft path: " + folder), 1);
        EXPECT_EQ(sim.log_count("Aircraft file name: " + std::string(name) + ".acf"), 1);
        EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "aircraft");
        EXPECT_EQ(key_presses(), AIRCRAFT_KEY);
        EXPECT_EQ(xphost::feature_errors(), 0);
        stop();
    }
}

TEST_F(paths, the_folder_is_cut_where_the_file_name_ends_the_path)
{
    // A folder whose name holds the file's name: the folder is the one the
    // file is in, not the path up to the first place the name appears.
    sim.write_config(std::string(LOGON) + "[serial]\nport = plugins\n");
    sim.write("Aircraft/c172.acf parts/c172.acf", "A\n");
    sim.write("Aircraft/c172.acf parts/tavu_quintrel.ini", "[serial]\nport = aircraft\n");
    const std::string folder = sim.root + "/Aircraft/c172.acf parts/";
    xphost::set_aircraft("c172.acf", system_form(folder + "c172.acf"));
    start();
    plane_loaded();
    EXPECT_EQ(sim.log_count("Aircraft path: " + folder), 1);
    EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "aircraft");
}

TEST_F(paths, without_native_paths_the_host_legacy_form_works_as_before)
{
    // A host that has the functions but not the feature: nothing enabled,
    // no error asked for, and paths in the legacy form: on Linux the same
    // bytes; on Windows '\' and the ANSI code page (a Western one holds "é"
    // but no Cyrillic or Chinese letters): a folder it cannot name is not
    // found, and the plugins folder's file is read, as before.
    for (const char *name : FOLDER_NAMES) {
        SCOPED_TRACE(name);
        xphost::reset();
        add_standard_datarefs();
        xphost::set_native_paths_supported(false);
        const std::string folder = lay_out_aircraft(name);
        start();
        EXPECT_FALSE(xphost::native_paths_enabled());
        plane_loaded();
        EXPECT_EQ(xphost::feature_errors(), 0);
#ifdef _WIN32
        const bool representable = in_ansi_code_page(name);
#else
        const bool representable = true;
        EXPECT_EQ(sim.log_count("Aircraft path: " + folder), 1);
#endif
        EXPECT_STREQ(config_in_force(&tavu_live()->config).port, representable ? "aircraft" : "plugins");
        EXPECT_EQ(key_presses(), representable ? AIRCRAFT_KEY : PLUGINS_KEY);
        stop();
    }
}

TEST_F(paths, a_folder_name_that_is_not_utf8_is_refused_on_windows_and_read_on_linux)
{
    // "Caf\xE9" is a Latin-1 name: bytes a Linux folder may have, and that
    // the host hands over as they are; on Windows a native path is UTF-8,
    // and a name that is not is never guessed at.
    const std::string name = "Caf\xE9";
    sim.write_config(std::string(LOGON) + "[serial]\nport = plugins\n");
#ifdef _WIN32
    const std::string folder = sim.root + "/Aircraft/" + name + "/";
    xphost::set_aircraft(name + ".acf", folder + name + ".acf");
    start();
    plane_loaded();
    const std::string told =
        "QuintrelIO: aircraft folder is not valid UTF-8, its tavu_quintrel.ini is not read: " + sim.root +
        "/Aircraft/Caf\\xE9/";
    int seen = 0;
    for (auto &l : xphost::debug_lines())
        seen += l == told;
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(sim.log_count("aircraft folder is not valid UTF-8, its tavu_quintrel.ini is not read: " + sim.root +
                            "/Aircraft/Caf\\xE9/"),
              1);
    EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "plugins");
#else
    sim.write("Aircraft/" + name + "/tavu_quintrel.ini", "[serial]\nport = aircraft\n");
    const std::string folder = sim.root + "/Aircraft/" + name + "/";
    xphost::set_aircraft(name + ".acf", folder + name + ".acf");
    start();
    plane_loaded();
    EXPECT_EQ(sim.log_count("Aircraft path: " + folder), 1);
    EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "aircraft");
    for (auto &l : xphost::debug_lines())
        EXPECT_EQ(l.find("not valid UTF-8"), std::string::npos) << l;
#endif
}

}  // namespace
