// The round trip over a real pseudo-terminal: from the event frame written on
// the panel's side to the last byte of the reply, for the plugin and, side by
// side, for a minimal responder that answers every frame with a fixed reply of
// the same length: the floor that the operating system sets.
#include "plugin_host.h"
#include "xphost.h"

#include "core/tavu.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

namespace {

void raw(int fd)
{
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

bool led_frame_end(const std::string &s)
{
    return s.size() >= 12 && s.back() == '\x03' && s[s.size() - 12] == '\x02' && s[s.size() - 11] == '2' &&
           s[s.size() - 10] == '0';
}

// Sends N frames one after another; returns each round trip in microseconds.
std::vector<double> measure(int master, int n, size_t *reply_len)
{
    std::vector<double> us;
    us.reserve(static_cast<size_t>(n));
    const char frame[] = "\x02" "00000808\x03";
    std::string reply;
    for (int i = 0; i < n; i++) {
        reply.clear();
        auto t0 = clk::now();
        if (write(master, frame, 10) != 10)
            break;
        while (!led_frame_end(reply)) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0)
                return us;
            char buf[256];
            ssize_t got = read(master, buf, sizeof buf);
            if (got <= 0)
                return us;
            reply.append(buf, static_cast<size_t>(got));
        }
        us.push_back(std::chrono::duration<double, std::micro>(clk::now() - t0).count());
        *reply_len = reply.size();
    }
    return us;
}

double pct(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char **argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 10000;

    // The plugin, linked in, with its port on a pseudo-terminal.
    int master, slave;
    char name[256];
    openpty(&master, &slave, name, nullptr, nullptr);
    raw(slave);
    char tmpl[] = "/tmp/tavu-rt-XXXXXX";
    fs::current_path(mkdtemp(tmpl));
    xphost::reset();
    plugin_host::lay_out_folder(".", std::string("[serial]\nport = ") + name + "\n");
    plugin_host::add_aircraft(false);
    std::fflush(stdout);
    int out = dup(1);
    std::FILE *con = fdopen(out, "w");
    std::freopen("/dev/null", "w", stdout);  // the reader's dots
    char a[256], b[256], c[256];
    XPluginStart(a, b, c);
    XPluginEnable();
    xphost::run_cycle(0.1f);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    size_t plugin_len = 0;
    auto plugin = measure(master, n, &plugin_len);
    XPluginDisable();
    XPluginStop();

    // The floor: a responder that reads a frame and writes a fixed reply.
    int m2, s2;
    openpty(&m2, &s2, name, nullptr, nullptr);
    raw(s2);
    std::atomic<bool> stop{false};
    std::string fixed(plugin_len, 'x');
    fixed[0] = '\x02';
    fixed.replace(fixed.size() - 12, 12, "\x02" "2000000000\x03");
    std::thread responder([&] {
        unsigned char byte;
        while (!stop) {
            pollfd p{s2, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            if (read(s2, &byte, 1) == 1 && byte == 0x03) {
                size_t off = 0;
                while (off < fixed.size()) {
                    ssize_t w = write(s2, fixed.data() + off, fixed.size() - off);
                    if (w <= 0)
                        break;
                    off += static_cast<size_t>(w);
                }
            }
        }
    });
    size_t floor_len = 0;
    auto floor = measure(m2, n, &floor_len);
    stop = true;
    responder.join();

    const double wire_us = 86.8 * static_cast<double>(plugin_len);
    std::fprintf(con, "round trip over a pseudo-terminal, %zu frames, reply %zu bytes\n", plugin.size(), plugin_len);
    std::fprintf(con, "  plugin     p50 %8.1f us   p99 %8.1f us\n", pct(plugin, 0.5), pct(plugin, 0.99));
    std::fprintf(con, "  responder  p50 %8.1f us   p99 %8.1f us   (the operating system's floor)\n", pct(floor, 0.5),
                 pct(floor, 0.99));
    std::fprintf(con, "  ratio      p50 %8.2f      p99 %8.2f\n", pct(plugin, 0.5) / pct(floor, 0.5),
                 pct(plugin, 0.99) / pct(floor, 0.99));
    std::fprintf(con, "serial line at 115200 baud 8N1: a byte 86.8 us, the 10-byte frame 868 us, this reply %.0f us\n",
                 wire_us);
    std::fprintf(con, "  the plugin's added time (p50 over the floor) is %.2f %% of the reply's wire time\n",
                 100.0 * (pct(plugin, 0.5) - pct(floor, 0.5)) / wire_us);
    return plugin.size() == static_cast<size_t>(n) && floor.size() == static_cast<size_t>(n) ? 0 : 1;
}
