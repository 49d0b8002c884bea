// The round trip over a real pseudo-terminal: from the event frame written on
// the panel's side to the last byte of the reply. The plugin and a floor are
// measured in turn, frame by frame, in one run, while the flight loop runs at
// 60 cycles a second and the reader's dots go to a file as the host program
// sends them. The floor is a responder on a pseudo-terminal of its own,
// opened and read by the plugin's own port code the same way (one byte per
// read, the 100 ms time-out), that answers each ETX with a fixed reply of the
// plugin's reply length: what the operating system costs, without the plugin.
// The last line, "ratio p50 X p99 Y", is for scripts.
//   bench_roundtrip [FRAMES]
#include "bench_env.h"

#include "xphost.h"

#include "link/port.h"

#include <atomic>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>

using bench::clk;

namespace {

bool led_frame_end(const std::string &s)
{
    return s.size() >= 12 && s.back() == '\x03' && s[s.size() - 12] == '\x02' && s[s.size() - 11] == '2' &&
           s[s.size() - 10] == '0';
}

// One frame out, the whole reply back; its time in microseconds, or a
// negative value when the reply did not come.
double round_trip(int master, std::string *reply)
{
    static const char frame[] = "\x02" "00000808\x03";
    reply->clear();
    auto t0 = clk::now();
    if (!bench::write_all(master, frame, 10))
        return -1;
    while (!led_frame_end(*reply)) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0)
            return -1;
        char buf[256];
        ssize_t got = read(master, buf, sizeof buf);
        if (got <= 0)
            return -1;
        reply->append(buf, static_cast<size_t>(got));
    }
    return bench::us(t0, clk::now());
}

// The floor: reads the port a byte at a time and answers each ETX with REPLY.
void floor_responder(const std::string &path, const std::string &reply, const std::atomic<bool> &stop)
{
    port_handle h;
    if (!port_open(path.c_str(), 115200, &h)) {
        std::fprintf(stderr, "bench_roundtrip: cannot open %s\n", path.c_str());
        std::exit(2);
    }
    while (!stop) {
        unsigned char byte;
        if (port_read_byte(h, &byte) != 1 || byte != 0x03)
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

}  // namespace

int main(int argc, char **argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 10000;

    std::string plugin_path, floor_path;
    const int plugin_pty = bench::open_panel(&plugin_path);
    const int floor_pty = bench::open_panel(&floor_path);
    std::FILE *con = bench::start_plugin("[serial]\nport = " + plugin_path + "\n");

    // The plugin's reply to this frame sets the floor's reply length; the
    // flight loop runs from here to the end.
    std::atomic<bool> measuring{true};
    std::vector<double> plugin, floor;
    std::string first, fixed;
    std::atomic<bool> floor_stop{false};
    std::thread floor_thread;
    std::thread measurer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the reader opens its port
        if (round_trip(plugin_pty, &first) < 0) {
            std::fprintf(stderr, "bench_roundtrip: no reply from the plugin\n");
            std::exit(1);
        }
        fixed.assign(first.size(), 'x');
        fixed[0] = '\x02';
        fixed.replace(fixed.size() - 12, 12, "\x02" "2000000000\x03");
        floor_thread = std::thread(floor_responder, floor_path, fixed, std::cref(floor_stop));
        std::string reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        round_trip(floor_pty, &reply);  // both warmed up once
        plugin.reserve(static_cast<size_t>(n));
        floor.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) {
            // In turn, and each first every other frame.
            const bool plugin_first = i % 2 == 0;
            for (int k = 0; k < 2; k++) {
                const bool is_plugin = (k == 0) == plugin_first;
                double t = round_trip(is_plugin ? plugin_pty : floor_pty, &reply);
                if (t >= 0)
                    (is_plugin ? plugin : floor).push_back(t);
            }
        }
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
    floor_stop = true;
    floor_thread.join();
    bench::stop_plugin();

    const double p50 = bench::percentile(plugin, 0.5), p99 = bench::percentile(plugin, 0.99);
    const double f50 = bench::percentile(floor, 0.5), f99 = bench::percentile(floor, 0.99);
    const double wire_us = 86.8 * static_cast<double>(first.size());
    std::fprintf(con, "round trip over a pseudo-terminal: %zu frames to the plugin and %zu to the floor, in turn, "
                      "reply %zu bytes, flight loop at 60/s (%ld cycles), the reader's dots to a file\n",
                 plugin.size(), floor.size(), first.size(), cycles);
    std::fprintf(con, "  plugin  p50 %8.1f us   p99 %8.1f us\n", p50, p99);
    std::fprintf(con, "  floor   p50 %8.1f us   p99 %8.1f us   (the same kind of pty and port code, one-byte "
                      "reads, a fixed reply of the same length)\n", f50, f99);
    std::fprintf(con, "serial line at 115200 baud 8N1: a byte 86.8 us, the 10-byte frame 868 us, this reply %.0f us; "
                      "the plugin's added time at p50 is %.2f %% of it\n",
                 wire_us, 100.0 * (p50 - f50) / wire_us);
    std::fprintf(con, "ratio p50 %.2f p99 %.2f\n", p50 / f50, p99 / f99);
    return plugin.size() == static_cast<size_t>(n) && floor.size() == static_cast<size_t>(n) ? 0 : 1;
}
