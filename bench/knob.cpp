// The knob as a user spins it: encoder steps sent at a steady rate from the
// panel's end of a pseudo-terminal, through the plugin's real reader thread,
// with the flight loop at a simulator's frame rate. Prints, for each frame
// rate and step rate, the steps that reached the simulator per steps sent and
// the time from a step's frame to its dataref write. Then the acceleration
// table: spins of 10 to 500 steps a second, turned back and paused at random,
// with steps now and then at the fast interval's edge, on a record of 100 a
// step and 1000 a fast step; for each row the value reached against the one
// the steps' send times call for, and the steps that went the wrong way.
// Every row spins its own way: its seed is printed, and --seed repeats a
// whole run (by default each run takes a fresh one).
//   bench_knob [--steps N] [--runs N] [--accel-seconds S] [--accel-only] [--seed N]
#include "bench_env.h"

#include "xphost.h"

#include "config/config.h"
#include "core/plugin.h"
#include "core/key_dispatch.h"
#include "core/tavu.h"
#include "link/frame_queue.h"
#include "panel/decoder.h"

#include <algorithm>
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
const char *const ALT = "bench/altitude";
constexpr int SLOW = 100, FAST = 1000;

// The acceleration records: the radio knob at step 0 (up Key0001, down
// Key0000) on an int of wide limits.
const char *const ACCEL_KEYS =
    "[Key0001]\nmode = loop\ndataref = bench/altitude\ntype = int\nmin = -2000000000\nmax = 2000000000\n"
    "increment = 100\nfast_increment = 1000\n"
    "[Key0000]\nmode = loop\ndataref = bench/altitude\ntype = int\nmin = -2000000000\nmax = 2000000000\n"
    "increment = -100\nfast_increment = -1000\n";

std::vector<int> alt_values;  // main thread: every value written to ALT

struct cell {
    long sent = 0, reached = 0, dropped = 0;
    std::vector<double> latency_ms;  // only from runs where every step arrived
    bool all_matched = true;
};

std::vector<clk::time_point> writes;  // main thread: the observer runs in the cycle
std::mt19937 rng;                     // the sender's, one run at a time; seeded per table and row

// One run: STEPS encoder steps at RATE a second while the flight loop turns at
// HZ; the loop goes on for a few cycles after the last step.
// Runs the flight loop at HZ cycles a second, with the real time between
// cycles, until a quarter second after the sender says it is DONE.
void run_cycles_until_done(double hz, const std::atomic<bool> &done)
{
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
}

void run(int master, int steps, double rate, double hz, cell *c)
{
    writes.clear();
    const uint32_t dropped0 = pipes_dropped(&tavu_live_board()->queue);
    std::vector<clk::time_point> sent(static_cast<size_t>(steps));
    std::atomic<bool> done{false};
    std::thread sender([&] {
        // Step i goes at a random moment of its own slot [i, i + 1) / RATE:
        // the steady rate asked for, in no fixed phase with the flight loop.
        std::uniform_real_distribution<double> within(0.0, 1.0);
        const char frame[] = "\x02"
                             "20000001\x03";
        const auto start = clk::now();
        for (int i = 0; i < steps; i++) {
            std::this_thread::sleep_until(start + std::chrono::duration_cast<clk::duration>(
                                                      std::chrono::duration<double>((i + within(rng)) / rate)));
            sent[static_cast<size_t>(i)] = clk::now();
            bench::write_all(master, frame, 10);
        }
        done = true;
    });

    run_cycles_until_done(hz, done);
    sender.join();

    c->sent += steps;
    c->reached += static_cast<long>(writes.size());
    c->dropped += static_cast<long>(pipes_dropped(&tavu_live_board()->queue) - dropped0);
    if (writes.size() == sent.size()) {
        for (size_t i = 0; i < sent.size(); i++)
            c->latency_ms.push_back(bench::us(sent[i], writes[i]) / 1000.0);
    } else {
        c->all_matched = false;
    }
}

struct accel_row {
    long steps = 0, changes = 0, pauses = 0, fast = 0, wrong_way = 0, mismatched = 0, near_interval = 0;
    long edge = 0;            // steps sent at the interval's edge on purpose
    long near_other = 0;      // steps within 5 ms of the interval that went the other side of it
    double other_off_us = 0;  // the largest distance from the interval of such a step
    long long expected = 0, reached = 0;
};

// Within how far of the interval a step's gap counts as at its edge: the
// panel's frame reaches the reader some tens of microseconds after it is
// sent (more on a busy machine), so a step that close may go either side.
constexpr auto NEAR = std::chrono::milliseconds(5);

