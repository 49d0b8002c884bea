// The status window through the test host: the menu item and its mark, the
// window's life, and its text line by line for real sessions (a panel on a
// pseudo-terminal, a missing name, a port that cannot open, a reload), and
// each of its actions clicked.
#include "plugin_fixture.h"

#include "core/status_text.h"
#include "core/status_window.h"
#include "support/logger.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace testenv;

namespace {

const char *MENU_ITEM = "Status window";

// Figures that change from run to run (times) become '#'.
std::string steady(const std::string &line)
{
    static const std::regex seconds("[0-9]+\\.[0-9] s ago");
    static const std::regex micro("[0-9]+ us");
    return std::regex_replace(std::regex_replace(line, seconds, "# s ago"), micro, "# us");
}

struct status : plugin_test {
    pty_panel panel;

    void SetUp() override
    {
        plugin_test::SetUp();
        xphost::add_command("test/cmd_a");
        xphost::set_int("sim/cockpit/radios/com1_stdby_freq_hz", 12180);
    }

    void start_linked(const std::string &extra)
    {
        sim.write_config("[mode]\nlog = on\n[serial]\nport = " + panel.slave_path + "\n" + extra);
        start();
        ASSERT_TRUE(wait_for([&] { return sim.log_count("Serial started") == 1; }));
    }

    // Sends the event and runs a cycle once its reply came and was counted:
    // the frame was queued before its reply was written, and the reader
    // counts the reply (with its time) only after the write.
    void event(unsigned word)
    {
        panel.send_event(word);
        ASSERT_TRUE(reply_complete(panel.read_reply())) << std::hex << word;
        ASSERT_TRUE(wait_for(every_reply_counted)) << std::hex << word;
        cycles(1);
    }

    void show() { ASSERT_TRUE(xphost::choose_menu_item(MENU_ITEM)); }

    // As wide as the window may be made: lines with paths and the system's
    // reasons are drawn whole.
    void widen()
    {
        const xphost::window_info w = xphost::windows()[0];
        XPLMSetWindowGeometry(w.id, w.left, w.top, w.left + w.max_width, w.bottom);
    }

    // The window's text as it is now drawn, times made steady.
    std::vector<std::string> text()
    {
        status_window_refresh(tavu_live());
        xphost::draw_windows();
        std::vector<std::string> out;
        for (auto &l : xphost::window_text())
            out.push_back(steady(l));
        return out;
    }

    // The lines from the one equal to FIRST up to (not including) the next
    // heading or the end.
    std::vector<std::string> section(const std::string &first)
    {
        auto all = text();
        std::vector<std::string> out;
        bool in = false;
        for (auto &l : all) {
            if (l == first)
                in = true;
            else if (in && !l.empty() && l[0] != ' ')
                break;
            if (in)
                out.push_back(l);
        }
        return out;
    }
};

const char *KEYS = "[Key0101]\nmode = loop\ndataref = sim/cockpit/radios/com1_stdby_freq_hz\ntype = int\n"
                   "min = 11800\nmax = 13697\nincrement = 1\n"
                   "[Key0014]\nmode = command\ncommand = test/cmd_a\n"
                   "[Key0015]\nmode = dataref\ndataref = test/missing\ntype = int\n0 = 0\n1 = 1\n";

// --- the menu and the window's life ----------------------------------------

TEST_F(status, menu_item_follows_reload_and_marks_the_window_shown)
{
    sim.write_config("");
    start();
    auto items = xphost::menu_items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].text, "Re-register All");
    EXPECT_EQ(items[1].item_ref, reinterpret_cast<void *>(1));
    EXPECT_EQ(items[2].menu, "Quintrel IO plugin");
    EXPECT_EQ(items[2].text, MENU_ITEM);
    EXPECT_EQ(items[2].item_ref, reinterpret_cast<void *>(2));
    EXPECT_EQ(xphost::menu_check(MENU_ITEM), 1);
    EXPECT_EQ(xphost::menu_check("Re-register All"), -1);

    show();
    EXPECT_EQ(xphost::menu_check(MENU_ITEM), 2);
    ASSERT_EQ(xphost::windows().size(), 1u);
    EXPECT_TRUE(xphost::windows()[0].visible);
    show();
    EXPECT_EQ(xphost::menu_check(MENU_ITEM), 1);
    EXPECT_FALSE(xphost::windows()[0].visible);
    show();  // the same window again
    EXPECT_EQ(xphost::windows_created(), 1);
    EXPECT_TRUE(xphost::windows()[0].visible);
    EXPECT_EQ(xphost::menu_check(MENU_ITEM), 2);
}

