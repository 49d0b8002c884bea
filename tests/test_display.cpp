// Whole replies as the panel receives them, byte for byte.
#include "plugin_fixture.h"

#include "core/drefs.h"
#include "core/leds.h"
#include "core/reply_source.h"
#include "panel/decoder.h"
#include "panel/display.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <thread>

using namespace testenv;

namespace {

// Drives the simulated datarefs and the panel state, then compares the reply bytes with expected
// frames. In reply() the datarefs are polled, the panel state is set, both are published to the
// board as one snapshot, and the reply is composed from that publication; this order matters,
// since a value changed after publishing would not be in the reply. A reply is a run of frames
// between the bytes 2 and 3, each starting with a two-digit line code and ending with the lamp
// frame, code 20. Some tests skip the board and compose from a snapshot they fill by hand.
struct display : ::testing::Test {
    // No custom indication, no polled value and no lamp left by a test that
    // ran before in this process: a record of the test's own.
    own_plugin plugin;
    // Also called by radio_modes before each of its rows, so it has to be repeatable within one
    // test.
    void SetUp() override
    {
        xphost::reset();
        add_standard_datarefs();
        drefs_register(tavu_live());
    }
    // Picks the dataref's type from its name: "com1_freq_hz" contains "freq" and is written as an
    // int, "nav1_dme_dist_m" matches no word and is written as a float. An int dataref whose name
    // has none of these words would take the wrong branch.
    void set(const std::string &name, float v)
    {
        if (name.find("freq") != std::string::npos || name.find("code") != std::string::npos ||
            name.find("state") != std::string::npos || name.find("mode") != std::string::npos ||
            name.find("select") != std::string::npos || name.find("backcourse") != std::string::npos)
            xphost::set_int(name, static_cast<int>(v));
        else
            xphost::set_float(name, v);
    }
    std::string reply(int rb, int sub, int step, int dme, int ap)
    {
        // Polling comes first, so that the values set by the test are the ones published below.
        drefs_update(tavu_live());
        panel_state_set(&tavu_live_board()->panel, rb, sub, step, dme, ap, 0);
        reply_publish(tavu_live(), tavu_live_board());
        char buf[REPLY_CAPACITY];
        int n = reply_compose(tavu_live_board(), buf, sizeof buf);
        // The length comes from the returned count, not from a terminating zero.
        return std::string(buf, static_cast<size_t>(n));
    }
};

// The lamp frame with all lamps dark: code 20 and eight hex digits. It closes each reply, even one
// with no text lines.
const std::string LED0 = frame("2000000000");

std::string radio(const char *name)
{
    return std::string("sim/cockpit/radios/") + name;
}

TEST_F(display, radio_modes)
{
    // Frequencies are in units of 10 kHz. COM adds the lost 5 kHz, so 11802 shows 118.025 and
    // 11807 shows 118.075, while NAV shows 11802 as 118.020. An odd step brackets the kHz digits
    // and an even one the MHz digits. Distances are nautical miles: 5.0 becomes 5.0 * 1.852 =
    // 9.26, shown as 9.3 km. The barometer line gives inches, then hPa and mm: 29.92 * 25.4 is
    // just under 760 and shows 760, so it is rounded, not cut.
    const struct {
        const char *what;
        std::vector<std::pair<std::string, float>> values;
        int rb, sub, step, dme;
        std::string lines;
    } cases[] = {
        {"COM1 kHz step",
         {{radio("com1_freq_hz"), 11802}, {radio("com1_stdby_freq_hz"), 11807}},
         0,
         0,
         1,
         0,
         frame("00COM1    118.025 ") + frame("01STBY    118<075>")},
        {"COM1 MHz step",
         {{radio("com1_freq_hz"), 11802}, {radio("com1_stdby_freq_hz"), 11807}},
         0,
         0,
         2,
         0,
         frame("00COM1    118.025 ") + frame("01STBY   <118>075 ")},
        {"NAV1 no correction",
         {{radio("nav1_freq_hz"), 11802}, {radio("nav1_stdby_freq_hz"), 11807}},
         2,
         0,
         3,
         0,
         frame("00NAV1    118.020 ") + frame("01STBY    118<070>")},
        {"COM2 standby",
         {{radio("com2_freq_hz"), 12000}, {radio("com2_stdby_freq_hz"), 12345}},
         1,
         0,
         2,
         0,
         frame("00COM2    120.000 ") + frame("01STBY   <123>450 ")},
        {"NAV2",
         {{radio("nav2_freq_hz"), 11002}, {radio("nav2_stdby_freq_hz"), 10800}},
         3,
         1,
         0,
         0,
         frame("00NAV2    110.020 ") + frame("01STBY   <108>000 ")},
        {"ADF1 step 0 becomes 1",
         {{radio("adf1_freq_hz"), 362}},
         4,
         0,
         0,
         0,
         frame("00ADF1      362  ") + frame("01          ^     ")},
        {"ADF2 step 3",
         {{radio("adf2_freq_hz"), 1520}},
         4,
         1,
         3,
         0,
         frame("00ADF2     1520  ") + frame("01            ^   ")},
        {"DME frequency view",
         {{radio("dme_freq_hz"), 10990}, {radio("standalone_dme_dist_m"), 12.34f}},
         5,
         1,
         0,
         0,
         frame("00DME     109.900 ") + frame("0112.3 nm   ^     ")},
        {"DME frequency view odd step",
         {{radio("dme_freq_hz"), 10990}, {radio("standalone_dme_dist_m"), 5.0f}},
         5,
         1,
         1,
         1,
         frame("00DME     109.900 ") + frame("019.3 km        ^")},
        {"DME distances nm",
         {{radio("nav1_dme_dist_m"), 10.0f}, {radio("nav2_dme_dist_m"), 5.0f}},
         5,
         0,
         2,
         0,
         frame("00DME1   10.0 nm") + frame("01DME2   5.0 nm  ")},
        {"DME distances km",
         {{radio("nav1_dme_dist_m"), 10.0f}, {radio("nav2_dme_dist_m"), 5.0f}},
         5,
         2,
         0,
         1,
         frame("00DME1   18.5 km") + frame("01DME2   9.3 km  ")},
        {"XPDR step 0",
         {{radio("transponder_code"), 7000}},
         6,
         0,
         0,
         0,
         frame("00XPDR     7000  ") + frame("01         ^      ")},
        {"XPDR step 3",
         {{radio("transponder_code"), 1200}},
         6,
         0,
         3,
         0,
         frame("00XPDR     1200  ") + frame("01            ^   ")},
        {"CRS step 1",
         {{radio("nav1_obs_degm"), 45}, {"sim/cockpit2/gauges/actuators/barometer_setting_in_hg_pilot", 29.92f}},
         7,
         0,
         1,
         0,
         frame("00NAV1 CRS  < 45> ") + frame("01 29.92 1013 760 ")},
        {"CRS step 0",
         {{radio("nav1_obs_degm"), 45}, {"sim/cockpit2/gauges/actuators/barometer_setting_in_hg_pilot", 29.92f}},
         7,
         0,
         0,
         0,
         frame("00NAV1 CRS    45  ") + frame("01<29.92 1013 760>")},
        {"CRS NAV2",
         {{radio("nav2_obs_degm"), 270.4f}},
         7,
         1,
         3,
         0,
         frame("00NAV2 CRS  <270> ") + frame("01 0.00    0   0 ")},
        {"CRS low barometer keeps its ETX", {}, 7, 0, 2, 0, frame("00NAV1 CRS     0  ") + frame("01<0.00    0   0 ")},
        {"settings km step 0", {}, 8, 0, 0, 1, frame("00Dist:<km>         ") + frame("01                ")},
        {"settings step 2", {}, 8, 0, 2, 0, frame("00Dist: nm          ") + frame("01                ")},
        {"no radio lines above 8", {}, 9, 0, 0, 0, ""},
    };
    for (auto &c : cases) {
        // Resets every dataref for the row. Rows list only the values they need and count on the
        // rest being zero, as the CRS NAV2 row does for its barometer line.
        SetUp();
        for (auto &v : c.values)
            set(v.first, v.second);
        // Position 6 yields no autopilot lines, which leaves the radio lines and the lamp frame to
        // compare.
        EXPECT_EQ(visible(reply(c.rb, c.sub, c.step, c.dme, 6)), visible(c.lines + LED0)) << c.what;
    }
}

TEST_F(display, adf_step_replacement_only_from_zero)
{
    // Producing a reply can write to the panel state: with rb 4 a step of 0 is stored back as 1. A
    // step of 2 is left as it was, which the second half checks.
    reply(4, 0, 0, 0, 6);
    EXPECT_EQ(get_rb_step(&tavu_live_board()->panel), 1);
    reply(4, 0, 2, 0, 6);
    EXPECT_EQ(get_rb_step(&tavu_live_board()->panel), 2);
}

// The reader composes from one whole publication, never from parts of two:
// while the main thread publishes two snapshots in turn (every value, the
// panel state and the lamps differ), every reply is one of their two replies.
TEST_F(display, every_reply_is_composed_from_one_whole_publication)
{
    // Runs on the main thread only, as it writes datarefs and panel state. The two variants differ
    // in radio, autopilot, step and position, so a mixture of them would match neither reference
    // reply.
    const auto publish = [this](bool second) {
        set(radio("com1_freq_hz"), second ? 13697 : 11802);
        set(radio("com1_stdby_freq_hz"), second ? 12345 : 11807);
        set("sim/cockpit/autopilot/airspeed", second ? 250.0f : 120.0f);
        set("sim/cockpit/autopilot/altitude", second ? 35000.0f : 3000.0f);
        set("sim/cockpit/autopilot/autopilot_state", second ? 0x4013 : 0x8);
        drefs_update(tavu_live());
        panel_state_set(&tavu_live_board()->panel, 0, 0, second ? 2 : 1, 0, second ? 1 : 0, 0);
        reply_publish(tavu_live(), tavu_live_board());
    };
    // Touches nothing but the board's publication and a buffer of its own, which is what lets the
    // reader thread call it while the main thread publishes.
    const auto composed = [] {
        char buf[REPLY_CAPACITY];
        const int n = reply_compose(tavu_live_board(), buf, sizeof buf);
        return std::string(buf, static_cast<size_t>(n));
    };
    // Both reference replies are taken before the reader thread exists, so nothing can interleave
    // with them.
    publish(false);
    const std::string first = composed();
    publish(true);
    const std::string second = composed();
    // Were the two replies equal, a mixed one could not be told apart and the loop below would
    // prove nothing.
    ASSERT_NE(first, second);

    std::atomic<bool> done{false};
    std::atomic<int> replies{0};
    // Needs no lock: only the reader writes it while running, and the main thread looks at it
    // after join().
    std::vector<std::string> odd;
    std::thread reader([&] {
        while (!done.load()) {
            const std::string r = composed();
            // Keeps at most three bad replies, enough for a report without growing with each
            // failure.
            if (r != first && r != second && odd.size() < 3)
                odd.push_back(r);
            replies++;
        }
    });
    // Publications go on until the reader has composed many replies among them.
    for (int i = 0; replies.load() < 20000 || i < 20000; i++)
        publish(i % 2 != 0);
    // The flag ends the reader's loop and must be set before join(), which would otherwise wait
    // forever.
    done = true;
    reader.join();
    for (const std::string &r : odd)
        ADD_FAILURE() << "a reply from parts of two snapshots: " << visible(r);
}

TEST_F(display, autopilot_positions_and_brackets)
{
    set("sim/cockpit/autopilot/airspeed", 250.9f);
    set("sim/cockpit/autopilot/heading_mag", 270.0f);
    set(radio("nav1_obs_degm"), 45.7f);
    set("sim/cockpit/autopilot/altitude", 35000.0f);
    set("sim/cockpit/autopilot/vertical_velocity", 1500.9f);
    // The fractions are cut, not rounded: 250.9 shows 250, 45.7 shows 045 and 1500.9 shows +1500.
    // Positions 0 to 4 bracket altitude, airspeed, vertical speed, heading and course in turn, 5
    // brackets nothing, 8 behaves like 0, and 6, 7 and 9 give no autopilot lines.
    const struct {
        int position;
        std::string lines;
    } cases[] = {
        {0, frame("10 045   250  270 ") + frame("11[35000]   +1500 ")},
        {1, frame("10 045  [250] 270 ") + frame("11 35000    +1500 ")},
        {2, frame("10 045   250  270 ") + frame("11 35000   [+1500]")},
        {3, frame("10 045   250 [270]") + frame("11 35000    +1500 ")},
        {4, frame("10[045]  250  270 ") + frame("11 35000    +1500 ")},
        {5, frame("10 045   250  270 ") + frame("11 35000    +1500 ")},
        {6, ""},
        {7, ""},
        {8, frame("10 045   250  270 ") + frame("11[35000]   +1500 ")},
        {9, ""},
    };
    for (auto &c : cases)
        EXPECT_EQ(visible(reply(9, 0, 0, 0, c.position)), visible(c.lines + LED0)) << c.position;
}

TEST_F(display, autopilot_values)
{
    // The HSI source picks the course: 0 takes NAV1 (045), 1 takes NAV2 (090) and 2 shows 000.
    // Only a positive vertical speed gets a plus sign, so zero shows -0000, and NaN shows the
    // same. An altitude of 100000 widens its line by a column, and minus infinity appears as the
    // smallest int.
    const struct {
        float vs;
        int hsi;
        float alt;
        std::string lines;
    } cases[] = {
        {0.0f, 0, 0, frame("10 045   000  000 ") + frame("11 00000    -0000 ")},
        {-1500.7f, 1, 1000, frame("10 090   000  000 ") + frame("11 01000    -1500 ")},
        {1500.9f, 2, 100000, frame("10 000   000  000 ") + frame("11 100000    +1500 ")},
        {NAN, 0, -INFINITY, frame("10 045   000  000 ") + frame("11 -2147483648    -0000 ")},
    };
    set(radio("nav1_obs_degm"), 45.0f);
    set(radio("nav2_obs_degm"), 90.0f);
    // SetUp() is not repeated here, so the two courses set above hold for all rows; each row sets
    // the other three values anew.
    for (auto &c : cases) {
        set("sim/cockpit/autopilot/vertical_velocity", c.vs);
        set("sim/cockpit2/radios/actuators/HSI_source_select_pilot", static_cast<float>(c.hsi));
        set("sim/cockpit/autopilot/altitude", c.alt);
        EXPECT_EQ(visible(reply(9, 0, 0, 0, 5)), visible(c.lines + LED0)) << c.vs;
    }
}

TEST_F(display, autopilot_lamps)
{
    // Several state bits can feed one lamp: 0x500 has two bits set and lights only bit 14. In
    // 0x4013 four bits are set and light four lamps, 15 to 18.
    const struct {
        int mode, state, backcourse;
        uint32_t bits;  // LED bits 10-18
    } cases[] = {
        {2, 0, 0, 1u << 10},
        {1, 0, 0, 0},
        {0, 0x500, 0, 1u << 14},
        {0, 0x2000, 0, 1u << 12},
        {0, 0x900, 0, (1u << 12) | (1u << 14)},
        {0, 0x8, 1, (1u << 11) | (1u << 13)},
        {0, 0x4013, 0, (1u << 15) | (1u << 16) | (1u << 17) | (1u << 18)},
    };
    for (auto &c : cases) {
        set("sim/cockpit/autopilot/autopilot_mode", static_cast<float>(c.mode));
        set("sim/cockpit/autopilot/autopilot_state", static_cast<float>(c.state));
        set("sim/cockpit/autopilot/backcourse_on", static_cast<float>(c.backcourse));
        reply(9, 0, 0, 0, 6);  // lamps follow even without autopilot lines
        // The mask 0x7FC00 covers bits 10 to 18, so lamps outside the autopilot group do not
        // affect the comparison.
        EXPECT_EQ(tavu_live_board()->leds & 0x7FC00u, c.bits) << std::hex << c.state;
    }
    // Room for the code, eight hex digits and the terminating zero, 11 bytes in all.
    char led[16];
    std::snprintf(led, sizeof led, "20%08X", tavu_live_board()->leds);
    // The datarefs are unchanged since the last row, so a new reply must carry the lamp word
    // formatted above. With rb 9 and position 6 it is the only frame.
    EXPECT_EQ(reply(9, 0, 0, 0, 6), frame(led));
}

// The reply as a function of one snapshot alone.
std::string compose(const reply_snapshot &s)
{
    char buf[REPLY_CAPACITY];
    const int n = lcd_compose_reply(s, buf, sizeof buf);
    return std::string(buf, static_cast<size_t>(n));
}

TEST_F(display, custom_indication_lines_and_lamps)
{
    reply_snapshot s{};
    // The value-initialised snapshot is unpowered, so this has to be set before the lines can show
    // any values.
    s.powered = 1;
    // Same order as in panel_state_set(): rb 9 suppresses the radio lines and position 5 gives
    // autopilot lines without brackets.
    s.panel = {9, 0, 0, 0, 5, 0};
    s.custom = 1;
    EXPECT_EQ(visible(compose(s)), visible(frame("10 000   000  000 ") + frame("11 00000    -0000 ") + LED0));
    // Slots 9 to 13 become 900 to 1300. Slot 9 lands in the course place, 10 in heading and 11 in
    // airspeed, so 1100 stands before 1000 in the expected line; 12 is altitude and 13 vertical
    // speed.
    for (int i = 9; i <= 13; i++)
        s.custom_value[i] = i * 100;
    // The low nine bits move up by ten: 0x1FF << 10 is 0x7FC00. Bit 20 lies outside the nine and
    // must not show up in the lamp frame.
    s.custom_lamps = 0x1FFu | (1u << 20);
    EXPECT_EQ(visible(compose(s)),
              visible(frame("10 900   1100  1000 ") + frame("11 01200    +1300 ") + frame("200007FC00")));
}

// Parses a reply into its frames; fails the test if it is not well formed.
std::vector<std::string> frames_of(const std::string &r)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < r.size()) {
        EXPECT_EQ(r[i], '\x02') << visible(r);
        size_t end = r.find('\x03', i);
        EXPECT_NE(end, std::string::npos) << visible(r);
        // EXPECT_NE above only records the failure, so the loop has to be left here; the
        // arithmetic below needs a real end position.
        if (end == std::string::npos)
            break;
        std::string body = r.substr(i + 1, end - i - 1);
        // A start byte inside a body means that the end byte of an earlier frame is missing and
        // two frames ran together.
        EXPECT_EQ(body.find('\x02'), std::string::npos) << visible(r);
        out.push_back(body);
        i = end + 1;
    }
    return out;
}

