/*
 * Times request-and-reply exchanges over a pseudo-terminal and sets up the plugin that answers
 * them. round_trip writes on the panel's end and gathers bytes until led_frame_end recognises the
 * closing frame; the far end is served by the plugin or by ideal_responder, which composes from
 * the same live board, so their times compare. The configuration text carries the port's path, so
 * open_panel runs before start_plugin. start_plugin changes the working folder and descriptor 1
 * for the whole process, and stop_plugin restores neither.
 */
#include "bench_env.h"

#include "../tools/common/raw_pty.h"

#include "plugin_host.h"
#include "xphost.h"

#include "core/plugin.h"
#include "core/reply_source.h"
#include "core/tavu.h"
#include "panel/display.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace bench {

namespace {

// A reply is whole at its LED frame, the last of it.
bool led_frame_end(const std::string &s)
{
    // The size test comes first: with fewer than 12 bytes the subtractions would wrap round and
    // index outside the string.
    return s.size() >= 12 && s.back() == '\x03' && s[s.size() - 12] == '\x02' && s[s.size() - 11] == '2' &&
           s[s.size() - 10] == '0';
}

}  // namespace

double round_trip(int master, std::string *reply)
{
    // The literal is split because a hex escape takes every hex digit after it, so "\x0200000808"
    // would be one escape. The frame is 1 + 8 + 1 = 10 bytes, without the terminating zero.
    static const char frame[] = "\x02"
                                "00000808\x03";
    std::string own;
    if (!reply)
        reply = &own;
    reply->clear();
    auto t0 = clk::now();
    if (!write_all(master, frame, 10))
        return -1;
    while (!led_frame_end(*reply)) {
        pollfd p{master, POLLIN, 0};
        // The two seconds bound each wait for more bytes, not the whole reply.
        if (poll(&p, 1, 2000) <= 0)
            return -1;
        char buf[256];
        ssize_t got = read(master, buf, sizeof buf);
        if (got <= 0)
            return -1;
        reply->append(buf, static_cast<size_t>(got));
    }
    return us(t0, clk::now());
}

void ideal_responder(const std::string &path, std::vector<double> *compose, const std::atomic<bool> &stop)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        std::fprintf(stderr, "bench: cannot open %s\n", path.c_str());
        std::exit(2);
    }
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 1)
            continue;
        unsigned char in[512];
        const ssize_t got = read(fd, in, sizeof in);
        if (got <= 0)
            continue;
        char reply[REPLY_CAPACITY * 4];
        int n = 0;
        for (ssize_t i = 0; i < got; i++) {
            // Only the end byte counts, so a frame split over two reads is still answered once.
            // The room test leaves a full REPLY_CAPACITY for each composition.
            if (in[i] != 0x03 || n + REPLY_CAPACITY > static_cast<int>(sizeof reply))
                continue;
            const auto t0 = clk::now();
            n += reply_compose(tavu_live_board(), reply + n, REPLY_CAPACITY);
            if (compose)
                compose->push_back(us(t0, clk::now()));
        }
        if (n > 0)
            write_all(fd, reply, static_cast<size_t>(n));
    }
    close(fd);
}

int open_panel(std::string *path)
{
    int master = -1, slave = -1;
    if (!raw_pty::open(&master, &slave, path)) {
        std::perror("openpty");
        std::exit(2);
    }
    raw_pty::make_raw(master);
    return master;
}

std::FILE *start_plugin(const std::string &config_text, const std::string &dots_path)
{
    char tmpl[] = "/tmp/tavu-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    fs::current_path(tmpl);
    xphost::reset();
    plugin_host::lay_out_folder(".", config_text);
    plugin_host::add_aircraft(false);
    xphost::keep_records(false);

    // Text still buffered must leave before descriptor 1 is redirected, or it would end up in the
    // dots file.
    std::fflush(stdout);
    std::FILE *con = fdopen(dup(1), "w");
    int dots = open(dots_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!con || dots < 0) {
        std::perror("stdout");
        std::exit(2);
    }
    dup2(dots, 1);
    close(dots);
    setvbuf(con, nullptr, _IOLBF, 0);

    char a[256], b[256], c[256];
    XPluginStart(a, b, c);
    XPluginEnable();
    return con;
}

void stop_plugin()
{
    XPluginDisable();
    XPluginStop();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Adding 0.5 before the cast rounds to the nearest index: for 10 values and p = 0.99, 8.91 +
    // 0.5 gives index 9, the largest.
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

bool write_all(int fd, const void *bytes, size_t n)
{
    const auto *p = static_cast<const char *>(bytes);
    // write may take only part of the bytes, so the loop goes on from where it stopped.
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace bench