TEST_F(status, the_window_as_the_simulator_needs_it)
{
    sim.write_config("");
    start();
    show();
    ASSERT_EQ(xphost::windows().size(), 1u);
    const xphost::window_info w = xphost::windows()[0];
    EXPECT_EQ(w.struct_size, 88);
    EXPECT_TRUE(w.all_callbacks);
    EXPECT_EQ(w.decoration, 1);
    EXPECT_EQ(w.layer, 1);
    EXPECT_EQ(w.title, "QuintrelIO status");
    EXPECT_EQ(w.positioning_mode, 0);
    EXPECT_GT(w.min_width, 0);
    EXPECT_GT(w.min_height, 0);
    EXPECT_GE(w.max_width, w.min_width);
    EXPECT_GE(w.max_height, w.min_height);
    EXPECT_GE(w.right - w.left, w.min_width);
    EXPECT_LE(w.right - w.left, w.max_width);
    EXPECT_GE(w.left, 0);
    EXPECT_LE(w.right, 1920);
    EXPECT_LE(w.top, 1080);
    EXPECT_GE(w.bottom, 0);
    EXPECT_GT(w.top, w.bottom);

    xphost::draw_windows();
    EXPECT_EQ(xphost::windows()[0].dark_boxes, 1);
    for (auto &d : xphost::drawn()) {
        EXPECT_EQ(d.font, 0) << d.text;
        EXPECT_GE(d.x, w.left) << d.text;
        EXPECT_LE(d.x + static_cast<int>(d.text.size()) * xphost::FONT_WIDTH, w.right) << d.text;
        EXPECT_GT(d.y, w.bottom) << d.text;
        EXPECT_LT(d.y + xphost::FONT_HEIGHT, w.top) << d.text;
    }
    EXPECT_EQ(xphost::draws_outside_callbacks(), 0);
}

// Resized by the user down to its smallest: every string stays inside it,
// the actions first, the lines cut at its right edge.
TEST_F(status, a_small_window_keeps_its_text_inside)
{
    start_linked(KEYS);
    show();
    event(0x20000001);
    xphost::window_info w = xphost::windows()[0];
    XPLMSetWindowGeometry(w.id, w.left, w.top, w.left + w.min_width, w.top - w.min_height);
    w = xphost::windows()[0];
    xphost::draw_windows();
    auto strings = xphost::drawn();
    ASSERT_FALSE(strings.empty());
    EXPECT_EQ(strings[0].text, "Reload");
    for (auto &d : strings) {
        EXPECT_LE(d.x + static_cast<int>(d.text.size()) * xphost::FONT_WIDTH, w.right) << d.text;
        EXPECT_GT(d.y, w.bottom) << d.text;
    }
    auto lines = xphost::window_text();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Reload   Clear   Copy to log");
    EXPECT_EQ(lines[1], "Link");
    EXPECT_EQ(lines[2], ("  serial port " + panel.slave_path + " opened").substr(0, lines[2].size()));
    // The actions still act at their new places.
    const size_t logged = xphost::debug_lines().size();
    ASSERT_TRUE(xphost::click_text("Copy to log"));
    EXPECT_GT(xphost::debug_lines().size(), logged);
}

// Desktops of every shape: the window starts inside the bounds.
TEST_F(status, the_window_starts_inside_the_desktop)
{
    struct bounds {
        int l, t, r, b;
    };
    const bounds cases[] = {{0, 1080, 1920, 0}, {-1920, 1200, 0, 0}, {100, 700, 900, 100}, {0, 2160, 3840, 0}};
    for (const bounds &c : cases) {
        xphost::reset();
        add_standard_datarefs();
        xphost::set_screen_bounds(c.l, c.t, c.r, c.b);
        sim.write_config("");
        start();
        show();
        ASSERT_EQ(xphost::windows().size(), 1u);
        const xphost::window_info w = xphost::windows()[0];
        EXPECT_GE(w.left, c.l) << c.l << "," << c.t;
        EXPECT_LE(w.right, c.r) << c.l << "," << c.t;
        EXPECT_LE(w.top, c.t) << c.l << "," << c.t;
        EXPECT_GE(w.bottom, c.b) << c.l << "," << c.t;
        stop();
        EXPECT_TRUE(xphost::windows().empty());
    }
}

