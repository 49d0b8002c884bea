// tavu-soak: the built module in the host with a panel on a pseudo-terminal
// for a given time: random valid and invalid frames at the line rate, the
// flight loop at 60 cycles a second, a reload every few seconds. It checks
// that every ETX is answered and that resident memory and open descriptors
// stay flat, and prints its figures.
#include "fd_drain.h"
#include "plugin_host.h"
#include "tavu_version.h"
#include "xphost.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <random>
#include <sstream>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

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

}  // namespace

int main(int argc, char **argv)
{
    double seconds = 180, reload_every = 3;
    std::string module = TAVU_DEFAULT_MODULE, config_path = TAVU_DEFAULT_CONFIG;
    bool memory_check = true;
    // A number of seconds as given: a positive decimal, nothing after it.
    auto positive = [](const char *text, double *out) {
        char *end = nullptr;
        errno = 0;
        const double v = std::strtod(text, &end);
        if (end == text || *end != '\0' || errno || !(v > 0) || v > 1e7)
            return false;
        *out = v;
        return true;
    };
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--version") {
            std::puts("tavu-soak " TAVU_VERSION);
            return 0;
        }
        if (a == "--no-memory-check") {
            memory_check = false;  // a sanitizer's own bookkeeping grows by design
            continue;
        }
        if (a != "--seconds" && a != "--reload-every" && a != "--module") {
            std::fprintf(stderr,
                         "tavu-soak: unknown option %s\n"
                         "usage: tavu-soak [--seconds N] [--reload-every N] [--module PATH] [--no-memory-check] "
                         "[--version]\n",
                         a.c_str());
            return 2;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "tavu-soak: %s needs a value\n", a.c_str());
            return 2;
        }
        const char *v = argv[++i];
        if (a == "--module") {
            module = v;
        } else if (!positive(v, a == "--seconds" ? &seconds : &reload_every)) {
            std::fprintf(stderr, "tavu-soak: %s wants a number of seconds above 0, not \"%s\"\n", a.c_str(), v);
            return 2;
        }
    }
    module = fs::absolute(module).string();
    std::ifstream cin_(config_path);
    std::stringstream ss;
    ss << cin_.rdbuf();

    int master, slave;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return 2;
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);

    char tmpl[] = "/tmp/tavu-soak-XXXXXX";
    fs::path root = mkdtemp(tmpl);
    xphost::reset();
    xphost::keep_records(false);
    const std::string acf =
        plugin_host::lay_out_folder(root.string(), ss.str() + "\n[mode]\nlog = off\n[serial]\nport = " + name + "\n");
    fs::current_path(root);
    xphost::set_aircraft("demo.acf", acf);
    plugin_host::add_aircraft(false);
    std::fflush(stdout);
    int out = dup(1);
    std::FILE *con = fdopen(out, "w");
    if (!std::freopen("Resources/plugins/stdout.txt", "w", stdout))
        return 2;

    plugin_host::module m;
    std::string error;
    if (!plugin_host::load(module, &m, &error)) {
        std::fprintf(con, "tavu-soak: %s\n", error.c_str());
        return 2;
    }
    char a[256], b[256], c[256];
    m.start(a, b, c);
    m.enable();
    m.message(0, 102, nullptr);

    // The panel: writes at the line rate, counts the ETX bytes it sent and
    // the LED frames (one closes every reply) it got back.
    std::atomic<bool> stop{false};
    std::atomic<long> etx_sent{0}, replies{0}, bytes_sent{0};
    std::thread writer([&] {
        std::mt19937 rng(12345);
        auto next = clk::now();
        while (!stop) {
            std::string f = random_frame(rng);
            for (char ch : f)
                etx_sent += ch == '\x03';
            size_t off = 0;
            while (off < f.size()) {
                ssize_t n = write(master, f.data() + off, f.size() - off);
                if (n <= 0)
                    break;
                off += static_cast<size_t>(n);
            }
            bytes_sent += static_cast<long>(f.size());
            next += std::chrono::microseconds(static_cast<long>(86.8 * static_cast<double>(f.size())));
            std::this_thread::sleep_until(next);
        }
    });
    // After the stop it reads on until every frame sent is answered: a busy
    // machine only delays the last replies (the bound is for a plugin that
    // stopped answering).
    std::atomic<long> stopped_at_ms{0};
    std::thread reader([&] {
        std::string tail;
        auto more = [&] { return !stop || replies < etx_sent; };
        auto count = [&](const char *bytes, size_t n) {
            tail.append(bytes, n);
            size_t at;
            while ((at = tail.find("\x02"
                                   "20")) != std::string::npos &&
                   tail.size() >= at + 12) {
                if (tail[at + 11] == '\x03')
                    replies++;
                tail.erase(0, at + 1);
            }
            if (tail.size() > 64)
                tail.erase(0, tail.size() - 64);
            return more() ? 200 : -1;
        };
        // A quiet line ends the count only once the writer has stopped and
        // the plugin has stayed quiet past the bound.
        while (more()) {
            if (fd_drain::drain(master, 200, count) != fd_drain::end::quiet)
                break;
            const long now_ms = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(clk::now().time_since_epoch()).count());
            if (stop && now_ms - stopped_at_ms.load() > 20000)
                break;
        }
    });

    const auto begin = clk::now();
    auto next = begin, last = begin, last_reload = begin;
    long cycles = 0, reloads = 0, rss_start = 0, rss_max = 0;
    int fds_start = 0;
    // Memory and descriptors are read from here on: a quarter of the run,
    // and never later than a minute, so that every run has its baseline.
    const double settle = std::min(seconds / 4, 60.0);
    bool settled = false;
    while (true) {
        auto now = clk::now();
        double el = std::chrono::duration<double>(now - begin).count();
        if (el >= seconds)
            break;
        float dt = std::chrono::duration<float>(now - last).count();
        last = now;
        plugin_host::advance_aircraft(dt);
        xphost::run_cycle(dt);
        cycles++;
        if (std::chrono::duration<double>(now - last_reload).count() >= reload_every) {
            xphost::choose_menu_item("Re-register All");
            reloads++;
            last_reload = now;
        }
        if (!settled && el >= settle) {
            settled = true;
            rss_start = resident_kib();
            fds_start = open_fds();
        }
        if (settled)
            rss_max = std::max(rss_max, resident_kib());
        next += std::chrono::microseconds(1000000 / 60);
        std::this_thread::sleep_until(next);
    }
    const long rss_end = resident_kib();
    const int fds_end = open_fds();
    stopped_at_ms =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clk::now().time_since_epoch()).count());
    stop = true;
    writer.join();
    reader.join();
    m.disable();
    m.stop();
    plugin_host::unload(&m);

    std::fprintf(con,
                 "tavu-soak: %.0f s, %ld cycles, %ld reloads, %ld bytes sent\n"
                 "  frames (ETX) sent %ld, replies %ld\n"
                 "  resident memory from %.0f s: %ld KiB, at the end %ld KiB (highest %ld KiB)\n"
                 "  open descriptors from %.0f s: %d, at the end %d\n",
                 seconds, cycles, reloads, bytes_sent.load(), etx_sent.load(), replies.load(), settle, rss_start,
                 rss_end, rss_max, settle, fds_start, fds_end);
    bool ok = replies == etx_sent && fds_end == fds_start && (!memory_check || rss_end - rss_start < 2048);
    std::fprintf(con, "tavu-soak: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
