// The editor's completion over lists the size of X-Plane 12.1's (5,600
// datarefs, 3,100 commands), made up here with names like the simulator's:
// the time of one completion as the user types (p50, p99, max over every
// prefix of many names, and fuzzy queries), and the memory both lists take.
#include "names.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Changing the length or order of these tables changes the names that the same seed draws.
const char *const groups[] = {"cockpit",   "cockpit2", "flightmodel", "flightmodel2", "aircraft", "multiplayer",
                              "operation", "weather",  "graphics",    "joystick",     "time",     "network"};
const char *const parts[] = {"radios",      "autopilot",  "switches", "engine",   "controls",
                             "electrical",  "gauges",     "misc",     "position", "forces",
                             "lights",      "hydraulics", "fuel",     "pressure", "annunciators",
                             "transponder", "gps",        "com",      "nav"};
const char *const words[] = {"freq",  "stdby", "hz",      "deg",    "mag", "pilot", "copilot", "altitude",
                             "speed", "dial",  "heading", "switch", "on",  "off",   "left",    "right",
                             "fuel",  "flow",  "ratio",   "target", "bug", "mode",  "status",  "power"};

// Builds a name such as sim/cockpit2/radios/stdby_freq17: group, part, two to four words joined by
// underscores, then a number from 0 to 39. A command also ends in _cmd, which main looks for when
// it chooses the list to search.
std::string name(std::mt19937 &rng, bool command)
{
    // The table is taken by reference so that it stays an array; as a pointer, sizeof would not
    // give its length.
    auto pick = [&](const auto &table) { return std::string(table[rng() % (sizeof table / sizeof table[0])]); };
    std::string n = "sim/";
    n.append(pick(groups)).append(1, '/').append(pick(parts)).append(1, '/');
    const int k = 2 + static_cast<int>(rng() % 3);
    for (int i = 0; i < k; i++) {
        if (i)
            n.append(1, '_');
        n.append(pick(words));
    }
    n.append(std::to_string(rng() % 40));
    if (command)
        n.append("_cmd");
    return n;
}

// Resident memory of this process in KiB, or -1 if the status file has no VmRSS line. The rfind
// from position 0 tests for a prefix, and stol skips the blanks before the number and stops at the
// unit.
long rss_kib()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

}  // namespace

int main()
{
    // A fixed seed, so that each run searches the same names with the same queries and timings can
    // be compared.
    std::mt19937 rng(12);
    // The datarefs text opens with a header line; the commands text has none.
    std::string datarefs = "2 1200 Mon Jan 1 00:00:00 2024\n", commands;
    std::vector<std::string> names;
    for (int i = 0; i < 5600; i++) {
        const std::string n = name(rng, false);
        names.push_back(n);
        // Every seventh entry is an array and every third is marked n: entry 0 is int[8] and n,
        // entry 1 float and y.
        datarefs.append(n).append(1, '\t').append(i % 7 ? "float" : "int[8]").append(1, '\t');
        datarefs.append(i % 3 ? "y" : "n")
            .append("\tunits\tA description of this value as the simulator's list gives it\n");
    }
    for (int i = 0; i < 3100; i++) {
        const std::string n = name(rng, true);
        names.push_back(n);
        commands.append(n).append("                    What this command does in the simulator.\n");
    }
    const long before = rss_kib();
    name_index d, c;
    name_index_read(datarefs, true, &d);
    name_index_read(commands, false, &c);
    datarefs.clear();
    datarefs.shrink_to_fit();
    commands.clear();
    commands.shrink_to_fit();
    const long after = rss_kib();

    // What a user types: every prefix of 300 names, the part after the last
    // slash, and the letters of a word in order (fuzzy).
    std::vector<std::string> queries;
    for (int i = 0; i < 300; i++) {
        // Drawn from datarefs and commands alike, and the same name may come up more than once.
        const std::string &n = names[rng() % names.size()];
        for (size_t len = 1; len <= n.size(); len += 2)
            queries.push_back(n.substr(0, len));
        queries.push_back(n.substr(n.rfind('/') + 1));
        // These letters occur in this order in stdby_freq, but not side by side, so no plain
        // prefix or substring match finds that name.
        queries.push_back("stbyfq");
    }
    std::vector<double> us;
    size_t found = 0;
    for (const std::string &q : queries) {
        const bool command = q.find("_cmd") != std::string::npos;
        const auto t0 = std::chrono::steady_clock::now();
        // Only the completion call lies between the two clock readings. Summing the result sizes
        // puts the results to use, and the total is printed below.
        found += name_index_complete(command ? c : d, q, 12).size();
        const auto t1 = std::chrono::steady_clock::now();
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    // Both at() and us.back(), the maximum, need the times in ascending order.
    std::sort(us.begin(), us.end());
    // The index is rounded down: with 1000 times, 0.99 gives 989.01, so index 989. The list must
    // not be empty.
    auto at = [&](double p) { return us[static_cast<size_t>(p * static_cast<double>(us.size() - 1))]; };
    std::printf("editor completion over %zu datarefs and %zu commands, %zu queries (%zu suggestions):\n",
                d.entries.size(), c.entries.size(), us.size(), found);
    std::printf("  p50 %.0f us, p99 %.0f us, max %.0f us (goal: p99 under 5000 us)\n", at(0.5), at(0.99), us.back());
    std::printf("  both lists held in %.1f MB of resident memory (goal: under 50 MB)\n",
                static_cast<double>(after - before) / 1024.0);
    // The exit status follows the p99 goal alone; the memory figure is printed but does not affect
    // it.
    return at(0.99) < 5000.0 ? 0 : 1;
}