TEST_F(status, close_box_disable_and_stop)
{
    sim.write_config("");
    start();
    show();
    xphost::close_window(nullptr);  // the simulator hides it
    cycles(1);
    EXPECT_EQ(xphost::menu_check(MENU_ITEM), 1);
    show();
    EXPECT_TRUE(xphost::windows()[0].visible);
    EXPECT_EQ(xphost::menu_check(MENU_ITEM), 2);

    XPluginDisable();
    EXPECT_FALSE(xphost::windows()[0].visible);
    EXPECT_EQ(xphost::menu_check(MENU_ITEM), 1);
    ASSERT_EQ(XPluginEnable(), 1);
    show();
    // Stopped while shown: no window is left behind.
    stop();
    EXPECT_TRUE(xphost::windows().empty());
    EXPECT_EQ(xphost::windows_created(), 1);
    EXPECT_EQ(xphost::windows_destroyed(), 1);
}

TEST_F(status, a_window_never_opened_changes_nothing)
{
    sim.write_config(std::string("[mode]\nlog = on\n") + KEYS);
    start();
    cycles(10, 0.25f);
    EXPECT_EQ(xphost::windows_created(), 0);
    EXPECT_EQ(xphost::window_calls(), 0);

    // Shown and hidden again: a cycle asks the host nothing about it.
    show();
    show();
    const long calls = xphost::window_calls();
    cycles(10, 0.25f);
    EXPECT_EQ(xphost::window_calls(), calls);
    stop();
    EXPECT_EQ(sim.log().back(), "Plugin stopped");
}

// --- the text --------------------------------------------------------------

// A release whose command the reload let go already ends nothing, and the
// window says so rather than showing an end the simulator never got.
TEST_F(status, a_release_after_the_reload_let_go_ends_nothing)
{
    start_linked(KEYS);
    show();
    event(0x80000014);  // command begin
    re_register_all();  // lets the held command go
    auto ends = [] {
        int n = 0;
        for (auto &c : xphost::command_log())
            n += c.name == "test/cmd_a" && c.what == xphost::phase::end;
        return n;
    };
    EXPECT_EQ(ends(), 1);  // the reload's
    event(0x40000014);
    EXPECT_EQ(ends(), 1);
    auto events = section("Last events (newest first)");
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[1],
              "  40000014  button 20 released  key 0014  nothing to end: test/cmd_a was not begun by its press");
    EXPECT_EQ(events[2], "  80000014  button 20 pressed  key 0014  command begin test/cmd_a");
}

