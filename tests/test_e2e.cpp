// End to end: the built module loaded by the host program's library, the
// virtual panel's protocol code on a real pseudo-terminal, the example
// configuration and the simulated aircraft.
#include "e2e_script.h"
#include "fd_drain.h"
#include "module_boot.h"
#include "panel_proto.h"
#include "plugin_host.h"
#include "sim_env.h"
#include "xphost.h"

#include "support/xplm.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testenv;

namespace {

struct e2e : ::testing::Test {
    sim_folder sim;
    pty_panel pty;
    plugin_host::module m;
    panel::reply_parser parser;
    std::vector<std::string> sent, received;  // for recordings

    // EXTRA goes after the example configuration; AIRCRAFT runs after the
    // simulated aircraft's names are made.
    void boot(const std::string &extra = "", const std::function<void()> &aircraft = nullptr)
    {
        const std::string acf = plugin_host::lay_out_folder(
            sim.root, file_text(TAVU_EXAMPLE_CONFIG) + "\n[serial]\nport = " + pty.slave_path + "\n" + extra);
        module_boot::boot(TAVU_MODULE_PATH, acf, &m, aircraft);
    }
    void shutdown()
    {
        m.disable();
        m.stop();
        EXPECT_TRUE(plugin_host::unload(&m));
        EXPECT_EQ(xphost::foreign_thread_calls(), 0);
    }
    // Reads what the panel gets until a whole reply arrived (or two seconds
    // passed). No simulator cycle runs meanwhile, so the reply's content does
    // not depend on how the two threads happen to interleave.
    bool wait_reply()
    {
        std::string got;
        auto whole = [&](const char *c, size_t) {
            got += *c;
            if (!parser.feed(*c))
                return 2000;
            received.push_back(got);
            return -1;
        };
        return fd_drain::drain(pty.master, 2000, whole, 1) == fd_drain::end::stopped;
    }
    // Sends one frame, lets the simulator act on it, then reads the display
    // as the reply to a following empty frame shows it.
    const panel::display &act(uint32_t word)
    {
        send(panel::event_frame(word));
        cycles(3);
        send("\x02\x03");
        return parser.shown;
    }
    const panel::display &refresh()
    {
        send("\x02\x03");
        return parser.shown;
    }
    void send(const std::string &bytes)
    {
        sent.push_back(bytes);
        pty.send(bytes);
        EXPECT_TRUE(wait_reply()) << visible(bytes);
        cycles(1);  // every frame is queued, an empty one too: take it
    }
    void cycles(int n, float dt = 1.0f / 60)
    {
        for (int i = 0; i < n; i++) {
            plugin_host::advance_aircraft(dt);
            xphost::run_cycle(dt);
        }
    }
};

TEST_F(e2e, one_encoder_detent_shows_on_the_standby_line)
{
    // A sanitizer may start a helper thread with the first thread: let it.
    std::thread([] {}).join();
    int threads = threads_of_this_process();
    boot();
    act(panel::selector_word({0, 3, 0}));
    act(panel::press_word(panel::CTL_STEP));
    auto &d = act(panel::encoder_word(panel::CTL_RADIO_UP));
    EXPECT_EQ(xphost::get_int("sim/cockpit/radios/com1_stdby_freq_hz"), 12181);
    EXPECT_EQ(d.radio[0], "COM1    118.500 ");
    EXPECT_EQ(d.radio[1], "STBY    121<810>");
    EXPECT_EQ(d.ap[0], " 045   120 [090]");
    // The flip button swaps active and standby.
    act(panel::press_word(panel::CTL_SUBMODE));
    auto &f = act(panel::release_word(panel::CTL_SUBMODE));
    EXPECT_EQ(f.radio[0], "COM1    121.810 ");
    shutdown();
    EXPECT_LE(threads_settled_to(threads), threads) << "a thread outlived the module";
}

// An unreadable reload key gives none: key 0000 (the radio knob down on COM1,
// step 0) keeps tuning instead of reloading, from the very first load on.
TEST_F(e2e, an_unreadable_reload_key_leaves_key_0000_to_its_record)
{
    boot("[operation]\nreload_key = none\n");
    act(panel::selector_word({0, 3, 0}));
    const int before = xphost::get_int("sim/cockpit/radios/com1_stdby_freq_hz");
    act(panel::encoder_word(panel::CTL_RADIO_DOWN));
    EXPECT_EQ(xphost::get_int("sim/cockpit/radios/com1_stdby_freq_hz"), before - 100);
    shutdown();  // the event log's writer has put every line in the file by now
    EXPECT_EQ(sim.log_count("Reload key 0000 has been pressed. Going to reload config)"), 0);
    EXPECT_GE(sim.log_count("Error! Bad reload key: none (no key reloads the configuration)"), 1);
}

TEST_F(e2e, gear_and_autopilot_lamps_follow_the_aircraft)
{
    boot();
    act(panel::selector_word({0, 3, 0}));
    act(panel::press_word(5));  // gear toggle: down
    act(panel::release_word(5));
    cycles(12, 0.1f);
    EXPECT_EQ(refresh().leds & 0x0F, 0x08u) << "moving, not yet down";
    cycles(40, 0.1f);  // four more seconds
    EXPECT_EQ(refresh().leds & 0x0F, 0x07u) << "three down, not moving";
    EXPECT_FALSE(refresh().leds & (1u << 15));
    EXPECT_TRUE(act(panel::press_word(panel::CTL_AP_BUTTON)).leds & (1u << 15)) << "heading hold";
    shutdown();
}

TEST_F(e2e, a_replayed_recording_gives_the_same_replies)
{
    boot();
    const uint32_t session[] = {
        panel::selector_word({2, 1, 0}), panel::encoder_word(1),          panel::press_word(2),
        panel::encoder_word(0),          panel::selector_word({7, 0, 0}), panel::encoder_word(1)};
    for (uint32_t w : session)
        act(w);
    shutdown();
    auto recorded_sent = sent;
    auto recorded = received;

    // The same bytes into a freshly loaded module give the same bytes back.
    sent.clear();
    received.clear();
    parser = {};
    boot();
    for (size_t i = 0; i < recorded_sent.size(); i++) {
        send(recorded_sent[i]);
        if (recorded_sent[i].size() > 2)
            cycles(3);
    }
    shutdown();
    ASSERT_EQ(received.size(), recorded.size());
    for (size_t i = 0; i < recorded.size(); i++)
        EXPECT_EQ(visible(received[i]), visible(recorded[i])) << i;
}

TEST_F(e2e, a_fast_spin_is_performed_whole_and_what_overflows_is_told)
{
    boot();
    act(panel::selector_word({0, 3, 0}));
    act(panel::press_word(panel::CTL_STEP));  // the kHz digits
    const std::string stby = "sim/cockpit/radios/com1_stdby_freq_hz";
    const int before = xphost::get_int(stby);
    // 90 detents faster than any cycle: the queue keeps 64, refuses 26, and
    // every frame is answered all the same.
    const std::string step = panel::event_frame(panel::encoder_word(panel::CTL_RADIO_UP));
    for (int chunk = 0; chunk < 9; chunk++) {
        std::string ten;
        for (int i = 0; i < 10; i++)
            ten += step;
        pty.send(ten);
        for (int i = 0; i < 10; i++)
            ASSERT_TRUE(wait_reply()) << chunk;
    }
    cycles(1);
    EXPECT_EQ(xphost::get_int(stby), before + 64);
    cycles(1);
    auto lines = xphost::debug_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "QuintrelIO: 26 panel events dropped (26 since start)"), 1);
    shutdown();  // the event log's writer has put every line in the file by now
    EXPECT_EQ(sim.log_count("26 panel events dropped"), 1);
}

