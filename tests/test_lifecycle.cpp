// The entry points, the menu, reloads and the flight-loop cycle, through the
// test host.
#include "plugin_fixture.h"

#include "config/config.h"
#include "config/key_table.h"
#include "core/leds.h"
#include "core/status_text.h"
#include "tavu_version.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <regex>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace testenv;

namespace {

const char *LOGON = "[mode]\nlog = on\n";

struct lifecycle : plugin_test { };

TEST_F(lifecycle, start_fills_texts_and_registers_menu_and_loop)
{
    sim.write_config(LOGON);
    start(false);
    EXPECT_STREQ(name, "QuintrelIO");
    EXPECT_STREQ(signature, "Quintrel");
    EXPECT_STREQ(description, "Quintrel IO board plugin for X-Plane");

    auto items = xphost::menu_items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].menu, "Plugins");
    EXPECT_EQ(items[0].text, "Quintrel IO plugin");
    EXPECT_EQ(items[0].item_ref, nullptr);
    EXPECT_EQ(items[1].menu, "Quintrel IO plugin");
    EXPECT_EQ(items[1].text, "Re-register All");
    EXPECT_EQ(items[1].item_ref, reinterpret_cast<void *>(1));
    EXPECT_EQ(items[2].menu, "Quintrel IO plugin");
    EXPECT_EQ(items[2].text, "Status window");
    EXPECT_EQ(items[2].item_ref, reinterpret_cast<void *>(2));

    EXPECT_TRUE(xphost::flight_loop_registered());
    EXPECT_EQ(xphost::flight_loop_interval(), -1.0f);
    EXPECT_EQ(xphost::flight_loop_refcon(), tavu_live());  // the callback is handed the plugin's record
    EXPECT_EQ(xphost::run_cycle(0.01f), -1.0f);
}

TEST_F(lifecycle, start_log_begins_fresh_and_in_order)
{
    sim.write("Resources/plugins/tavu_quintrel.log", "from the last run\n");
    sim.write_config(LOGON);
    start(false);
    auto log = sim.log();
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(log[0], "Plugin start....");
    EXPECT_EQ(log[1], "Quintrel Panels Daemon rev. 0.0.1");
    EXPECT_EQ(log[2], "reload_datarefs()");
    EXPECT_EQ(log[3], "Total loaded keys: 0");
    EXPECT_EQ(log[4], "DataRef found: sim/cockpit/radios/com1_freq_hz");
    EXPECT_EQ(sim.log_count("from the last run"), 0);
    EXPECT_EQ(sim.log_count("DataRef found: sim/cockpit/radios/transponder_light"), 1);
    EXPECT_EQ(sim.log_count("DataRef found: sim/cockpit/electrical/battery_on"), 0);
    EXPECT_EQ(sim.log_count("sim/aircraft/parts/acf_gear_deploy - found"), 1);
    EXPECT_EQ(sim.log_count("sim/flightmodel/controls/flaprat - found"), 1);
    EXPECT_EQ(sim.log_count("Plugin enabled"), 0);
    ASSERT_EQ(XPluginEnable(), 1);
    EXPECT_EQ(sim.log_count("Plugin enabled"), 1);
    EXPECT_EQ(sim.log_count("DataRef found: sim/cockpit/radios/transponder_light"), 2);
}

// The start reads its file once, before the event log begins: what the load
// writes to the event log comes after "Plugin start....", once, before the
// reader's banner, each line as the file's log lines switch it (the lines
// before the first of them as the file leaves the switch); its problems
// reach the simulator's log once.
TEST_F(lifecycle, start_tells_its_load_once_in_each_log)
{
    sim.write_config("[Key0101]\nmode = lop\n" + std::string(LOGON) + "[Key0102]\nmode = nope\n[mode]\nlog = off\n" +
                     "[Key0103]\nmode = wrong\n" + LOGON + "[Key0104]\nmode = bad\n");
    start(false);
    const std::vector<std::string> expected = {"Plugin start....", "Error! Unknown mode: lop",
                                               "Error! Unknown mode: nope", "Error! Unknown mode: bad",
                                               "Quintrel Panels Daemon rev. 0.0.1"};
    auto log = sim.log();
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + static_cast<long>(expected.size())), expected);
    EXPECT_EQ(sim.log_count("Error! Unknown mode: wrong"), 0);
    int told = 0;
    for (auto &l : xphost::debug_lines())
        told += l.find("Error! Unknown mode: ") != std::string::npos;
    EXPECT_EQ(told, 4);
}

