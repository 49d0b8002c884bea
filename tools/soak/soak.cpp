// tavu-soak: the built module in the host with a panel on a pseudo-terminal
// for a given time (a panel each for several boards): random valid and
// invalid frames at the line rate on every board, the flight loop at 60
// cycles a second, a reload every few seconds. It checks that every ETX of
// every board is answered and that resident memory and open descriptors
// stay flat, and prints its figures.
#include "fd_drain.h"
#include "../common/raw_pty.h"
#include "../common/regular_file.h"
#include "plugin_host.h"
#include "tavu_version.h"
#include "xphost.h"

#include "config/key_grammar.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <random>
#include <sstream>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

namespace {

long resident_kib()
{
    std::ifstream in("/proc/self/statm");
    long pages = 0, rss = 0;
    in >> pages >> rss;
    return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

int open_fds()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (auto *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

std::string random_frame(std::mt19937 &rng)
{
    static const char hex[] = "0123456789ABCDEFabcdef";
    std::uniform_int_distribution<int> kind(0, 9), byte(0, 255), len(0, 220);
    char w[16];
    switch (kind(rng)) {
    case 0: {  // junk, control bytes included
        std::string s;
        for (int i = len(rng); i > 0; i--)
            s += static_cast<char>(byte(rng));
        return s + "\x03";
    }
    case 1:
        return "\x02\x03";
    case 2: {
        std::string s = "\x02";
        for (int i = len(rng); i > 0; i--)
            s += hex[byte(rng) % 22];
        return s + "\x03";
    }
    default: {  // a valid event of one of the four classes
        static const unsigned classes[] = {0x0, 0x2, 0x4, 0x8};
        unsigned cls = classes[byte(rng) % 4];
        unsigned low = cls == 0 ? (1u << (byte(rng) % 8)) | (1u << (8 + byte(rng) % 9)) : byte(rng) % 64;
        std::snprintf(w, sizeof w, "%X%07X", cls, low);
        return std::string("\x02") + w + "\x03";
    }
    }
}

// What the command line asks for.
struct soak_options {
    double seconds = 180, reload_every = 3;
    int boards = 1;  // panels, one a board: 1 to 4
    std::string module = TAVU_DEFAULT_MODULE, config_path = TAVU_DEFAULT_CONFIG;
    bool memory_check = true;
};

// The status the options end the tool with; GO_ON when it goes on.
constexpr int GO_ON = -1;

// A number of seconds as given: a positive decimal, nothing after it.
bool positive(const char *text, double *out)
{
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno || !(v > 0) || v > 1e7)
        return false;
    *out = v;
    return true;
}

int parse_options(int argc, char **argv, soak_options *o)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--version") {
            std::puts("tavu-soak " TAVU_VERSION);
            return 0;
        }
        if (a == "--no-memory-check") {
            o->memory_check = false;  // a sanitizer's own bookkeeping grows by design
            continue;
        }
        if (a != "--seconds" && a != "--reload-every" && a != "--module" && a != "--boards") {
            std::fprintf(stderr,
                         "tavu-soak: unknown option %s\n"
                         "usage: tavu-soak [--seconds N] [--reload-every N] [--boards N] [--module PATH] "
                         "[--no-memory-check] [--version]\n"
                         "  --boards N  soak boards 1 to N at once (1 to 4; default 1), a pseudo-terminal each\n",
                         a.c_str());
            return 2;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "tavu-soak: %s needs a value\n", a.c_str());
            return 2;
        }
        const char *v = argv[++i];
        if (a == "--module") {
            o->module = v;
        } else if (a == "--boards") {
            if (std::strlen(v) != 1 || v[0] < '1' || v[0] > '0' + CONFIG_BOARDS) {
                std::fprintf(stderr, "tavu-soak: --boards wants a number of boards from 1 to %d, not \"%s\"\n",
                             CONFIG_BOARDS, v);
                return 2;
            }
            o->boards = v[0] - '0';
        } else if (!positive(v, a == "--seconds" ? &o->seconds : &o->reload_every)) {
            std::fprintf(stderr, "tavu-soak: %s wants a number of seconds above 0, not \"%s\"\n", a.c_str(), v);
            return 2;
        }
    }
    return GO_ON;
}