TEST_F(status, a_session_with_events_line_by_line)
{
    start_linked(std::string("[debug]\nkeyinfo = off\n[operation]\nreload_key = 0016\n") + KEYS);
    show();
    event(0x00000108);  // radio COM1, autopilot HDG
    event(0x80000002);  // step button: cursor step 1
    event(0x40000002);
    event(0x20000001);  // knob up on COM1, step 1
    event(0x80000014);  // command begin
    event(0x40000014);  // command end
    event(0x80000015);  // a dataref that does not exist
    event(0x80000005);  // no record
    event(0x20000038);  // autopilot knob, no record
    EXPECT_EQ(xphost::get_int("sim/cockpit/radios/com1_stdby_freq_hz"), 12181);

    const std::string port = panel.slave_path;
    auto all = text();
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all[0], "Reload   Clear   Copy to log");
    EXPECT_EQ(section("Link"), (std::vector<std::string>{
                                   "Link",
                                   "  serial port " + port + " opened",
                                   "  frames received 9, replies sent 9, panel events dropped 0",
                                   "  last frame # s ago",
                               }));
    EXPECT_EQ(section("Configuration"), (std::vector<std::string>{
                                            "Configuration",
                                            "  file in force: plugins folder, Resources/plugins/tavu_quintrel.ini",
                                            "  records in force 3, reload key 0016, log on, keyinfo off",
                                            "  no problems in the last load",
                                            "  not found: Key0015 dataref test/missing",
                                        }));
    EXPECT_EQ(section("Last events (newest first)"),
              (std::vector<std::string>{
                  "Last events (newest first)",
                  "  20000038  autopilot knob down, HDG  key 3038  no record for key 3038",
                  "  80000005  button 5 pressed  key 0005  no record for key 0005",
                  "  80000015  button 21 pressed  key 0015  not assigned: test/missing",
                  "  40000014  button 20 released  key 0014  command end test/cmd_a",
                  "  80000014  button 20 pressed  key 0014  command begin test/cmd_a",
                  "  20000001  radio knob up, COM1, step 1  key 0101  loop "
                  "sim/cockpit/radios/com1_stdby_freq_hz 12180 -> 12181",
                  "  40000002  step button released  nothing: no action for this control",
                  "  80000002  step button pressed  now COM1 step 1 submode 0, autopilot HDG, switch 0",
                  "  00000108  selectors: radio COM1, autopilot HDG, switch 0  panel state set",
              }));
    auto cost = section("Cost");
    ASSERT_EQ(cost.size(), 3u);
    EXPECT_EQ(cost[1], "  flight loop per cycle: measuring");
    EXPECT_EQ(cost[2], "  reply composition and write: median # us of the last 9, highest # us");

    // Colours: headings, plain lines and problems each have their own.
    xphost::draw_windows();
    std::map<std::string, std::vector<float>> colour;
    for (auto &d : xphost::drawn())
        colour[steady(d.text)] = {d.rgb[0], d.rgb[1], d.rgb[2]};
    EXPECT_NE(colour["Link"], colour["  last frame # s ago"]);
    EXPECT_NE(colour["  not found: Key0015 dataref test/missing"], colour["  last frame # s ago"]);
    EXPECT_EQ(colour["  80000005  button 5 pressed  key 0005  no record for key 0005"],
              colour["  not found: Key0015 dataref test/missing"]);
}

TEST_F(status, the_last_events_keep_ten_newest_first)
{
    start_linked(KEYS);
    show();
    for (int i = 0; i < 12; i++)
        event(0x20000001);
    auto events = section("Last events (newest first)");
    ASSERT_EQ(events.size(), 11u);
    EXPECT_EQ(events[1], "  20000001  radio knob up, COM1, step 0  key 0001  no record for key 0001");
    EXPECT_EQ(section("Link")[2], "  frames received 12, replies sent 12, panel events dropped 0");
}

TEST_F(status, a_port_that_cannot_open)
{
    sim.write_config("[mode]\nlog = on\n[serial]\nport = /nonexistent/tty\n");
    start();
    show();
    widen();  // the system's reason drawn whole
    ASSERT_TRUE(wait_for([] {
        xphost::run_cycle(0.01f);
        return !xphost::debug_lines().empty();
    }));
    auto link = section("Link");
    ASSERT_EQ(link.size(), 4u);
    EXPECT_EQ(link[1].rfind("  serial port /nonexistent/tty could not be opened: ", 0), 0u) << link[1];
    EXPECT_EQ(link[1], "  " + xphost::debug_lines()[0].substr(std::string("QuintrelIO: ").size()));
    EXPECT_EQ(link[2], "  frames received 0, replies sent 0, panel events dropped 0");
    EXPECT_EQ(link[3], "  no frame received yet");
}