// One spin: STEPS encoder steps at RATE a second, evenly spaced, in runs of 1
// to 8 steps the same way, each run the other way than the last, and now and
// then a pause of 150 ms before a run; one step in four within a run comes
// instead at the interval's edge after the one before it (the interval less
// to more 4.5 ms, at random); the flight loop at HZ.
void accel_run(int master, int steps, double rate, double hz, int interval_ms, accel_row *row)
{
    alt_values.clear();
    const int start_value = xphost::get_int(ALT);
    std::vector<int> dir(static_cast<size_t>(steps));
    std::vector<clk::time_point> sent(static_cast<size_t>(steps));
    std::atomic<bool> done{false};
    std::thread sender([&] {
        std::uniform_int_distribution<int> run_length(1, 8), pause(0, 3), at_edge(0, 3);
        std::uniform_real_distribution<double> edge_off(-4.5, 4.5);
        const char up[] = "\x02"
                          "20000001\x03",
                   down[] = "\x02"
                            "20000000\x03";
        const auto gap = std::chrono::duration_cast<clk::duration>(std::chrono::duration<double>(1.0 / rate));
        auto at = clk::now(), last_at = at;
        int d = 1, left = run_length(rng);
        for (int i = 0; i < steps; i++) {
            bool turned = false;
            if (left == 0) {
                d = 1 - d;
                left = run_length(rng);
                row->changes++;
                turned = true;
                if (pause(rng) == 0) {
                    at += std::chrono::milliseconds(150);
                    row->pauses++;
                }
            }
            left--;
            if (i > 0 && !turned && at_edge(rng) == 0) {
                at = last_at + std::chrono::duration_cast<clk::duration>(
                                   std::chrono::duration<double, std::milli>(interval_ms + edge_off(rng)));
                row->edge++;
            }
            std::this_thread::sleep_until(at);
            sent[static_cast<size_t>(i)] = clk::now();
            dir[static_cast<size_t>(i)] = d;
            bench::write_all(master, d ? up : down, 10);
            last_at = at;
            at += gap;
        }
        done = true;
    });
    run_cycles_until_done(hz, done);
    sender.join();

    // What the send times call for: a step is fast when the one before went
    // the same way less than the interval before it.
    long long expected = start_value;
    std::vector<int> want(static_cast<size_t>(steps));
    const auto interval = std::chrono::milliseconds(interval_ms);
    std::vector<bool> near(want.size());
    std::vector<double> off_us(want.size());
    for (size_t i = 0; i < want.size(); i++) {
        bool fast = false;
        if (i > 0 && dir[i] == dir[i - 1]) {
            const auto gap = sent[i] - sent[i - 1];
            fast = gap < interval;
            const auto off = gap > interval ? gap - interval : interval - gap;
            near[i] = off < NEAR;
            off_us[i] = std::chrono::duration<double, std::micro>(off).count();
            row->near_interval += near[i];  // the reader's arrival time may fall either side
        }
        row->fast += fast;
        want[i] = (fast ? FAST : SLOW) * (dir[i] ? 1 : -1);
        expected += want[i];
    }
    row->steps += steps;
    row->expected += expected - start_value;
    row->reached += static_cast<long long>(xphost::get_int(ALT)) - start_value;
    if (alt_values.size() != want.size()) {
        row->mismatched += std::abs(static_cast<long>(alt_values.size()) - steps);
        return;
    }
    int before = start_value;
    for (size_t i = 0; i < want.size(); i++) {
        const int delta = alt_values[i] - before;
        before = alt_values[i];
        if ((delta > 0) != (dir[i] == 1))
            row->wrong_way++;
        if (delta != want[i])
            row->mismatched++;
        const int other_side = (std::abs(want[i]) == SLOW ? FAST : SLOW) * (want[i] > 0 ? 1 : -1);
        if (near[i] && delta == other_side) {
            row->near_other++;  // fast where sent slow, or slow where sent fast
            row->other_off_us = std::max(row->other_off_us, off_us[i]);
        }
    }
}

