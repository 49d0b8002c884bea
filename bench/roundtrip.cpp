// The round trip over a real pseudo-terminal: from the event frame written on
// the panel's side to the last byte of the reply. The plugin and a floor are
// measured in turn, frame by frame, in one run, while the flight loop runs at
// 60 cycles a second and the reader's dots go to a file as the host program
// sends them. The floor is a responder on a pseudo-terminal of its own,
// opened and read by the plugin's own port code the same way (one byte per
// read, the 100 ms time-out), that answers each ETX with a fixed reply of the
// plugin's reply length: what the operating system costs, without the plugin.
// A second floor also writes the reader's dot per read attempt, to show
// what of the difference is the dots. The ideal responder is the best this
// machine allows for the plugin's work: one poll, one read of everything
// waiting, the plugin's own reply composition, one write. The ratios move
// with the machine's load, as the ideal's own time does; what stays put is
// the plugin's time over the ideal, "extra p50 X us p99 Y us", and the
// reader's calls of the system per frame, "calls per frame N", counted by
// the port functions and the dot writer in a last phase with the plugin
// alone. Then "ideal p50 X p99 Y" (the plugin over the ideal) and, last,
// "ratio p50 X p99 Y" (the plugin over the first floor), for scripts.
//   bench_roundtrip [FRAMES] [--dots-null]
// The dots go to a file, as under the host program, or with --dots-null to
// /dev/null.
#include "bench_env.h"

#include "xphost.h"

#include "link/port.h"
#include "core/plugin.h"
#include "core/reply_source.h"
#include "panel/display.h"
#include "support/platform.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

using bench::clk;

namespace {

// The floor: reads the port a byte at a time and answers each ETX with REPLY;
// with DOTS, writes a dot to standard output before each read, as the reader
// does. It reads as the reader does: at once while a frame's bytes come, a
// wait first once a frame is answered or the line was quiet.
void floor_responder(const std::string &path, const std::string &reply, bool dots, const std::atomic<bool> &stop)
{
    port_handle h;
    if (!port_open(path.c_str(), 115200, &h)) {
        std::fprintf(stderr, "bench_roundtrip: cannot open %s\n", path.c_str());
        std::exit(2);
    }
    if (dots)
        plat_stdout_hold();  // the dots go where the plugin's go: the standard output held
    bool wait_first = true;
    while (!stop) {
        if (dots)
            plat_stdout_put_nowait('.');
        unsigned char byte;
        const int got = wait_first ? port_wait_byte(h, &byte) : port_read_byte(h, &byte);
        wait_first = got != 1 || byte == 0x03;
        if (got != 1 || byte != 0x03)
            continue;
        const char *p = reply.data();
        int left = static_cast<int>(reply.size());
        while (left > 0) {
            int n = port_write(h, p, left);
            if (n <= 0)
                break;
            p += n;
            left -= n;
        }
    }
    port_close(h);
}

// Where standard output (the reader's dots) goes, in words.
std::string dots_kind(bool to_null)
{
    return to_null ? "dots to /dev/null" : "dots to a file";
}

}  // namespace

