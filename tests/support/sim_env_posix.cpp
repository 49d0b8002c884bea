// The test environment on POSIX systems: mkdtemp, a real pseudo-terminal for
// the panel, stdout redirected with dup2.
#include "sim_env.h"

#include "../../tools/common/raw_pty.h"

#include "fd_drain.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace testenv {

// Puts the test environment on POSIX calls. A panel holds both ends of a pseudo-terminal: send
// writes to the master, wait_taken watches the slave's input queue empty, and read_reply and drain
// collect at the master what comes back. A folder or terminal that cannot be made aborts the
// process.
std::string make_temp_folder()
{
    char tmpl[] = "/tmp/tavu-test-XXXXXX";
    char *dir = mkdtemp(tmpl);
    if (!dir)
        std::abort();
    return dir;
}

pty_panel::pty_panel()
{
    if (!raw_pty::open(&master, &slave, &slave_path))
        std::abort();
}

pty_panel::~pty_panel()
{
    close_master();
    if (slave >= 0)
        close(slave);
}

void pty_panel::send(const std::string &bytes) const
{
    size_t off = 0;
    while (off < bytes.size()) {
        // A write may take only part of the bytes, so the loop goes on from off; an error drops
        // the rest silently.
        ssize_t n = write(master, bytes.data() + off, bytes.size() - off);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

std::string pty_panel::read_reply(int timeout_ms) const
{
    // Byte by byte: what follows the reply is left for the next read.
    std::string out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const int wait = fd_drain::ms_left(until);
    if (wait > 0)
        fd_drain::drain(
            master, wait,
            [&](const char *bytes, size_t n) {
                out.append(bytes, n);
                // Measured against the one deadline, so bytes trickling in cannot extend the total
                // wait.
                const int left = fd_drain::ms_left(until);
                return reply_complete(out) || left <= 0 ? -1 : left;
            },
            1);
    return out;
}

std::string pty_panel::drain(int timeout_ms) const
{
    std::string out;
    fd_drain::drain(master, timeout_ms, [&](const char *bytes, size_t n) {
        out.append(bytes, n);
        // Hands back the full timeout after each piece, unlike read_reply's shrinking remainder.
        return timeout_ms;
    });
    return out;
}

bool pty_panel::wait_taken(int timeout_ms) const
{
    // What the panel wrote waits in the slave's input queue until the
    // plugin reads it.
    return wait_for(
        [this] {
            int waiting = 0;
            // A failed query counts as not taken, so the wait then ends in false.
            return slave >= 0 && ioctl(slave, FIONREAD, &waiting) == 0 && waiting == 0;
        },
        timeout_ms);
}

void pty_panel::close_master()
{
    if (master >= 0)
        close(master);
    // Makes a second call harmless, such as the destructor's after a test has hung up itself.
    master = -1;
}

stdout_capture::stdout_capture()
{
    char tmpl[] = "/tmp/tavu-stdout-XXXXXX";
    int fd = mkstemp(tmpl);
    path = tmpl;
    // Sends earlier buffered text to the old stdout, keeping it out of the capture.
    std::fflush(stdout);
    saved = dup(1);
    dup2(fd, 1);
    close(fd);
}

stdout_capture::~stdout_capture()
{
    // Flushed while descriptor 1 is still the file, or captured text would reach the real stdout.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    unlink(path.c_str());
}

bool port_closed(intptr_t h)
{
    // F_GETFD fails on a descriptor that is not open; a number reused by a later open counts as
    // open.
    return h < 0 || fcntl(static_cast<int>(h), F_GETFD) == -1;
}

int threads_of_this_process()
{
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return -1;
    // Each thread has a numbered entry here, the caller's included; "." and ".." are skipped.
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

double process_cpu_seconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // Microseconds are summed before dividing: 1.7 s user and 0.6 s system give 1 + 1300000 / 1e6
    // = 2.3.
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace testenv