// Without a readable file the start says so in the simulator's log once,
// with the reason, and the event log stays off.
TEST_F(lifecycle, start_without_a_readable_file_tells_it_once)
{
    for (bool folder : {false, true}) {
        SCOPED_TRACE(folder);
        xphost::drop_debug_lines(SIZE_MAX);
        std::filesystem::remove_all("Resources/plugins/tavu_quintrel.ini");
        if (folder)
            std::filesystem::create_directory("Resources/plugins/tavu_quintrel.ini");
        start();
        cycles(3);
        int told = 0;
        for (auto &l : xphost::debug_lines())
            told += l.rfind("QuintrelIO: could not load config file Resources/plugins/tavu_quintrel.ini: ", 0) == 0;
        EXPECT_EQ(told, 1);
        EXPECT_TRUE(sim.log().empty());
        stop();
    }
}

// The version is told in the simulator's log once per start (start() checks
// that it comes first), never in the event log, whose lines stay as they are.
TEST_F(lifecycle, the_version_is_told_once_at_start)
{
    sim.write_config(LOGON);
    start();
    XPluginReceiveMessage(0, 102, nullptr);
    menu_CB(nullptr, reinterpret_cast<void *>(1));
    cycles(5);
    stop();
    for (auto &line : xphost::debug_lines())
        EXPECT_EQ(line.find("started"), std::string::npos) << line;
    for (auto &line : sim.log())
        EXPECT_EQ(line.find(TAVU_VERSION), std::string::npos) << line;
}

TEST_F(lifecycle, stop_logs_every_step_in_order)
{
    sim.write_config(LOGON);
    start();
    stop();
    EXPECT_FALSE(xphost::flight_loop_registered());
    const std::vector<std::string> expected = {
        "Plugin disabled",
        "XPluginStop(): unregister callback",
        "XPluginStop(): stop serial",
        "serial_stop():",
        "serial_stop(): signal sent",
        "serial_stop(): was waiting for 0.5s",
        "serial_stop(): the serial handle closed",
        "serial_stop(): the serials closed",
        "Serial closed",
        "Plugin stopped",
    };
    auto log = sim.log();
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - 10, log.end()), expected);
}

TEST_F(lifecycle, only_the_user_plane_loaded_message_from_the_simulator_reloads)
{
    sim.write_config(LOGON);
    start();
    const struct {
        int from, message;
        intptr_t param;
        int reloads;
    } cases[] = {
        {0, 102, 0, 1}, {1, 102, 0, 0}, {0, 102, 1, 0}, {0, 101, 0, 0}, {0, 103, 0, 0},
    };
    for (auto &c : cases) {
        int before = sim.log_count("Will start XPLMGetNthAircraftModel()");
        XPluginReceiveMessage(c.from, c.message, reinterpret_cast<void *>(c.param));
        EXPECT_EQ(sim.log_count("Will start XPLMGetNthAircraftModel()") - before, c.reloads)
            << c.from << " " << c.message << " " << c.param;
    }
}

TEST_F(lifecycle, menu_item_reloads_and_other_refs_do_nothing)
{
    sim.write_config(LOGON);
    start();
    menu_CB(nullptr, reinterpret_cast<void *>(2));
    EXPECT_EQ(sim.log_count("Will start XPLMGetNthAircraftModel()"), 0);
    EXPECT_TRUE(xphost::choose_menu_item("Re-register All"));
    EXPECT_EQ(sim.log_count("Will start XPLMGetNthAircraftModel()"), 1);
}

