/*
 * Gives plugin tests their simulated host data and drives the plugin through its life: SetUp
 * registers the datarefs and commands on a freshly reset host, then a test calls start, runs
 * cycles and reads what the plugin did. The started flag links start and stop to TearDown, which
 * stops a plugin the test left running. A wait on the reply figures covers the boards being
 * served.
 */
#include "plugin_fixture.h"

#include "core/status_text.h"
#include "support/logger.h"
#include "tavu_version.h"

#include <cstdio>

namespace testenv {

// Linked in with the plugin's code: the event log's writer runs in this
// process, and its queue is written out before a test reads a file.
const bool settle_files_set = [] {
    // Runs during static initialization, so the hook is in place before main runs a test; the bool
    // exists only to carry this assignment.
    settle_files = log_flush;
    return true;
}();

void add_standard_datarefs()
{
    const char *ints[] = {
        "sim/cockpit/radios/com1_freq_hz",
        "sim/cockpit/radios/com1_stdby_freq_hz",
        "sim/cockpit/radios/com2_freq_hz",
        "sim/cockpit/radios/com2_stdby_freq_hz",
        "sim/cockpit/radios/nav1_freq_hz",
        "sim/cockpit/radios/nav1_stdby_freq_hz",
        "sim/cockpit/radios/nav2_freq_hz",
        "sim/cockpit/radios/nav2_stdby_freq_hz",
        "sim/cockpit/radios/adf1_freq_hz",
        "sim/cockpit/radios/adf2_freq_hz",
        "sim/cockpit/radios/dme_freq_hz",
        "sim/cockpit/radios/transponder_code",
        "sim/cockpit/autopilot/autopilot_mode",
        "sim/cockpit/autopilot/autopilot_state",
        "sim/cockpit/autopilot/backcourse_on",
        "sim/cockpit/autopilot/heading_roll_mode",
        "sim/cockpit2/radios/actuators/HSI_source_select_pilot",
        "sim/cockpit/radios/transponder_light",
        "sim/cockpit/electrical/battery_on",
    };
    const char *floats[] = {
        "sim/cockpit2/gauges/actuators/barometer_setting_in_hg_pilot",
        "sim/cockpit/radios/nav1_obs_degm",
        "sim/cockpit/radios/nav2_obs_degm",
        "sim/cockpit/radios/nav1_dme_dist_m",
        "sim/cockpit/radios/nav2_dme_dist_m",
        "sim/cockpit/radios/standalone_dme_dist_m",
        "sim/cockpit/autopilot/altitude",
        "sim/cockpit/autopilot/vertical_velocity",
        "sim/cockpit/autopilot/airspeed",
        "sim/cockpit/autopilot/heading_mag",
        "sim/cockpit/autopilot/flight_director_roll",
        "sim/cockpit2/radios/indicators/nav1_bearing_deg_mag",
        "sim/cockpit2/radios/indicators/nav2_bearing_deg_mag",
        "sim/flightmodel/controls/flaprat",
        "sim/flightmodel/controls/flap2rat",
        "sim/flightmodel/controls/flaprqst",
    };
    for (auto n : ints)
        xphost::add_int(n);
    for (auto n : floats)
        xphost::add_float(n);
    xphost::add_float_array("sim/aircraft/parts/acf_gear_deploy", 10);
    xphost::add_float_array("sim/cockpit2/switches/panel_brightness_ratio", 4);
    xphost::add_float_array("sim/cockpit2/switches/instrument_brightness_ratio", 4);
    xphost::add_command("sim/instruments/panel_bright_up");
    xphost::add_command("sim/instruments/panel_bright_down");
}

void plugin_test::start(bool enable)
{
    ASSERT_EQ(XPluginStart(name, signature, description), 1);
    // Set before the checks below: a failed ASSERT returns from here at once, and TearDown must
    // still see a started plugin to stop it.
    started = true;
    // Each start tells the simulator's log which version runs, first; the
    // tests read what follows.
    auto lines = xphost::debug_lines();
    // front() on an empty list is undefined, so this has to end the function first.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "QuintrelIO: tavu " TAVU_VERSION " started");
    xphost::drop_debug_lines(1);
    if (enable) {
        ASSERT_EQ(XPluginEnable(), 1);
    }
}

void plugin_test::stop()
{
    // Called even after start(false), when XPluginEnable never ran.
    XPluginDisable();
    XPluginStop();
    // Keeps TearDown from stopping twice, and lets a test call start again.
    started = false;
}

void plugin_test::cycles(int n, float elapsed)
{
    // Each cycle gets the full ELAPSED: 50 cycles at the default 0.02 pass one second in all. Zero
    // or a negative N runs none.
    for (int i = 0; i < n; i++)
        xphost::run_cycle(elapsed);
}

bool every_reply_counted()
{
    // Boards count from 1 up to and including CONFIG_BOARDS; a missing or unserved one is passed
    // over, while a served one with 3 frames and 2 replies gives false.
    for (int n = 1; n <= CONFIG_BOARDS; n++) {
        const tavu_board *b = tavu_live_board(n);
        if (b && b->served &&
            b->figures.replies_written.load(std::memory_order_acquire) != b->figures.frames_received.load())
            return false;
    }
    // With no live board the loop finds no mismatch, so this makes the answer false instead of
    // letting a wait succeed on nothing.
    return tavu_live_board() != nullptr;
}

}  // namespace testenv
