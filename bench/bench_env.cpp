/*
 * Gives a measuring program its surroundings: a raw pseudo-terminal to play the panel on, a plugin
 * running in a fresh folder under /tmp, and helpers for samples and writes. A caller runs
 * open_panel first, since the slave's path goes into the configuration text handed to
 * start_plugin. If the terminal, folder or output file cannot be had, the process exits with
 * status 2.
 */
#include "bench_env.h"

#include "../tools/common/raw_pty.h"

#include "plugin_host.h"
#include "xphost.h"

#include "core/tavu.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace bench {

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

    // Flushed before descriptor 1 is redirected, or text still buffered would land in the dots
    // file; the dup keeps the real output reachable.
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
    // Adding 0.5 rounds to the nearest index: 200 values at 0.99 give 197.51, so index 197.
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

bool write_all(int fd, const void *bytes, size_t n)
{
    const auto *p = static_cast<const char *>(bytes);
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