// A press let go (a reload, a disable and enable) leaves its release
// nothing to act on: the release of a button whose key takes a mode, after
// the selector moved, writes nothing and issues nothing, for the mode its
// press had and for the mode in force alike.
TEST_F(lifecycle, a_release_after_its_press_was_let_go_acts_on_nothing)
{
    const struct {
        const char *what;
        uint32_t control;
        uint32_t selectors_a, selectors_b;  // selector words: the press's mode, then the release's
        int32_t mode_a, mode_b;
    } buttons[] = {
        {"submode button, COM1 then NAV1", 3, 0x00000108, 0x00000408, 0, 2},
        {"autopilot button, HDG then ALT", 58, 0x00000108, 0x00000101, 3, 0},
        {"switch button, 0 then 2", 8, 0x00000108, 0x00020108, 0, 2},
    };
    const struct {
        const char *what;
        std::function<void()> let_go;
    } let_gos[] = {
        {"reload", [] { re_register_all(); }},
        {"disable and enable",
         [] {
             XPluginDisable();
             XPluginEnable();
         }},
        {"two reloads",
         [] {
             re_register_all();
             re_register_all();
         }},
        {"a reload, then disable and enable",
         [] {
             re_register_all();
             XPluginDisable();
             XPluginEnable();
         }},
    };
    for (const char *c : {"a/first", "a/second", "b/first", "b/second"})
        xphost::add_command(c);
    for (const char *d : {"a/value", "b/value"})
        xphost::add_int(d, 0);
    for (auto &b : buttons) {
        auto records = [&](int32_t mode, const char *side) {
            char code[8];
            std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(make_key_code(b.control, mode, 0, 0)));
            const std::string s = side;
            return std::string("[Key") + code + "]\nmode = dataref\ndataref = " + s +
                   "/value\ntype = int\n1 = 5\n0 = 0\n" + "[Key" + code + "]\nmode = command-toggle\ncommand = " + s +
                   "/first\ncommand_1 = " + s + "/second\n";
        };
        sim.write_config(std::string(LOGON) + records(b.mode_a, "a") + records(b.mode_b, "b"));
        start();
        for (auto &l : let_gos) {
            SCOPED_TRACE(std::string(b.what) + ", " + l.what);
            xphost::set_int("a/value", 0);
            xphost::set_int("b/value", 5);
            on_input_event(b.selectors_a);
            on_input_event(0x80000000u | b.control);
            EXPECT_EQ(xphost::get_int("a/value"), 5);
            l.let_go();
            EXPECT_EQ(xphost::get_int("a/value"), 0);  // the let-go's own release value
            xphost::set_int("a/value", 7);             // moved since by the simulator
            on_input_event(b.selectors_b);
            xphost::clear_command_log();
            on_input_event(0x40000000u | b.control);
            EXPECT_EQ(xphost::get_int("a/value"), 7);
            EXPECT_EQ(xphost::get_int("b/value"), 5);
            EXPECT_TRUE(xphost::command_log().empty());
            // The next press and release act as ever, in the mode in force.
            on_input_event(0x80000000u | b.control);
            on_input_event(0x40000000u | b.control);
            EXPECT_EQ(xphost::get_int("b/value"), 0);
            ASSERT_EQ(xphost::command_log().size(), 2u);
            EXPECT_EQ(xphost::command_log()[0].name, "b/second");
            EXPECT_EQ(xphost::command_log()[1].name, "b/first");
        }
        stop();
    }
}

TEST_F(lifecycle, reload_prefers_the_aircraft_folder)
{
    sim.write_config(std::string(LOGON) + "[serial]\nport = plugins\n");
    const std::string folder = sim.root + "/Aircraft/Cessna/";
    sim.write("Aircraft/Cessna/tavu_quintrel.ini", "[debug]\nkeyinfo = on\n");
    xphost::set_aircraft("c172.acf", folder + "c172.acf");
    start();
    sim.write_config(std::string(LOGON) + "[serial]\nport = changed\n");
    re_register_all();
    EXPECT_EQ(sim.log_count("Aircraft path: " + folder), 1);
    EXPECT_EQ(sim.log_count("Aircraft file name: c172.acf"), 1);
    EXPECT_STREQ(config_in_force(&tavu_live()->config).keyinfo, "on");
    EXPECT_STREQ(config_in_force(&tavu_live()->config).port,
                 "changed");  // the plugins folder's file, read again under it
}

TEST_F(lifecycle, special_files_in_the_aircraft_folder_count_as_missing)
{
    const std::string folder = sim.root + "/Aircraft/a/";
    const std::string ini = folder + "tavu_quintrel.ini";
    std::filesystem::create_directories(folder);
    xphost::set_aircraft("a.acf", folder + "a.acf");
    sim.write_config(LOGON);
    start();
    const struct {
        const char *what;
        std::function<void()> make;
    } cases[] = {
        // FIFOs and links to devices are POSIX's; a folder is on both systems.
        {"folder", [&] { std::filesystem::create_directory(ini); }},
#ifndef _WIN32
        {"fifo", [&] { ASSERT_EQ(mkfifo(ini.c_str(), 0644), 0); }},
        {"zero", [&] { ASSERT_EQ(symlink("/dev/zero", ini.c_str()), 0); }},
#endif
    };
    for (auto &c : cases) {
        c.make();
        sim.write_config(std::string(LOGON) + "[debug]\nkeyinfo = " + c.what + "\n");
        const int refused = sim.log_count("could not load config file " + ini);
        {
            watchdog w(20, std::string("reload with a ") + c.what + " as the aircraft's file");
            re_register_all();
            cycles(1);
        }
        EXPECT_EQ(sim.log_count("could not load config file " + ini), refused + 1) << c.what;
        EXPECT_STREQ(config_in_force(&tavu_live()->config).keyinfo, c.what);  // the plugins folder's file was read
        std::filesystem::remove(ini);
    }
}

