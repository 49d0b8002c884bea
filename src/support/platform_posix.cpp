#include "support/platform.h"

#include "support/xplm.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// An older simulator may lack the feature functions: weak references are
// null there instead of keeping the module from loading.
#pragma weak XPLMHasFeature
#pragma weak XPLMIsFeatureEnabled
#pragma weak XPLMEnableFeature

plat_feature_functions plat_host_features()
{
    return {XPLMHasFeature, XPLMIsFeatureEnabled, XPLMEnableFeature};
}

int plat_remove_file(const char *path)
{
    // unlink needs write permission on the folder only, so a read-only file
    // goes as well.
    if (unlink(path) == 0 || errno == ENOENT)
        return 1;
    return 0;
}

void plat_localtime(std::time_t t, std::tm *out)
{
    localtime_r(&t, out);
}

namespace {

// A descriptor of the standard output held, -1 when none is.
std::atomic<int> held_stdout{-1};

}  // namespace

void plat_stdout_hold()
{
    if (held_stdout.load() >= 0)
        return;
    // A copy of descriptor 1, if it is open: the copy keeps to the standard
    // output the process had, whatever later takes descriptor 1 (a closed
    // standard output leaves 1 free for the next open, the port's or a file's).
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1)
        return;
    held_stdout.store(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

void plat_stdout_release()
{
    int fd = held_stdout.exchange(-1);
    if (fd >= 0)
        close(fd);
}

void plat_stdout_put_nowait(char c)
{
    const int fd = held_stdout.load(std::memory_order_relaxed);
    if (fd < 0)
        return;
    // Straight to the descriptor, past stdio: its lock may be held by another
    // thread that is itself blocked on a full pipe. A descriptor that polls
    // writable takes one byte without waiting (a pipe with room, a terminal
    // not stopped, a file); a pipe whose reader is gone polls as an error, so
    // the write cannot raise SIGPIPE.
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 0) != 1 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) || !(p.revents & POLLOUT))
        return;
    ssize_t n;
    do {
        n = write(fd, &c, 1);
    } while (n < 0 && errno == EINTR);
}

std::FILE *plat_fopen_regular(const char *path, int append)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting for its other end (for
    // writing it then fails at once when nobody reads); the type is checked
    // on the opened descriptor, so nothing can swap the file in between.
    int flags = (append ? O_WRONLY | O_APPEND | O_CREAT : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd;
    do {
        fd = open(path, flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    // A regular file never waits anyway; stdio gets an ordinary descriptor.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE *f = fdopen(fd, append ? "a" : "r");
    if (!f)
        close(fd);
    return f;
}

void plat_set_utf8_paths(int)
{
    // A POSIX name is bytes, with native paths or without.
}

int plat_path_valid(const char *)
{
    return 1;
}
