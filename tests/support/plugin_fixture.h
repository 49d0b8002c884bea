// A test that runs the plugin's code (linked in) against the test host in a
// temporary simulator folder.
#pragma once

#include "sim_env.h"
#include "xphost.h"

#include "core/key_dispatch.h"
#include "core/plugin.h"
#include "core/tavu.h"
#include "support/logger.h"

#include <new>
#include <string>

namespace testenv {

// A plugin record of the test's own, the one pass_to_sim and the other ways
// in reach while it lives, without a start: a test of a module's records
// that needs no simulator's start. A new record holds nothing of a test
// before it.
// P's configuration made new, as a start makes it: the settings and the key
// table of a plugin that has loaded nothing, and the event log's switch as
// their defaults set it.
inline void renew_config(tavu_plugin *p)
{
    p->config.~config_state();
    new (&p->config) config_state;
    log_set_switch(p->config.settings_in_force.log);
}

struct own_plugin {
    tavu_plugin *p = new tavu_plugin;
    tavu_plugin *was = tavu_set_live(p);
    own_plugin() = default;
    own_plugin(const own_plugin &) = delete;
    own_plugin &operator=(const own_plugin &) = delete;
    ~own_plugin()
    {
        tavu_set_live(was);
        delete p;
    }
    tavu_board *board() const { return &p->boards[0]; }
    // A new record in place of this one, as a new start makes.
    void renew()
    {
        tavu_plugin *fresh = new tavu_plugin;
        tavu_set_live(fresh);
        delete p;
        p = fresh;
    }
};

// Every dataref of the display tables and the gear and flaps sample, and the
// panel brightness commands.
void add_standard_datarefs();

// True when the status figures count a reply for every frame received: the
// reader raises its reply count just after the write, so a test that has a
// reply waits on this before it reads the figures.
bool every_reply_counted();

class plugin_test : public ::testing::Test {
protected:
    sim_folder sim;
    bool started = false;

    void SetUp() override
    {
        xphost::reset();
        add_standard_datarefs();
    }
    void TearDown() override
    {
        if (started)
            stop();
        EXPECT_EQ(xphost::foreign_thread_calls(), 0) << "a host call came from another thread";
    }

    // XPluginStart and XPluginEnable; the names are kept for inspection.
    void start(bool enable = true);
    void stop();
    // Runs N flight-loop cycles of ELAPSED seconds each.
    void cycles(int n, float elapsed = 0.02f);

    char name[256] = {}, signature[256] = {}, description[256] = {};
};

}  // namespace testenv