TEST_F(lifecycle, aircraft_path_without_the_file_name_is_used_whole)
{
    sim.write_config(std::string(LOGON) + "[debug]\nkeyinfo = on\n");
    xphost::set_aircraft("other.acf", "/no/such/folder/c172.acf");
    start();
    re_register_all();
    EXPECT_EQ(sim.log_count("Aircraft path: /no/such/folder/c172.acf"), 1);
    EXPECT_EQ(sim.log_count("could not load config file /no/such/folder/c172.acftavu_quintrel.ini"), 1);
    EXPECT_STREQ(config_in_force(&tavu_live()->config).keyinfo, "on");
}

TEST_F(lifecycle, empty_aircraft_file_name_looks_in_the_working_folder)
{
    sim.write_config(LOGON);
    sim.write("tavu_quintrel.ini", std::string(LOGON) + "[serial]\nport = root\n");
    xphost::set_aircraft("", "/some/path/a.acf");
    start();
    re_register_all();
    EXPECT_EQ(sim.log_count("Aircraft path: "), 1);
    EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "root");
}

TEST_F(lifecycle, reload_without_any_file_keeps_running_with_what_it_had)
{
    sim.write_config(std::string(LOGON) + "[serial]\nport = keep\n[Key0101]\nmode = command\n"
                                          "command = sim/instruments/panel_bright_up\n");
    start();
    const int resolved = sim.log_count("Total loaded keys: 1");
    std::filesystem::remove("Resources/plugins/tavu_quintrel.ini");
    re_register_all();  // must return: the simulator's process goes on
    EXPECT_STREQ(config_in_force(&tavu_live()->config).port, "keep");
    EXPECT_EQ(key_table_count(&tavu_live()->config.keys), 1);
    EXPECT_EQ(sim.log_count("could not load config file Resources/plugins/tavu_quintrel.ini"), 1);
    EXPECT_EQ(sim.log_count("Total loaded keys: 1"), resolved + 1);  // the reload's own resolution
}

// The simulator's log tells what the configuration got wrong: once for the
// start, again for every reload, even of the same file, and nothing for a
// clean file.
TEST_F(lifecycle, configuration_problems_reach_the_simulators_log_once_per_load)
{
    auto config_lines = [] {
        int n = 0;
        for (auto &l : xphost::debug_lines())
            n += l.rfind("QuintrelIO: Resources/plugins/tavu_quintrel.ini", 0) == 0;
        return n;
    };
    sim.write_config(std::string(LOGON) + "[Key0101]\nmode = lop\n");
    start();
    EXPECT_EQ(config_lines(), 1);
    std::vector<std::string> lines = xphost::debug_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "QuintrelIO: Resources/plugins/tavu_quintrel.ini, line 4, [Key0101]: Error! Unknown mode: lop"),
              lines.end());
    sim.write_config(std::string(LOGON) + "[Key0101]\nmode = lop\n[Key1O05]\nmode = loop\n");
    re_register_all();
    EXPECT_EQ(config_lines(), 3);
    re_register_all();  // the same file again: the user asked, so it is told
    EXPECT_EQ(config_lines(), 5);
    sim.write_config(LOGON);
    re_register_all();
    re_register_all();
    EXPECT_EQ(config_lines(), 5);
    EXPECT_EQ(config_problem_count(&tavu_live()->config), 0);
}

TEST_F(lifecycle, gear_and_flaps_sample_every_tenth_of_a_second)
{
    start();
    const std::string gear = "sim/aircraft/parts/acf_gear_deploy";
    // Each row leaves the timer at 0 for the next.
    const struct {
        float elapsed;
        int calls;
        int samples;
    } cases[] = {{0.0625f, 8, 4}, {0.25f, 5, 5}, {-1.0f, 5, 0}, {0.05f, 4, 2}};
    for (auto &c : cases) {
        int before = xphost::reads(gear);
        cycles(c.calls, c.elapsed);
        EXPECT_EQ(xphost::reads(gear) - before, c.samples) << c.elapsed;
    }
    // A negative elapsed time leaves the timer as it was.
    int before = xphost::reads(gear);
    cycles(1, 0.0625f);
    cycles(3, -0.5f);
    EXPECT_EQ(xphost::reads(gear), before);
    cycles(1, 0.0625f);
    EXPECT_EQ(xphost::reads(gear), before + 1);
}