// The session the Windows module's end-to-end test also runs, byte for byte.
TEST_F(e2e, the_shared_session_gives_the_pinned_bytes)
{
    boot();
    xphost::clear_command_log();
    for (auto &x : e2e_script::session()) {
        pty.send(x.sends);
        ASSERT_TRUE(wait_reply()) << visible(x.sends);
        EXPECT_EQ(visible(received.back()), visible(x.replies)) << visible(x.sends);
        cycles(x.cycles_after);
    }
    EXPECT_EQ(xphost::get_int("sim/cockpit/radios/com1_stdby_freq_hz"), e2e_script::com1_standby_after);
    EXPECT_EQ(e2e_script::flip_phases(), (std::vector<xphost::phase>{xphost::phase::begin, xphost::phase::end}));
    shutdown();
}

TEST(panel_proto, recording_lines_round_trip)
{
    const std::string bytes = "\x02"
                              "00COM1 \\ \x7F\x03";
    panel::record r;
    ASSERT_TRUE(panel::parse_record_line("125 < " + panel::escape(bytes), &r));
    EXPECT_EQ(r.ms, 125);
    EXPECT_FALSE(r.sent);
    EXPECT_EQ(r.bytes, bytes);
    panel::selectors s;
    std::vector<panel::step> steps;
    std::string error;
    ASSERT_TRUE(panel::parse_script_line("radio NAV2", &s, &steps, &error));
    ASSERT_TRUE(panel::parse_script_line("turn radio -2", &s, &steps, &error));
    ASSERT_TRUE(panel::parse_script_line("click 5  # gear", &s, &steps, &error));
    EXPECT_FALSE(panel::parse_script_line("fly", &s, &steps, &error));
    std::vector<uint32_t> words;
    for (auto &st : steps)
        words.push_back(st.word);
    EXPECT_EQ(words, (std::vector<uint32_t>{0x00000801, 0x20000000, 0x20000000, 0x80000005, 0x40000005}));
}

