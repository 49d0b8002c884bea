// What the measuring programs share: a panel on a pseudo-terminal, the
// plugin (linked in) started against the test host in a temporary simulator
// folder with its port on that terminal, and percentiles.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

using clk = std::chrono::steady_clock;

// The panel's end of a fresh pseudo-terminal, raw; the slave's path in *PATH.
// The slave stays open for the life of the process, so the line stays up.
int open_panel(std::string *path);

// Lays out a temporary simulator folder (made the working folder) with
// CONFIG_TEXT, adds the simulated aircraft, sends standard output (the
// reader's dots) to DOTS (relative to that folder; by default
// Resources/plugins/stdout.txt, as the host program does), then starts and
// enables the plugin. Returns the real standard output.
std::FILE *start_plugin(const std::string &config_text, const std::string &dots = "Resources/plugins/stdout.txt");

// Stops the plugin (disable, stop).
void stop_plugin();

// The P-quantile (0..1) of V, nearest rank; 0 for none.
double percentile(std::vector<double> v, double p);

// Microseconds from A to B.
inline double us(clk::time_point a, clk::time_point b)
{
    return std::chrono::duration<double, std::micro>(b - a).count();
}

// Writes all of BYTES to FD; false on failure.
bool write_all(int fd, const void *bytes, size_t n);

// One frame out on the panel's end MASTER, the whole reply back (into
// *REPLY when given): its time in microseconds, or a negative value when the
// reply did not come.
double round_trip(int master, std::string *reply = nullptr);

// The ideal responder on the pseudo-terminal PATH until STOP: per frame one
// poll, one read of everything waiting, the plugin's own reply composition
// (board 1's), one write. Each composition's time goes into *COMPOSE
// (microseconds) when given.
void ideal_responder(const std::string &path, std::vector<double> *compose, const std::atomic<bool> &stop);

}  // namespace bench