void accel_table(std::FILE *con, int master, double seconds, uint32_t seed)
{
    const int interval = config_fast_interval_ms(&tavu_live()->config);
    std::fprintf(con,
                 "\nacceleration: increment %d, fast_increment %d, fast_interval_ms %d; steps evenly spaced in "
                 "runs of 1-8 the same way, each run turning back, one run in four after a 150 ms pause, one "
                 "step in four within a run at the interval's edge (the interval -4.5 to +4.5 ms after the "
                 "step before); %.0f s per row; seed %u (the same spins again: --seed %u)\n",
                 SLOW, FAST, interval, seconds, seed, seed);
    std::fprintf(con, "%8s %8s %11s %7s %8s %7s %7s %12s %12s %6s %6s %6s %6s %6s\n", "loop/s", "steps/s", "seed",
                 "steps", "reversed", "paused", "fast", "reached", "expected", "exact", "wrong", "edge", "near",
                 "other");
    long changes = 0, wrong = 0, rows = 0, exact_rows = 0, near = 0, near_other = 0, off_edge = 0;
    double other_off_us = 0;
    for (double hz : {20.0, 60.0}) {
        for (double rate : {10.0, 30.0, 60.0, 120.0, 200.0, 500.0}) {
            // Each row its own spin, from the run's seed and the row's number.
            const uint32_t row_seed = seed + static_cast<uint32_t>(rows);
            rng.seed(row_seed);
            accel_row row;
            accel_run(master, static_cast<int>(rate * seconds), rate, hz, interval, &row);
            const bool exact = row.reached == row.expected && row.mismatched == 0;
            std::fprintf(con, "%8.0f %8.0f %11u %7ld %8ld %7ld %7ld %12lld %12lld %6s %6ld %6ld %6ld %6ld\n", hz, rate,
                         row_seed, row.steps, row.changes, row.pauses, row.fast, row.reached, row.expected,
                         exact ? "yes" : "NO", row.wrong_way, row.edge, row.near_interval, row.near_other);
            changes += row.changes;
            wrong += row.wrong_way;
            near += row.near_interval;
            near_other += row.near_other;
            other_off_us = std::max(other_off_us, row.other_off_us);
            off_edge += row.mismatched - row.near_other;
            rows++;
            exact_rows += exact;
        }
    }
    std::fprintf(con, "reached: the change of the value over the row; expected: from the steps' send times; "
                      "exact: every step's change as expected; wrong: steps that moved the value against their "
                      "direction; edge: steps sent at the interval's edge; near: steps whose gap lies within 5 ms "
                      "of the interval (their arrival may fall either side); other: of those, the steps the "
                      "plugin took on the other side of the interval than their send times\n");
    std::fprintf(con,
                 "acceleration: %ld of %ld rows exact, %ld direction changes, %ld steps the wrong way, %ld steps "
                 "near the interval (%ld taken on the other side, each sent at most %.0f us from it), %ld steps "
                 "not as expected away from it\n",
                 exact_rows, rows, changes, wrong, near, near_other, other_off_us, off_edge);
}

}  // namespace

int main(int argc, char **argv)
{
    int steps = 200, runs = 3;
    double accel_seconds = 4;
    bool accel_only = false;
    uint32_t seed = std::random_device{}();
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--accel-only"))
            accel_only = true;
        else if (i + 1 < argc && !std::strcmp(argv[i], "--seed"))
            seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (i + 1 < argc && !std::strcmp(argv[i], "--steps"))
            steps = std::atoi(argv[++i]);
        else if (i + 1 < argc && !std::strcmp(argv[i], "--runs"))
            runs = std::atoi(argv[++i]);
        else if (i + 1 < argc && !std::strcmp(argv[i], "--accel-seconds"))
            accel_seconds = std::atof(argv[++i]);
    }
    std::string slave;
    int master = bench::open_panel(&slave);
    std::FILE *con = bench::start_plugin("[serial]\nport = " + slave + "\n[Key0101]\nmode = loop\ndataref = " + STBY +
                                         "\ntype = int\nmin = 0\nmax = 2000000000\nincrement = 1\n" + ACCEL_KEYS);
    xphost::add_int(ALT, 0);
    reload_datarefs(tavu_live());
    xphost::set_int(STBY, 0);
    panel_state_set(&tavu_live_board()->panel, 0, 0, 1, 0, 0, 0);  // COM1, the encoder on the kHz digits
    xphost::on_write([](const std::string &name) {
        if (name == STBY)
            writes.push_back(clk::now());
        else if (name == ALT)
            alt_values.push_back(xphost::get_int(ALT));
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

    std::fprintf(con,
                 "knob: %d encoder steps per run, %d runs per row, through the reader thread over a "
                 "pseudo-terminal; the reader's dots go to a file; seed %u (the same run again: --seed %u)\n",
                 steps, runs, seed, seed);
    rng.seed(seed);
    std::fprintf(con, "%8s %8s %7s %8s %9s %8s %10s %10s %10s\n", "loop/s", "steps/s", "sent", "reached", "reached%",
                 "dropped", "cycle ms", "p50 ms", "p99 ms");
    const double hzs[] = {20, 30, 60};
    const double rates[] = {10, 30, 60, 120, 200, 500};
    for (double hz : accel_only ? std::vector<double>{} : std::vector<double>(std::begin(hzs), std::end(hzs))) {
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
                         100.0 * static_cast<double>(c.reached) / static_cast<double>(c.sent), c.dropped, 1000.0 / hz,
                         p50, p99);
        }
    }
    std::fprintf(con, "each step sent at a random moment of its own 1/rate slot; latency: from the step's frame "
                      "written on the panel's side to its dataref write (\"-\": not every step arrived, so steps "
                      "and writes cannot be paired)\n");
    panel_state_set(&tavu_live_board()->panel, 0, 0, 0, 0, 0, 0);  // the knob at step 0: the acceleration records
    accel_table(con, master, accel_seconds, seed);
    stop = true;
    reader.join();
    xphost::on_write(nullptr);
    bench::stop_plugin();
    return 0;
}