int main(int argc, char **argv)
{
    int n = 10000;
    bool dots_null = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--dots-null") == 0)
            dots_null = true;
        else
            n = std::atoi(argv[i]);
    }

    // Four parties, each on a pseudo-terminal of its own: the plugin, the
    // floor, the floor that writes dots, and the ideal responder.
    enum { PLUGIN, FLOOR, FLOOR_DOTS, IDEAL, PARTIES };
    std::string path[PARTIES];
    int pty[PARTIES];
    for (int k = 0; k < PARTIES; k++)
        pty[k] = bench::open_panel(&path[k]);
    const std::string config = "[serial]\nport = " + path[PLUGIN] + "\n";
    std::FILE *con = dots_null ? bench::start_plugin(config, "/dev/null") : bench::start_plugin(config);

    // The plugin's reply to this frame sets the floors' reply length; the
    // flight loop runs from here to the end.
    std::atomic<bool> measuring{true};
    std::vector<double> times[PARTIES];
    std::vector<double> compose_times;  // the ideal responder's, per reply
    std::string first, fixed;
    std::atomic<bool> floor_stop{false};
    const int counted_frames = n < 2000 ? n : 2000;
    uint64_t counted_calls = 0, counted_quiet = 0;
    std::thread floors[PARTIES];
    std::thread measurer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the reader opens its port
        if (bench::round_trip(pty[PLUGIN], &first) < 0) {
            std::fprintf(stderr, "bench_roundtrip: no reply from the plugin\n");
            std::exit(1);
        }
        fixed.assign(first.size(), 'x');
        fixed[0] = '\x02';
        fixed.replace(fixed.size() - 12, 12,
                      "\x02"
                      "2000000000\x03");
        for (int k = FLOOR; k <= FLOOR_DOTS; k++)
            floors[k] = std::thread(floor_responder, path[k], fixed, k == FLOOR_DOTS, std::cref(floor_stop));
        compose_times.reserve(static_cast<size_t>(n) + 16);
        floors[IDEAL] = std::thread(bench::ideal_responder, path[IDEAL], &compose_times, std::cref(floor_stop));
        std::string reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int k = FLOOR; k < PARTIES; k++)
            bench::round_trip(pty[k], &reply);  // each warmed up once
        for (auto &t : times)
            t.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) {
            // In turn, frame by frame, each party first in its share of frames.
            for (int j = 0; j < PARTIES; j++) {
                const int k = (i + j) % PARTIES;
                double t = bench::round_trip(pty[k], &reply);
                if (t >= 0)
                    times[k].push_back(t);
            }
        }
        // The reader's calls of the system, counted with the plugin alone:
        // the floors use the same port functions and dot writer.
        floor_stop = true;
        for (int k = FLOOR; k < PARTIES; k++)
            floors[k].join();
        const uint64_t calls0 = port_calls() + plat_stdout_calls(), quiet0 = port_quiet_waits();
        for (int i = 0; i < counted_frames; i++)
            bench::round_trip(pty[PLUGIN], &reply);
        counted_calls = port_calls() + plat_stdout_calls() - calls0;
        counted_quiet = port_quiet_waits() - quiet0;
        measuring = false;
    });

    const auto tick = std::chrono::microseconds(1000000 / 60);
    auto next = clk::now(), last = next;
    long cycles = 0;
    while (measuring) {
        auto now = clk::now();
        xphost::run_cycle(std::chrono::duration<float>(now - last).count());
        last = now;
        cycles++;
        next += tick;
        std::this_thread::sleep_until(next);
    }
    measurer.join();
    bench::stop_plugin();

    double p50[PARTIES], p99[PARTIES];
    for (int k = 0; k < PARTIES; k++) {
        p50[k] = bench::percentile(times[k], 0.5);
        p99[k] = bench::percentile(times[k], 0.99);
    }
    const double wire_us = 86.8 * static_cast<double>(first.size());
    std::fprintf(con,
                 "round trip over a pseudo-terminal: %zu frames each to the plugin, two floors and the ideal "
                 "responder in turn, "
                 "reply %zu bytes, flight loop at 60/s (%ld cycles), %s\n",
                 times[PLUGIN].size(), first.size(), cycles, dots_kind(dots_null).c_str());
    std::fprintf(con, "  plugin           p50 %8.1f us   p99 %8.1f us\n", p50[PLUGIN], p99[PLUGIN]);
    std::fprintf(con,
                 "  floor            p50 %8.1f us   p99 %8.1f us   (the plugin's port code on the same kind of "
                 "pty, one-byte reads, a fixed reply of the same length)\n",
                 p50[FLOOR], p99[FLOOR]);
    std::fprintf(con,
                 "  floor with dots  p50 %8.1f us   p99 %8.1f us   (the same, and a dot per read attempt as "
                 "the reader writes)\n",
                 p50[FLOOR_DOTS], p99[FLOOR_DOTS]);
    std::fprintf(con,
                 "  ideal            p50 %8.1f us   p99 %8.1f us   (one poll, one read of everything waiting, "
                 "the plugin's reply composition, one write)\n",
                 p50[IDEAL], p99[IDEAL]);
    const double c50 = bench::percentile(compose_times, 0.5), c99 = bench::percentile(compose_times, 0.99);
    std::fprintf(con,
                 "where the plugin's time over the ideal goes, at p50: %.1f us in all; the one-byte reads %.1f us "
                 "(floor less the ideal without its composition), the dots %.1f us (floor with dots less "
                 "floor), the composition %.1f us (p99 %.1f us), the rest %.1f us (queue, the reader's loop)\n",
                 p50[PLUGIN] - p50[IDEAL], p50[FLOOR] - (p50[IDEAL] - c50), p50[FLOOR_DOTS] - p50[FLOOR], c50, c99,
                 p50[PLUGIN] - p50[FLOOR_DOTS] - c50);
    std::fprintf(con,
                 "serial line at 115200 baud 8N1: a byte 86.8 us, the 10-byte frame 868 us, this reply %.0f us; "
                 "the plugin's added time at p50 is %.2f %% of it\n",
                 wire_us, 100.0 * (p50[PLUGIN] - p50[FLOOR]) / wire_us);
    std::fprintf(con,
                 "the reader's calls of the system, counted by the port functions and the dot writer: %llu for "
                 "%d frames with the plugin alone (%llu quiet turns among them), %s\n",
                 static_cast<unsigned long long>(counted_calls), counted_frames,
                 static_cast<unsigned long long>(counted_quiet), dots_kind(dots_null).c_str());
    std::fprintf(con, "extra p50 %.1f us p99 %.1f us\n", p50[PLUGIN] - p50[IDEAL], p99[PLUGIN] - p99[IDEAL]);
    std::fprintf(con, "calls per frame %.2f\n",
                 counted_frames > 0 ? static_cast<double>(counted_calls) / counted_frames : 0.0);
    std::fprintf(con, "ideal p50 %.2f p99 %.2f\n", p50[PLUGIN] / p50[IDEAL], p99[PLUGIN] / p99[IDEAL]);
    std::fprintf(con, "ratio p50 %.2f p99 %.2f\n", p50[PLUGIN] / p50[FLOOR], p99[PLUGIN] / p99[FLOOR]);
    bool whole = true;
    for (auto &t : times)
        whole = whole && t.size() == static_cast<size_t>(n);
    return whole ? 0 : 1;
}