// A board's panel: its side of the pseudo-terminal, its writer and its
// reader, and what they counted.
struct soak_panel {
    int board = 1;
    int master = -1, slave = -1;
    std::string name;
    std::atomic<bool> stop{false};
    std::atomic<long> etx_sent{0}, replies{0}, bytes_sent{0};
    std::atomic<long> stopped_at_ms{0};
};

long now_ms()
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(clk::now().time_since_epoch()).count());
}

// The panel's writer: random frames at the line rate, the ETX bytes written
// counted. Each board has frames of its own. A line that takes nothing (a
// plugin that stopped reading it) holds the writer up only until the stop.
void write_frames(soak_panel *p)
{
    std::mt19937 rng(12345 + static_cast<unsigned>(p->board - 1));
    auto next = clk::now();
    while (!p->stop) {
        std::string f = random_frame(rng);
        size_t off = 0;
        while (off < f.size() && !p->stop) {
            pollfd out{p->master, POLLOUT, 0};
            if (poll(&out, 1, 200) <= 0)
                continue;
            ssize_t n = write(p->master, f.data() + off, f.size() - off);
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; i++)
                p->etx_sent += f[off + static_cast<size_t>(i)] == '\x03';
            off += static_cast<size_t>(n);
        }
        p->bytes_sent += static_cast<long>(off);
        next += std::chrono::microseconds(static_cast<long>(86.8 * static_cast<double>(f.size())));
        std::this_thread::sleep_until(next);
    }
}

// The panel's reader: counts the LED frames (one closes every reply). After
// the stop it reads on until every frame sent is answered: a busy machine
// only delays the last replies (the bound is for a plugin that stopped
// answering).
void count_replies(soak_panel *p)
{
    std::string tail;
    auto more = [&] { return !p->stop || p->replies < p->etx_sent; };
    auto count = [&](const char *bytes, size_t n) {
        tail.append(bytes, n);
        size_t at;
        while ((at = tail.find("\x02"
                               "20")) != std::string::npos &&
               tail.size() >= at + 12) {
            if (tail[at + 11] == '\x03')
                p->replies++;
            tail.erase(0, at + 1);
        }
        if (tail.size() > 64)
            tail.erase(0, tail.size() - 64);
        return more() ? 200 : -1;
    };
    // A quiet line ends the count only once the writer has stopped and
    // the plugin has stayed quiet past the bound.
    while (more()) {
        if (fd_drain::drain(p->master, 200, count) != fd_drain::end::quiet)
            break;
        if (p->stop && now_ms() - p->stopped_at_ms.load() > 20000)
            break;
    }
}

// What the flight loop saw of the process.
struct soak_figures {
    long cycles = 0, reloads = 0, rss_start = 0, rss_max = 0, rss_end = 0;
    int fds_start = 0, fds_end = 0;
    double settle = 0;
};

// The flight loop at 60 cycles a second for the run's time, a reload every
// few seconds, memory and descriptors read from the settled point on.
void fly(const soak_options &o, soak_figures *f)
{
    const auto begin = clk::now();
    auto next = begin, last = begin, last_reload = begin;
    // Memory and descriptors are read from here on: a quarter of the run,
    // and never later than a minute, so that every run has its baseline.
    f->settle = std::min(o.seconds / 4, 60.0);
    bool settled = false;
    while (true) {
        auto now = clk::now();
        double el = std::chrono::duration<double>(now - begin).count();
        if (el >= o.seconds)
            break;
        float dt = std::chrono::duration<float>(now - last).count();
        last = now;
        plugin_host::advance_aircraft(dt);
        xphost::run_cycle(dt);
        f->cycles++;
        if (std::chrono::duration<double>(now - last_reload).count() >= o.reload_every) {
            xphost::choose_menu_item("Re-register All");
            f->reloads++;
            last_reload = now;
        }
        if (!settled && el >= f->settle) {
            settled = true;
            f->rss_start = resident_kib();
            f->fds_start = open_fds();
        }
        if (settled)
            f->rss_max = std::max(f->rss_max, resident_kib());
        next += std::chrono::microseconds(1000000 / 60);
        std::this_thread::sleep_until(next);
    }
    f->rss_end = resident_kib();
    f->fds_end = open_fds();
}