// The simulator stops the plugin and starts it again in the same process when
// it reloads its plugins. A plain session after a busy one (every setting
// on, a key held at the stop, a full queue, lamps lit, the window shown, the
// same problem line) says, replies and counts exactly what the same plain
// session said before the busy one.
struct lifecycle_restart : plugin_test {
    pty_panel panel;

    // Both configurations have the same bad section on the same line.
    const std::string head = std::string(LOGON) + "[Key1O05]\nmode = loop\n[serial]\nport = ";

    void host()
    {
        xphost::reset();
        add_standard_datarefs();
        for (const char *n : {"sim/cockpit2/radios/actuators/com1_frequency_hz_833",
                              "sim/cockpit2/radios/actuators/com1_standby_frequency_hz_833"})
            xphost::add_int(n, 123455);
        xphost::add_command("test/cmd");
    }
    void begin(const std::string &config)
    {
        panel.drain(0);
        sim.write_config(head + panel.slave_path + "\n" + config);
        start();
        ASSERT_TRUE(wait_for([&] { return sim.log_count("Serial started") == 1; }));
    }
    std::string ask(const std::string &bytes)
    {
        panel.send(bytes);
        const std::string reply = panel.read_reply();
        EXPECT_TRUE(wait_for(every_reply_counted));
        cycles(1);
        return visible(reply);
    }

    std::vector<std::string> plain_session()
    {
        host();
        std::vector<std::string> said;
        begin("[Key0005]\nmode = command\ncommand = test/cmd\n");
        for (const std::string &f : {frame(""), frame("80000005"), frame("40000005"), frame("20000001")})
            said.push_back("reply " + ask(f));
        cycles(40, 0.05f);  // two seconds: the late lookups' passes, the lamps' samples
        char leds[32];
        std::snprintf(leds, sizeof leds, "leds %08X", tavu_live_board()->leds);
        said.push_back(leds);
        said.push_back("lookups " + std::to_string(xphost::lookups().size()));
        for (auto &c : xphost::command_log())
            said.push_back("command " + c.name + (c.what == xphost::phase::begin ? " begin" : " other"));
        static status_text t;
        status_build(tavu_live(), &t);
        const std::regex times("[0-9]+\\.[0-9] s ago|[0-9]+ us");
        for (int i = 0; i < t.count; i++)
            said.push_back("status " + std::regex_replace(t.line[i].text, times, "#"));
        for (auto &l : xphost::debug_lines())
            said.push_back("sim " + l);
        stop();
        // The reader's lines and the main thread's meet in any order.
        std::vector<std::string> log = sim.log();
        std::sort(log.begin(), log.end());
        for (auto &l : log)
            said.push_back("log " + l);
        return said;
    }

    void busy_session()
    {
        host();
        xphost::add_int("test/power", 0);
        xphost::add_command("test/held");
        for (int i = 0; i < 3; i++)
            xphost::set_float_at("sim/aircraft/parts/acf_gear_deploy", i, 1.0f);
        begin("[debug]\nkeyinfo = on\n[radio]\ncom_833 = on\n[display]\npower = test/power\n"
              "[serial]\nreconnect = on\n[operation]\nreload_key = 0x0007\nindication = CUSTOM_INDICATION\n"
              "[encoder]\nfast_interval_ms = 10000\n[Key0006]\nmode = command\ncommand = test/held\n"
              "[Key0101]\nmode = loop\ndataref = test/missing\ntype = int\n"
              "[IND3]\nmode = datarefPoll\ndataref = test/power\ntype = int\n");
        ASSERT_TRUE(xphost::choose_menu_item("Status window"));
        for (const char *f : {"00000103", "80000002", "40000002", "80000006"})
            ask(frame(f));
        // More steps than the queue holds, before any cycle takes one.
        std::string steps;
        for (int i = 0; i < 150; i++)
            steps += frame("20000001");
        panel.send(steps);
        std::string got;
        ASSERT_TRUE(wait_for([&] {
            got += panel.drain(20);
            return std::count(got.begin(), got.end(), '\x03') >= 150 * 5;
        }));
        cycles(30, 0.1f);
        stop();
    }
};

TEST_F(lifecycle_restart, a_second_start_begins_as_the_first)
{
    const std::vector<std::string> first = plain_session();
    busy_session();
    EXPECT_EQ(plain_session(), first);
}

}  // namespace