// A script names every selector position, or gives its number.
TEST(panel_proto, a_script_names_each_position)
{
    const char *const radio[] = {"COM1", "COM2", "NAV1", "NAV2", "ADF", "DME", "XPDR", "CRS", "NONE"};
    const char *const autopilot[] = {"ALT", "IAS", "VS", "HDG", "CRS", "AP5", "AP6", "AP7", "NONE"};
    for (int m = 0; m < 9; m++) {
        for (const std::string &word : {std::string(radio[m]), std::to_string(m)}) {
            panel::selectors s;
            std::vector<panel::step> steps;
            std::string error;
            ASSERT_TRUE(panel::parse_script_line("radio " + word, &s, &steps, &error)) << word;
            EXPECT_EQ(s.radio, m) << word;
        }
        for (const std::string &word : {std::string(autopilot[m]), std::to_string(m)}) {
            panel::selectors s;
            std::vector<panel::step> steps;
            std::string error;
            ASSERT_TRUE(panel::parse_script_line("ap " + word, &s, &steps, &error)) << word;
            EXPECT_EQ(s.ap, m) << word;
        }
    }
    panel::selectors s;
    std::vector<panel::step> steps;
    std::string error;
    for (const char *odd : {"radio settings", "radio none", "ap position 5", "ap 5x", "radio 9", "ap no"})
        EXPECT_FALSE(panel::parse_script_line(odd, &s, &steps, &error)) << odd;
    // As the usage lists them.
    EXPECT_EQ(panel::script_positions(true), "COM1|COM2|NAV1|NAV2|ADF|DME|XPDR|CRS|NONE");
    EXPECT_EQ(panel::script_positions(false), "ALT|IAS|VS|HDG|CRS|AP5|AP6|AP7|NONE");
}

// A replayed reply against the recorded states of one stretch between two
// points where the panel waited: what the simulator's timing explains passes,
// anything else differs.
TEST(panel_proto, a_replayed_reply_fits_the_recording_as_timing_allows)
{
    auto shown = [](const char *stby, uint32_t leds = 0) {
        panel::display d;
        d.radio[0] = "NAV1    110.300 ";
        d.radio[1] = stby;
        d.ap[0] = " 045   120  090 ";
        d.ap[1] = "[05000]   -0000 ";
        d.leds = leds;
        return d;
    };
    const panel::display s108 = shown("STBY   <108>500 "), s109 = shown("STBY   <109>500 "),
                         s110 = shown("STBY   <110>500 ");
    using panel::fit;
    const struct {
        const char *what;
        std::vector<panel::display> states;
        bool knob;
        std::vector<panel::display> got;
        std::vector<fit> fits;
    } cases[] = {
        {"the recorded states in order",
         {s108, s108, s109, s110},
         true,
         {s108, s109, s110},
         {fit::same, fit::in_order, fit::in_order}},
        {"an intermediate state skipped", {s108, s108, s109, s110}, true, {s108, s110}, {fit::same, fit::in_order}},
        {"one the recording skipped",
         {s108, s108, s110, s110},
         true,
         {s108, s109, s110},
         {fit::same, fit::intermediate, fit::in_order}},
        {"no going back", {s108, s109, s110}, true, {s110, s108}, {fit::in_order, fit::differs}},
        {"a state between needs a knob turn", {s108, s110}, false, {s109}, {fit::differs}},
        {"another line is no state between", {s108, s110}, true, {shown("STBY   <109>500 ", 0x8000)}, {fit::differs}},
        {"nor another form", {s108, s110}, true, {shown("STBY    109<500>")}, {fit::differs}},
        {"nor a change where none is recorded", {s108, s108}, true, {s109}, {fit::differs}},
    };
    for (auto &c : cases) {
        size_t at = 0;
        for (size_t i = 0; i < c.got.size(); i++)
            EXPECT_EQ(static_cast<int>(panel::fit_reply(c.states, &at, c.knob, c.got[i])), static_cast<int>(c.fits[i]))
                << c.what << ", reply " << i;
    }
    panel::record r;
    ASSERT_TRUE(panel::parse_record_line("653 = turn radio +2", &r));
    EXPECT_TRUE(r.wait);
    EXPECT_EQ(r.bytes, "turn radio +2");
}