// The event log's file cannot be written: the simulator's log tells it once,
// and the window shows the lines lost so far.
TEST_F(status, an_event_log_that_cannot_be_written)
{
    std::filesystem::create_directories("Resources/plugins/tavu_quintrel.log");  // a folder in its place
    sim.write_config("[mode]\nlog = on\n");
    start();
    show();
    widen();
    const std::string head = "QuintrelIO: event log: cannot write Resources/plugins/tavu_quintrel.log: ";
    auto told = [&] {
        int n = 0;
        for (auto &l : xphost::debug_lines())
            n += l.rfind(head, 0) == 0;
        return n;
    };
    ASSERT_TRUE(wait_for([&] {
        xphost::run_cycle(0.01f);
        return told() == 1;
    }));
    std::string line;
    for (auto &l : xphost::debug_lines())
        if (l.rfind(head, 0) == 0)
            line = l;
    EXPECT_TRUE(std::regex_match(line, std::regex(head + "Is a directory; [0-9]+ lines lost"))) << line;
    // More lines lost: counted in the window, not told again.
    XPluginDisable();  // hides the window
    XPluginEnable();
    log_flush();
    cycles(3);
    EXPECT_EQ(told(), 1);
    show();
    auto config_lines = section("Configuration");
    std::string shown;
    for (auto &l : config_lines)
        if (l.rfind("  event log: ", 0) == 0)
            shown = l;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(shown, m,
                                 std::regex("  event log: cannot write Resources/plugins/tavu_quintrel.log: "
                                            "Is a directory; ([0-9]+) lines lost")))
        << shown;
    std::smatch first;
    ASSERT_TRUE(std::regex_search(line, first, std::regex("; ([0-9]+) lines lost")));
    EXPECT_GT(std::stoi(m[1].str()), std::stoi(first[1].str()));
}

TEST_F(status, a_port_that_cannot_open_waits_to_reconnect)
{
    sim.write_config("[mode]\nlog = on\n[serial]\nport = /nonexistent/tty\nreconnect = on\n");
    start();
    show();
    widen();  // the system's reason drawn whole
    ASSERT_TRUE(wait_for([] {
        xphost::run_cycle(0.01f);
        return !xphost::debug_lines().empty();
    }));
    auto link = section("Link");
    ASSERT_EQ(link.size(), 4u);
    EXPECT_NE(link[1].find("could not be opened: "), std::string::npos) << link[1];
    EXPECT_NE(link[1].find("; waiting to reconnect"), std::string::npos) << link[1];
}

TEST_F(status, a_reload_from_the_aircraft_folder)
{
    sim.write_config(std::string("[mode]\nlog = on\n") + KEYS);
    sim.write("Aircraft/Demo/tavu_quintrel.ini",
              "[Key0102]\nmode = command\ncommand = test/none\n[operation]\nreload_key = 0x0A01\n"
              "[Key1O05]\nmode = loop\n");
    xphost::set_aircraft("demo.acf", sim.root + "/Aircraft/Demo/demo.acf");
    start();
    show();
    auto before = section("Configuration");
    ASSERT_GE(before.size(), 2u);
    EXPECT_EQ(before[1], "  file in force: plugins folder, Resources/plugins/tavu_quintrel.ini");
    XPluginReceiveMessage(0, 102, nullptr);
    widen();  // the problem line's path is as long as the temporary folder's
    EXPECT_EQ(
        section("Configuration"),
        (std::vector<std::string>{
            "Configuration",
            "  file in force: aircraft folder, " + sim.root + "/Aircraft/Demo/tavu_quintrel.ini",
            "  records in force 3, reload key 0A01, log on, keyinfo off",
            "  " + sim.root +
                "/Aircraft/Demo/tavu_quintrel.ini loaded over 3 records in force, overlay by position: 1 "
                "replaced, 2 earlier records stay in force",
            "    record 1: 0101 -> 0102",
            "    earlier records that stay, from Resources/plugins/tavu_quintrel.ini: record 2 (0014, line 11), record "
            "3 "
            "(0015, line 14)",
            "  " + sim.root + "/Aircraft/Demo/tavu_quintrel.ini, line 7, [Key1O05]: Error! Bad key section: [Key1O05]",
            "  not found: Key0102 command test/none",
            "  not found: Key0015 dataref test/missing",
        }));
    // The same line as in the simulator's log.
    const std::string problem = section("Configuration")[5].substr(2);
    auto told = xphost::debug_lines();
    EXPECT_NE(std::find(told.begin(), told.end(), "QuintrelIO: " + problem), told.end()) << problem;
}