TEST_F(display, absurd_values_still_give_well_formed_replies)
{
    const float floats[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 0.0f};
    const int ints[] = {INT_MAX, INT_MIN, -1, 0};
    const char *float_names[] = {"sim/cockpit2/gauges/actuators/barometer_setting_in_hg_pilot",
                                 "sim/cockpit/radios/nav1_obs_degm",
                                 "sim/cockpit/radios/nav2_obs_degm",
                                 "sim/cockpit/radios/nav1_dme_dist_m",
                                 "sim/cockpit/radios/nav2_dme_dist_m",
                                 "sim/cockpit/radios/standalone_dme_dist_m",
                                 "sim/cockpit/autopilot/altitude",
                                 "sim/cockpit/autopilot/vertical_velocity",
                                 "sim/cockpit/autopilot/airspeed",
                                 "sim/cockpit/autopilot/heading_mag"};
    // These are written with set_int() directly because set() takes a float: INT_MAX would round
    // up to 2147483648, which no longer fits an int when cast back.
    const char *int_names[] = {"sim/cockpit/radios/com1_stdby_freq_hz", "sim/cockpit/radios/nav1_freq_hz",
                               "sim/cockpit/radios/adf1_freq_hz",       "sim/cockpit/radios/adf2_freq_hz",
                               "sim/cockpit/radios/dme_freq_hz",        "sim/cockpit/radios/transponder_code",
                               "sim/cockpit/radios/com1_freq_hz"};
    for (float f : floats)
        for (int iv : ints) {
            for (auto n : float_names)
                xphost::set_float(n, f);
            for (auto n : int_names)
                xphost::set_int(n, iv);
            // 10 modes, 2 submodes, 4 steps and 5 positions make 400 replies for each of the 24
            // value pairs, 9600 in all. The mode runs to 9, one past the last with radio lines.
            for (int rb = 0; rb <= 9; rb++)
                for (int sub = 0; sub < 2; sub++)
                    for (int step = 0; step < 4; step++)
                        for (int ap : {0, 2, 4, 5, 8}) {
                            // The submode also serves as the distance unit, so both units are
                            // formatted without another loop.
                            std::string r = reply(rb, sub, step, sub, ap);
                            ASSERT_LE(r.size(), static_cast<size_t>(REPLY_CAPACITY));
                            auto fr = frames_of(r);
                            // Asserted because back() on an empty vector is undefined.
                            ASSERT_FALSE(fr.empty());
                            EXPECT_EQ(fr.back().size(), 10u);
                            EXPECT_EQ(fr.back().substr(0, 2), "20");
                            // The lamp frame is 12 bytes long with its two delimiters, so its
                            // start byte stands 12 from the end of the reply.
                            EXPECT_EQ(r.substr(r.size() - 12, 1), "\x02");
                            const char *codes[] = {"00", "01", "10", "11", "20"};
                            size_t ci = 0;
                            for (auto &body : fr) {
                                ASSERT_GE(body.size(), 2u);
                                // Moves forward to the code of this frame and, after the check,
                                // one past it. For frames 00, 01 and 20 the index stops at 0, 1
                                // and 4, skipping the absent 10 and 11. A repeated or misplaced
                                // code is no longer ahead, so the index runs to 5 and the check
                                // fails.
                                while (ci < 5 && body.substr(0, 2) != codes[ci])
                                    ci++;
                                EXPECT_LT(ci, 5u) << "line code out of order: " << visible(r);
                                ci++;
                            }
                        }
        }
}

TEST_F(display, panel_state_out_of_its_range_still_gives_a_reply)
{
    // The decoder never makes such a state; the composition must not care.
    const int extremes[] = {INT_MIN, -1, 4, 9, INT_MAX};
    // One value fills submode, step, unit and position alike. 4 is just past the last step and 9
    // just past the last position; only the form of the reply and its closing lamp frame are
    // checked, not what the lines say.
    for (int rb : {4, 6, 5, 7, 8})
        for (int v : extremes) {
            std::string r = reply(rb, v, v, v, v);
            auto fr = frames_of(r);
            ASSERT_FALSE(fr.empty());
            EXPECT_EQ(fr.back().substr(0, 2), "20") << rb << " " << v;
        }
}

}  // namespace
