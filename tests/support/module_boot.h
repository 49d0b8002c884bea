// The simulator's start-up of the built module, for the tests that load the
// module itself (end to end and the module tests, on Linux and on Windows):
// the module loaded with its five entry points, started, enabled, and told
// that the user's aircraft is loaded.
#pragma once

#include "plugin_host.h"
#include "xphost.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace module_boot {

// What XPluginStart wrote.
struct names {
    char name[256] = {}, signature[256] = {}, description[256] = {};
};

// Loads the module at PATH (dlopen; LoadLibrary on Windows) into M, then
// XPluginStart, XPluginEnable and the plane-loaded message, as the simulator
// calls them. NAMES, when given, keeps what the start wrote.
inline void start(const std::string &path, plugin_host::module *m, names *n = nullptr)
{
    names scratch;
    if (!n)
        n = &scratch;
    std::string error;
    ASSERT_TRUE(plugin_host::load(path, m, &error)) << error;
    ASSERT_EQ(m->start(n->name, n->signature, n->description), 1);
    ASSERT_EQ(m->enable(), 1);
    m->message(0, 102, nullptr);  // XPLM_MSG_PLANE_LOADED, from the simulator itself
}

// A fresh host with the demo aircraft (see plugin_host::lay_out_folder) at
// AIRCRAFT as the user's, then the start-up above. AND_THEN, when given,
// runs once the aircraft's names are made, before the module is loaded.
inline void boot(const std::string &path, const std::string &aircraft, plugin_host::module *m,
                 const std::function<void()> &and_then = nullptr)
{
    xphost::reset();
    xphost::set_aircraft("demo.acf", aircraft);
    plugin_host::add_aircraft(false);
    if (and_then)
        and_then();
    start(path, m);
}

}  // namespace module_boot