// Where the file in force came from: the aircraft's profile is named as the
// profiles folder's, not as the plugins folder's that holds it.
TEST_F(status, the_file_in_force_names_the_folder_it_came_from)
{
    sim.write_config(std::string("[mode]\nlog = on\n") + KEYS);
    sim.write("Resources/plugins/tavu_profiles/demo.ini", "[Key0014]\nmode = command\ncommand = test/cmd_a\n");
    xphost::set_aircraft("demo.acf", sim.root + "/Aircraft/Demo/demo.acf");
    start();
    show();
    widen();
    EXPECT_EQ(section("Configuration")[1], "  file in force: plugins folder, Resources/plugins/tavu_quintrel.ini");
    EXPECT_EQ(section("Configuration")[3], "  no problems in the last load");  // no earlier file: no overlay told
    XPluginReceiveMessage(0, 102, nullptr);
    // What the profile did to the plugins folder's records is told too.
    const std::string profile = "Resources/plugins/tavu_profiles/demo.ini";
    EXPECT_EQ(
        section("Configuration"),
        (std::vector<std::string>{
            "Configuration",
            "  file in force: profiles folder, " + profile,
            "  records in force 3, reload key none, log on, keyinfo off",
            "  " + profile +
                " loaded over 3 records in force, overlay by position: 1 replaced, 2 earlier records stay in force",
            "    record 1: 0101 -> 0014",
            "    earlier records that stay, from Resources/plugins/tavu_quintrel.ini: record 2 (0014, line 11), record "
            "3 "
            "(0015, line 14)",
            "    key 0014 is served by 2 records: " + profile + " line 2, Resources/plugins/tavu_quintrel.ini line 11",
            "  no problems in the last load",
            "  not found: Key0015 dataref test/missing",
        }));
}

// A loop that does not wrap says so where it stands at a limit.
TEST_F(status, a_loop_without_wrap_is_shown_at_its_limit)
{
    xphost::add_int("test/alt", 0);
    start_linked("[Key0038]\nmode = loop\ndataref = test/alt\ntype = int\nmin = 0\nmax = 30000\n"
                 "increment = -100\nwrap = off\n");
    show();
    event(0x00000001);  // autopilot ALT
    event(0x20000038);  // knob down from 0
    EXPECT_EQ(xphost::get_int("test/alt"), 0);
    auto events = section("Last events (newest first)");
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[1], "  20000038  autopilot knob down, ALT  key 0038  loop test/alt 0 -> 0, at its min (wrap off)");
}

TEST_F(status, displays_off_names_the_power_setting)
{
    xphost::add_int("test/avionics", 0);
    start_linked("[display]\npower = test/avionics\n");
    show();
    widen();
    cycles(2);
    auto config = section("Configuration");
    EXPECT_NE(std::find(config.begin(), config.end(), "  displays off: test/avionics reads 0"), config.end());
    xphost::set_int("test/avionics", 1);
    cycles(2);
    config = section("Configuration");
    for (auto &l : config)
        EXPECT_EQ(l.find("displays off"), std::string::npos) << l;
}

TEST_F(status, the_reload_key_and_a_second_record)
{
    start_linked(std::string("[operation]\nreload_key = 0014\n") + KEYS +
                 "[Key0014]\nmode = command\ncommand = test/cmd_a\n");
    show();
    event(0x80000014);
    auto events = section("Last events (newest first)");
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1], "  80000014  button 20 pressed  key 0014  reload key: configuration reloaded");
    EXPECT_EQ(events[2], "            and command begin test/cmd_a");
    EXPECT_EQ(events[3], "            and command begin test/cmd_a");
}

// --- the actions -----------------------------------------------------------