// Lays out a temporary simulator folder whose configuration names each
// panel's port for its board, works in it, and sends the plugin's dots to a
// file there. Returns the real standard output for our own lines, or null.
std::FILE *lay_out(const soak_options &o, const std::vector<std::unique_ptr<soak_panel>> &panels)
{
    std::string config, reason;
    if (!regular_file::read(o.config_path, &config, &reason))
        config.clear();  // the plugin starts without one
    config += "\n[mode]\nlog = off\n";
    for (const auto &p : panels)
        config += (p->board == 1 ? std::string("[serial]") : "[serial" + std::to_string(p->board) + "]") +
                  "\nport = " + p->name + "\n";
    char tmpl[] = "/tmp/tavu-soak-XXXXXX";
    fs::path root = mkdtemp(tmpl);
    xphost::reset();
    xphost::keep_records(false);
    const std::string acf = plugin_host::lay_out_folder(root.string(), config);
    fs::current_path(root);
    xphost::set_aircraft("demo.acf", acf);
    plugin_host::add_aircraft(false);
    std::fflush(stdout);
    int out = dup(1);
    std::FILE *con = fdopen(out, "w");
    if (!std::freopen("Resources/plugins/stdout.txt", "w", stdout))
        return nullptr;
    return con;
}

}  // namespace

int main(int argc, char **argv)
{
    soak_options o;
    if (int r = parse_options(argc, argv, &o); r != GO_ON)
        return r;
    o.module = fs::absolute(o.module).string();

    std::vector<std::unique_ptr<soak_panel>> panels;
    for (int b = 1; b <= o.boards; b++) {
        panels.push_back(std::make_unique<soak_panel>());
        soak_panel &p = *panels.back();
        p.board = b;
        if (!raw_pty::open(&p.master, &p.slave, &p.name))
            return 2;
    }
    std::FILE *con = lay_out(o, panels);
    if (!con)
        return 2;

    plugin_host::module m;
    std::string error;
    if (!plugin_host::load(o.module, &m, &error)) {
        std::fprintf(con, "tavu-soak: %s\n", error.c_str());
        return 2;
    }
    char a[256], b[256], c[256];
    m.start(a, b, c);
    m.enable();
    m.message(0, 102, nullptr);

    std::vector<std::thread> threads;
    for (auto &p : panels) {
        threads.emplace_back(write_frames, p.get());
        threads.emplace_back(count_replies, p.get());
    }
    soak_figures f;
    fly(o, &f);
    for (auto &p : panels) {
        p->stopped_at_ms = now_ms();
        p->stop = true;
    }
    for (auto &t : threads)
        t.join();
    m.disable();
    m.stop();
    plugin_host::unload(&m);

    bool answered = true;
    long bytes_sent = 0;
    for (const auto &p : panels) {
        answered = answered && p->replies == p->etx_sent;
        bytes_sent += p->bytes_sent;
    }
    if (o.boards == 1) {
        const soak_panel &panel = *panels[0];
        std::fprintf(con,
                     "tavu-soak: %.0f s, %ld cycles, %ld reloads, %ld bytes sent\n"
                     "  frames (ETX) sent %ld, replies %ld\n",
                     o.seconds, f.cycles, f.reloads, panel.bytes_sent.load(), panel.etx_sent.load(),
                     panel.replies.load());
    } else {
        std::fprintf(con, "tavu-soak: %.0f s, %ld cycles, %ld reloads, %d boards, %ld bytes sent\n", o.seconds,
                     f.cycles, f.reloads, o.boards, bytes_sent);
        for (const auto &p : panels)
            std::fprintf(con, "  board %d (%s): %ld bytes sent, frames (ETX) sent %ld, replies %ld%s\n", p->board,
                         p->name.c_str(), p->bytes_sent.load(), p->etx_sent.load(), p->replies.load(),
                         p->replies == p->etx_sent ? "" : ": frames unanswered");
    }
    std::fprintf(con,
                 "  resident memory from %.0f s: %ld KiB, at the end %ld KiB (highest %ld KiB)\n"
                 "  open descriptors from %.0f s: %d, at the end %d\n",
                 f.settle, f.rss_start, f.rss_end, f.rss_max, f.settle, f.fds_start, f.fds_end);
    bool ok = answered && f.fds_end == f.fds_start && (!o.memory_check || f.rss_end - f.rss_start < 2048);
    std::fprintf(con, "tavu-soak: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
