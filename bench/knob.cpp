// The knob as a user spins it: encoder steps sent at a steady rate from the
// panel's end of a pseudo-terminal, through the plugin's real reader thread,
// with the flight loop at a simulator's frame rate. Prints, for each frame
// rate and step rate, the steps that reached the simulator per steps sent and
// the time from a step's frame to its dataref write.
//   bench_knob [--steps N] [--runs N]
#include "bench_env.h"

#include "xphost.h"

#include "link/pipes.h"
#include "panel/formal_logic.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

using bench::clk;

namespace {

const char *const STBY = "sim/cockpit/radios/com1_stdby_freq_hz";

struct cell {
    long sent = 0, reached = 0, dropped = 0;
    std::vector<double> latency_ms;  // only from runs where every step arrived
    bool all_matched = true;
};

std::vector<clk::time_point> writes;  // main thread: the observer runs in the cycle
std::mt19937 rng(14);                  // the sender's, one run at a time

// One run: STEPS encoder steps at RATE a second while the flight loop turns at
// HZ; the loop goes on for a few cycles after the last step.
void run(int master, int steps, double rate, double hz, cell *c)
{
    writes.clear();
    const uint32_t dropped0 = pipes_dropped();
    std::vector<clk::time_point> sent(static_cast<size_t>(steps));
    std::atomic<bool> done{false};
    std::thread sender([&] {
        // Step i goes at a random moment of its own slot [i, i + 1) / RATE:
        // the steady rate asked for, in no fixed phase with the flight loop.
        std::uniform_real_distribution<double> within(0.0, 1.0);
        const char frame[] = "\x02" "20000001\x03";
        const auto start = clk::now();
        for (int i = 0; i < steps; i++) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<clk::duration>(
                                                      std::chrono::duration<double>((i + within(rng)) / rate)));
            sent[static_cast<size_t>(i)] = clk::now();
            bench::write_all(master, frame, 10);
        }
        done = true;
    });

    const auto tick = std::chrono::duration_cast<clk::duration>(std::chrono::duration<double>(1.0 / hz));
    auto next = clk::now(), last = next;
    clk::time_point finish{};
    for (;;) {
        auto now = clk::now();
        xphost::run_cycle(std::chrono::duration<float>(now - last).count());
        last = now;
        if (done && finish == clk::time_point{})
            finish = now + std::chrono::milliseconds(250);
        if (finish != clk::time_point{} && now >= finish)
            break;
        next += tick;
        std::this_thread::sleep_until(next);
    }
    sender.join();

    c->sent += steps;
    c->reached += static_cast<long>(writes.size());
    c->dropped += static_cast<long>(pipes_dropped() - dropped0);
    if (writes.size() == sent.size()) {
        for (size_t i = 0; i < sent.size(); i++)
            c->latency_ms.push_back(bench::us(sent[i], writes[i]) / 1000.0);
    } else {
        c->all_matched = false;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    int steps = 200, runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--steps"))
            steps = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[i + 1]);
    }
    std::string slave;
    int master = bench::open_panel(&slave);
    std::FILE *con = bench::start_plugin("[serial]\nport = " + slave +
                                         "\n[Key0101]\nmode = loop\ndataref = " + STBY +
                                         "\ntype = int\nmin = 0\nmax = 2000000000\nincrement = 1\n");
    xphost::set_int(STBY, 0);
    panel_state_set(0, 0, 1, 0, 0, 0);  // COM1, the encoder on the kHz digits
    xphost::on_write([](const std::string &name) {
        if (name == STBY)
            writes.push_back(clk::now());
    });

    // The panel reads every reply, as a real one does.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        char buf[4096];
        while (!stop) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && read(master, buf, sizeof buf) <= 0)
                break;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the reader opens the port

    std::fprintf(con, "knob: %d encoder steps per run, %d runs per row, through the reader thread over a "
                      "pseudo-terminal; the reader's dots go to a file\n", steps, runs);
    std::fprintf(con, "%8s %8s %7s %8s %9s %8s %10s %10s %10s\n", "loop/s", "steps/s", "sent", "reached",
                 "reached%", "dropped", "cycle ms", "p50 ms", "p99 ms");
    const double hzs[] = {20, 30, 60};
    const double rates[] = {10, 30, 60, 120, 200, 500};
    for (double hz : hzs) {
        for (double rate : rates) {
            cell c;
            for (int r = 0; r < runs; r++)
                run(master, steps, rate, hz, &c);
            char p50[16] = "-", p99[16] = "-";
            if (c.all_matched) {
                std::snprintf(p50, sizeof p50, "%.1f", bench::percentile(c.latency_ms, 0.50));
                std::snprintf(p99, sizeof p99, "%.1f", bench::percentile(c.latency_ms, 0.99));
            }
            std::fprintf(con, "%8.0f %8.0f %7ld %8ld %8.1f%% %8ld %10.1f %10s %10s\n", hz, rate, c.sent, c.reached,
                         100.0 * static_cast<double>(c.reached) / static_cast<double>(c.sent), c.dropped,
                         1000.0 / hz, p50, p99);
        }
    }
    std::fprintf(con, "each step sent at a random moment of its own 1/rate slot; latency: from the step's frame "
                      "written on the panel's side to its dataref write (\"-\": not every step arrived, so steps "
                      "and writes cannot be paired)\n");
    stop = true;
    reader.join();
    xphost::on_write(nullptr);
    bench::stop_plugin();
    return 0;
}