TEST_F(status, clicking_each_action)
{
    start_linked(KEYS);
    show();
    event(0x20000001);
    xphost::draw_windows();
    ASSERT_EQ(section("Last events (newest first)").size(), 2u);

    // Reload: the same as the menu item.
    const int loads = sim.log_count("Will start XPLMGetNthAircraftModel()");
    ASSERT_TRUE(xphost::click_text("Reload"));
    EXPECT_EQ(sim.log_count("Will start XPLMGetNthAircraftModel()"), loads + 1);

    // Copy to log: the window's text, line by line, in the simulator's log.
    const size_t logged = xphost::debug_lines().size();
    auto shown = text();
    ASSERT_TRUE(xphost::click_text("Copy to log"));
    auto lines = xphost::debug_lines();
    ASSERT_EQ(lines.size(), logged + shown.size());  // a heading for the action row
    EXPECT_EQ(lines[logged], "QuintrelIO: status window");
    for (size_t i = 1; i < shown.size(); i++)
        EXPECT_EQ(steady(lines[logged + i]), "QuintrelIO: " + shown[i]) << i;

    // Clear: no events, the highest figures start again.
    ASSERT_TRUE(xphost::click_text("Clear"));
    EXPECT_EQ(section("Last events (newest first)"),
              (std::vector<std::string>{"Last events (newest first)", "  none yet"}));
    auto cost = section("Cost");
    ASSERT_EQ(cost.size(), 3u);
    EXPECT_EQ(cost[2], "  reply composition and write: median # us of the last 1, highest # us");
    const auto raw = xphost::window_text();
    EXPECT_NE(std::find_if(raw.begin(), raw.end(),
                           [](const std::string &l) { return l.find(", highest 0 us") != std::string::npos; }),
              raw.end());

    // A click beside the words does nothing, but the window takes it.
    const xphost::window_info w = xphost::windows()[0];
    const size_t n = xphost::debug_lines().size();
    EXPECT_EQ(xphost::click_window(nullptr, w.right - 2, w.bottom + 2), 1);
    EXPECT_EQ(xphost::debug_lines().size(), n);
}

TEST_F(status, the_text_is_built_at_most_ten_times_a_second)
{
    start_linked(KEYS);
    show();
    xphost::draw_windows();
    auto first = xphost::window_text();
    event(0x20000001);
    xphost::draw_windows();  // drawn again at once: the same text
    EXPECT_EQ(xphost::window_text(), first);
}

TEST_F(status, cost_of_the_flight_loop_after_a_second)
{
    sim.write_config("");
    start();
    show();
    // Cycles until a whole second of them has been measured.
    ASSERT_TRUE(wait_for(
        [&] {
            xphost::run_cycle(0.01f);
            return section("Cost")[1] != "  flight loop per cycle: measuring";
        },
        10000));
    EXPECT_EQ(section("Cost")[1], "  flight loop per cycle over the last second: mean # us, highest # us");
    EXPECT_EQ(xphost::foreign_thread_calls(), 0);
}

}  // namespace

namespace {

// Two boards: the link section gives each its lines, named; an event of
// board 2 is named with its board and its section's key; the configuration
// counts board 2's records; the reload key names its board.
TEST_F(status, two_boards_each_with_its_own_lines)
{
    pty_panel second;
    sim.write_config("[mode]\nlog = on\n[serial]\nport = " + panel.slave_path +
                     "\n[operation]\nreload_key = Board2.0016\n[serial2]\nport = " + second.slave_path + "\n" + KEYS +
                     "[Board2.Key0014]\nmode = command\ncommand = test/cmd_a\n");
    start();
    ASSERT_TRUE(wait_for([&] { return sim.log_count("Serial started") == 2; }));
    show();
    widen();
    event(0x00000108);
    second.send_event(0x80000014);
    ASSERT_TRUE(reply_complete(second.read_reply()));
    ASSERT_TRUE(wait_for([&] { return tavu_live_board(2)->figures.replies_written.load() == 1; }));
    cycles(1);
    const std::string port = panel.slave_path;
    EXPECT_EQ(section("Link"), (std::vector<std::string>{
                                   "Link",
                                   "  board 1: serial port " + port + " opened",
                                   "  board 1: frames received 1, replies sent 1, panel events dropped 0",
                                   "  board 1: last frame # s ago",
                                   "  board 2: serial port " + second.slave_path + " opened",
                                   "  board 2: frames received 1, replies sent 1, panel events dropped 0",
                                   "  board 2: last frame # s ago",
                               }));
    const auto config = section("Configuration");
    ASSERT_GE(config.size(), 4u);
    EXPECT_EQ(config[2], "  records in force 3, reload key Board2.0016, log on, keyinfo off");
    EXPECT_EQ(config[3], "  board 2: records in force 1");
    const auto events = section("Last events (newest first)");
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[1], "  80000014  board 2  button 20 pressed  key Board2.0014  command begin test/cmd_a");
    EXPECT_EQ(events[2], "  00000108  selectors: radio COM1, autopilot HDG, switch 0  panel state set");
}

}  // namespace