// The host program at its console: lines typed together (here written in
// one go) are each handled at once, the last of them a quit.
TEST(host_console, lines_that_arrive_together_are_all_handled)
{
    sim_folder sim;
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        for (int fd : {in[0], in[1], out[0], out[1]})
            close(fd);
        execl(TAVU_HOST_PATH, "tavu-host", "--root", sim.root.c_str(), "--seconds", "60", nullptr);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    std::string said;
    auto read_until = [&](const std::string &text, int seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        auto found = [&] { return said.find(text) != std::string::npos; };
        auto more = [&](const char *bytes, size_t n) {
            said.append(bytes, n);
            return found() || std::chrono::steady_clock::now() >= until ? -1 : 100;
        };
        while (!found() && std::chrono::steady_clock::now() < until)
            if (fd_drain::drain(out[0], 100, more, 512) == fd_drain::end::closed)
                break;
        return found();
    };
    EXPECT_TRUE(read_until("tavu-host: loaded", 20)) << said;
    const std::string lines = "state\nreload\nquit\n";
    EXPECT_EQ(write(in[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    const bool stopped = read_until("tavu-host: stopped", 20);
    if (!stopped)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(in[1]);
    close(out[0]);
    EXPECT_TRUE(stopped) << "the quit behind two other lines was not handled:\n" << said;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The host program runs for hours: without the history (as tavu-host runs)
// nothing grows with the events, while what it shows still comes as it
// comes (the simulator's log echoed, each press to its effect) and each
// missing name is kept once.
TEST(host_memory, without_the_history_nothing_grows_with_the_events)
{
    xphost::reset();
    xphost::add_command("sim/test/press");
    int pressed = 0;
    xphost::on_command("sim/test/press", [&](xphost::phase) { pressed++; });
    std::FILE *echo = std::tmpfile();
    ASSERT_NE(echo, nullptr);
    xphost::echo_debug(echo);
    xphost::keep_history(false);
    XPLMCommandRef press = XPLMFindCommand("sim/test/press");
    const int events = 20000;
    for (int i = 0; i < events; i++) {
        XPLMCommandOnce(press);
        XPLMDebugString("QuintrelIO: a line\n");
        XPLMFindDataRef("sim/test/missing");
    }
    xphost::echo_debug(nullptr);
    EXPECT_EQ(pressed, events);
    EXPECT_TRUE(xphost::command_log().empty());
    EXPECT_TRUE(xphost::debug_lines().empty());
    EXPECT_TRUE(xphost::lookups().empty());
    EXPECT_EQ(xphost::missing_names(), std::vector<std::string>{"sim/test/missing"});
    EXPECT_EQ(std::ftell(echo), static_cast<long>(events * std::strlen("QuintrelIO: a line\n")));
    std::fclose(echo);
    xphost::reset();  // keeps the history again
    XPLMDebugString("kept\n");
    EXPECT_EQ(xphost::debug_lines(), std::vector<std::string>{"kept"});
}

TEST_F(e2e, the_simulators_name_lists_drive_records_on_names_only_they_know)
{
    const std::string B = "laminar/B738/";
    sim.write("lists/DataRefs.txt", "2 1200 Wed Dec 24 2026\n" + B + "list_int\tint\ty\tnone\tA switch\n" + B +
                                        "list_ro\tint\tn\tnone\tA lamp\n" + B +
                                        "list_array\tfloat[4]\ty\tratio\tKnobs\n" + B +
                                        "list_volts\tdouble\ty\tvolts\tBus\n" + B +
                                        "list_name\tbyte[40]\tn\tstring\tA name\n"
                                        "sim/cockpit/radios/com1_freq_hz\tint\ty\t10Hz\tCOM1\n");
    sim.write("lists/Commands.txt", B + "list_command                 Press it.\n"
                                        "sim/radios/com1_standy_flip                 Flip COM1.\n");
    plugin_host::name_list_counts counts;
    std::string error;
    boot("[Key000B]\nmode = dataref\ndataref = " + B +
             "list_int\ntype = int\n0 = 0\n1 = 7\n"
             "[Key000B]\nmode = dataref\ndataref = " +
             B +
             "list_ro\ntype = int\n0 = 0\n1 = 5\n"
             "[Key000B]\nmode = dataref\narray = " +
             B +
             "list_array\ntype = float\nindex = 2\n0 = 0\n1 = 0.5\n"
             "[Key000B]\nmode = command\ncommand = " +
             B + "list_command\n",
         [&] {
             ASSERT_TRUE(plugin_host::add_name_lists(sim.root + "/lists/DataRefs.txt", sim.root + "/lists/Commands.txt",
                                                     &counts, &error))
                 << error;
         });
    EXPECT_EQ(counts.datarefs, 4);
    EXPECT_EQ(counts.left_out, 1);  // the byte array
    EXPECT_EQ(counts.commands, 2);
    EXPECT_EQ(xphost::get_int("sim/cockpit/radios/com1_freq_hz"), 11850);  // the aircraft's own stays

    act(panel::press_word(11));
    EXPECT_EQ(xphost::get_int(B + "list_int"), 7);
    EXPECT_EQ(xphost::get_int(B + "list_ro"), 0);  // read-only: the write is refused
    EXPECT_EQ(xphost::get_float_at(B + "list_array", 2), 0.5f);
    act(panel::release_word(11));
    EXPECT_EQ(xphost::get_int(B + "list_int"), 0);
    std::vector<xphost::phase> phases;
    for (auto &c : xphost::command_log())
        if (c.name == B + "list_command")
            phases.push_back(c.what);
    EXPECT_EQ(phases, (std::vector<xphost::phase>{xphost::phase::begin, xphost::phase::end}));

    // The aircraft's own command keeps its effect.
    act(panel::selector_word({0, 3, 0}));
    act(panel::press_word(panel::CTL_SUBMODE));
    act(panel::release_word(panel::CTL_SUBMODE));
    EXPECT_EQ(xphost::get_int("sim/cockpit/radios/com1_freq_hz"), 12180);
    shutdown();

    // A list that cannot be read is refused.
    EXPECT_FALSE(plugin_host::add_name_lists(sim.root + "/lists/none.txt", "", &counts, &error));
    EXPECT_EQ(error, "cannot read the dataref list " + sim.root + "/lists/none.txt");
}

// The host's trace names every command the plugin drives: those of the
// simulator's command list as well as the simulated aircraft's own.
TEST_F(e2e, the_trace_shows_every_command_the_plugin_calls)
{
    sim.write("lists/Commands.txt", "laminar/B738/list_command                 Press it.\n");
    std::FILE *trace = std::tmpfile();
    ASSERT_NE(trace, nullptr);
    boot("[Key000B]\nmode = command\ncommand = laminar/B738/list_command\n", [&] {
        plugin_host::add_aircraft(true);
        plugin_host::set_output(trace);
        plugin_host::name_list_counts counts;
        std::string error;
        ASSERT_TRUE(plugin_host::add_name_lists("", sim.root + "/lists/Commands.txt", &counts, &error)) << error;
    });
    act(panel::press_word(11));
    act(panel::release_word(11));
    act(panel::selector_word({0, 3, 0}));
    act(panel::press_word(panel::CTL_SUBMODE));
    act(panel::release_word(panel::CTL_SUBMODE));
    shutdown();
    plugin_host::set_output(stdout);
    std::rewind(trace);
    std::string text;
    for (int c; (c = std::fgetc(trace)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(trace);
    EXPECT_NE(text.find("command begin laminar/B738/list_command\ncommand end   laminar/B738/list_command\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("command begin sim/radios/com1_standy_flip\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("panel_bright"), std::string::npos) << text;
}

// Records whose type or index the simulator's dataref does not have: each is
// told as a problem line in the simulator's log and in the status window,
// and a key for it writes nothing and says "not written" instead of a value.
TEST_F(e2e, a_record_that_does_not_fit_its_dataref_is_told_and_writes_nothing)
{
    const std::string hdg = "sim/cockpit2/autopilot/heading_dial_deg_mag_pilot";
    const std::string lights = "sim/cockpit2/switches/landing_lights_switch";
    boot("[Key3039]\nmode = loop\ndataref = " + hdg +
             "\ntype = int\nmin = 0\nmax = 359\nincrement = 1\n"
             "[Key000C]\nmode = dataref\ndataref = " +
             lights + "\ntype = float\n0 = 0\n1 = 1\n",
         [&] {
             xphost::add_float(hdg, 90.0f);
             xphost::add_float_array(lights, 16);
         });
    ASSERT_TRUE(xphost::choose_menu_item("Status window"));
    act(panel::selector_word({0, 3, 0}));
    act(panel::encoder_word(panel::CTL_AP_UP));
    act(panel::press_word(12));
    EXPECT_EQ(xphost::get_float(hdg), 90.0f);
    EXPECT_EQ(xphost::writes(hdg), 0);
    EXPECT_EQ(xphost::writes(lights), 0);
    EXPECT_EQ(xphost::get_float("sim/cockpit/autopilot/heading_mag"), 91.0f);  // the example's record on the key

    const std::string hdg_line = "[Key3039] heading_dial_deg_mag_pilot is float, the record is int";
    const std::string lights_line = "[Key000C] landing_lights_switch is a float array of 16, the record has no index";
    auto told = xphost::debug_lines();
    EXPECT_NE(std::find(told.begin(), told.end(), "QuintrelIO: " + hdg_line), told.end());
    EXPECT_NE(std::find(told.begin(), told.end(), "QuintrelIO: " + lights_line), told.end());

    const xphost::window_info w = xphost::windows()[0];
    XPLMSetWindowGeometry(w.id, w.left, w.top, w.left + w.max_width, w.bottom);  // every line drawn whole
    xphost::draw_windows();
    const std::vector<std::string> text = xphost::window_text();
    auto shown = [&](const std::string &l) { return std::find(text.begin(), text.end(), l) != text.end(); };
    EXPECT_TRUE(shown("  " + hdg_line));
    EXPECT_TRUE(shown("  " + lights_line));
    EXPECT_TRUE(shown("            and loop " + hdg + " not written"));
    EXPECT_TRUE(shown("  8000000C  button 12 pressed  key 000C  set " + lights + " not written"));
    for (auto &l : text)
        EXPECT_EQ(l.find(hdg + " 90 ->"), std::string::npos) << l;
    shutdown();
}

TEST_F(e2e, displays_follow_the_power_dataref_over_the_serial_line)
{
    const std::string power = "sim/cockpit2/switches/avionics_power_on";
    boot("[display]\npower = " + power + "\n", [&] { xphost::add_int(power, 0); });
    xphost::set_int("sim/cockpit/autopilot/autopilot_mode", 2);  // a lamp that would be lit
    const std::string blank(16, ' ');
    auto &dark = act(panel::selector_word({0, 3, 0}));
    EXPECT_EQ(dark.radio[0], blank);
    EXPECT_EQ(dark.radio[1], blank);
    EXPECT_EQ(dark.ap[0], blank);
    EXPECT_EQ(dark.ap[1], blank);
    EXPECT_EQ(dark.leds, 0u);
    const int replies = dark.replies;
    for (int i = 0; i < 5; i++)
        refresh();
    EXPECT_EQ(parser.shown.replies, replies + 5);  // a reply to every frame

    xphost::set_int(power, 1);
    cycles(1);
    auto &lit = refresh();
    EXPECT_EQ(lit.radio[0], "COM1    118.500 ");
    EXPECT_NE(lit.leds, 0u);
    shutdown();
}

}  // namespace
