// Four boards at once over real pseudo-terminals, while the flight loop runs
// at 60 cycles a second:
//   1. idle: each board's reader thread's processor time over five seconds
//      without a frame, as a share of one core, beside the idle floor: a
//      thread that only writes a dot and waits the read time-out a turn;
//   2. one board alone at line rate (frame after frame, each sent once the
//      last reply is whole), in turn with the ideal responder: its time over
//      the ideal, "extra";
//   3. all four boards at line rate at the same time, the ideal responder
//      measured beside them: each board's time over that ideal.
// The ideal responder is bench_roundtrip's: one poll, one read of everything
// waiting, the plugin's own reply composition, one write.
//   bench_boards [FRAMES]
#include "bench_env.h"

#include "xphost.h"

#include "config/key_grammar.h"
#include "core/plugin.h"
#include "core/reply_source.h"
#include "panel/display.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>

using bench::clk;

namespace {

constexpr int BOARDS = CONFIG_BOARDS;

// The idle floor: what a thread costs that does the least an idle reader
// does, a dot written and a wait of the read time-out (100 ms) on a quiet
// line, turn after turn.
void idle_floor(const std::string &path, const std::atomic<bool> &stop)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    const int dots = open("Resources/plugins/floor_dots.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    while (!stop) {
        if (write(dots, ".", 1) < 0)
            break;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 100);
    }
    close(dots);
    close(fd);
}

double thread_cpu_s(std::thread &t)
{
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(t.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0)
        return -1;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Processor time of board N's reader thread, in seconds.
double reader_cpu_s(int n)
{
    std::thread *t = tavu_live_board(n)->sws.thread;
    clockid_t id;
    timespec ts{};
    if (!t || pthread_getcpuclockid(t->native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0)
        return -1;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char **argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 5000;
    std::string path[BOARDS + 2];
    int pty[BOARDS + 2];
    for (int k = 0; k <= BOARDS + 1; k++)
        pty[k] = bench::open_panel(&path[k]);
    std::string config;
    for (int k = 0; k < BOARDS; k++)
        config +=
            (k == 0 ? std::string("[serial]") : "[serial" + std::to_string(k + 1) + "]") + "\nport = " + path[k] + "\n";
    std::FILE *con = bench::start_plugin(config);
    const int IDEAL = BOARDS;

    std::atomic<bool> measuring{true}, stop_ideal{false};
    double idle_share[BOARDS] = {}, floor_share = 0;
    std::vector<double> alone, alone_ideal, together[BOARDS + 1];
    std::thread ideal;
    std::thread measurer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the readers open their ports
        for (int k = 0; k < BOARDS; k++)
            if (bench::round_trip(pty[k]) < 0) {
                std::fprintf(stderr, "bench_boards: no reply from board %d\n", k + 1);
                std::exit(1);
            }
        ideal = std::thread(bench::ideal_responder, path[IDEAL], nullptr, std::cref(stop_ideal));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bench::round_trip(pty[IDEAL]);

        // 1. idle, beside the idle floor
        std::atomic<bool> floor_stop{false};
        std::thread floor(idle_floor, path[BOARDS + 1], std::cref(floor_stop));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        double cpu0[BOARDS];
        for (int k = 0; k < BOARDS; k++)
            cpu0[k] = reader_cpu_s(k + 1);
        const double floor0 = thread_cpu_s(floor);
        const auto t0 = clk::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double wall = bench::us(t0, clk::now()) / 1e6;
        for (int k = 0; k < BOARDS; k++)
            idle_share[k] = (reader_cpu_s(k + 1) - cpu0[k]) / wall;
        floor_share = (thread_cpu_s(floor) - floor0) / wall;
        floor_stop = true;
        floor.join();

        // 2. board 1 alone, in turn with the ideal
        for (int i = 0; i < n; i++) {
            for (int j = 0; j < 2; j++) {
                const bool first = (i + j) % 2 == 0;
                const double t = bench::round_trip(first ? pty[0] : pty[IDEAL]);
                if (t >= 0)
                    (first ? alone : alone_ideal).push_back(t);
            }
        }

        // 3. all four boards and the ideal at once
        std::thread drivers[BOARDS + 1];
        for (int k = 0; k <= BOARDS; k++)
            drivers[k] = std::thread([&, k] {
                together[k].reserve(static_cast<size_t>(n));
                for (int i = 0; i < n; i++) {
                    const double t = bench::round_trip(pty[k]);
                    if (t >= 0)
                        together[k].push_back(t);
                }
            });
        for (auto &d : drivers)
            d.join();
        stop_ideal = true;
        ideal.join();
        measuring = false;
    });

    const auto tick = std::chrono::microseconds(1000000 / 60);
    auto next = clk::now(), last = next;
    long cycles = 0;
    while (measuring) {
        const auto now = clk::now();
        xphost::run_cycle(std::chrono::duration<float>(now - last).count());
        last = now;
        cycles++;
        next += tick;
        std::this_thread::sleep_until(next);
    }
    measurer.join();
    bench::stop_plugin();

    std::fprintf(con, "%d boards over pseudo-terminals, %d frames each, flight loop at 60/s (%ld cycles)\n", BOARDS, n,
                 cycles);
    for (int k = 0; k < BOARDS; k++)
        std::fprintf(con, "  board %d reader idle: %.4f %% of a core\n", k + 1, 100.0 * idle_share[k]);
    std::fprintf(con, "  idle floor (a dot and a 100 ms wait a turn): %.4f %% of a core\n", 100.0 * floor_share);
    const double a50 = bench::percentile(alone, 0.5), a99 = bench::percentile(alone, 0.99);
    const double i50 = bench::percentile(alone_ideal, 0.5), i99 = bench::percentile(alone_ideal, 0.99);
    std::fprintf(con, "  one board alone   p50 %7.1f us  p99 %7.1f us; ideal p50 %7.1f us  p99 %7.1f us\n", a50, a99,
                 i50, i99);
    std::fprintf(con, "one board extra p50 %.1f us p99 %.1f us\n", a50 - i50, a99 - i99);
    const double t50 = bench::percentile(together[IDEAL], 0.5), t99 = bench::percentile(together[IDEAL], 0.99);
    std::fprintf(con, "  four at once: ideal beside them p50 %7.1f us  p99 %7.1f us\n", t50, t99);
    bool whole = alone.size() == static_cast<size_t>(n);
    for (int k = 0; k < BOARDS; k++) {
        const double p50 = bench::percentile(together[k], 0.5), p99 = bench::percentile(together[k], 0.99);
        std::fprintf(con, "board %d extra p50 %.1f us p99 %.1f us (p50 %.1f us, p99 %.1f us, %zu replies)\n", k + 1,
                     p50 - t50, p99 - t99, p50, p99, together[k].size());
        whole = whole && together[k].size() == static_cast<size_t>(n);
    }
    return whole ? 0 : 1;
}
