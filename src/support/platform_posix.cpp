#include "support/platform.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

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

void plat_stdout_put_nowait(char c)
{
    // Straight to the descriptor, past stdio: its lock may be held by another
    // thread that is itself blocked on a full pipe. A descriptor that polls
    // writable takes one byte without waiting (a pipe with room, a terminal
    // not stopped, a file); a pipe whose reader is gone polls as an error, so
    // the write cannot raise SIGPIPE.
    pollfd p{STDOUT_FILENO, POLLOUT, 0};
    if (poll(&p, 1, 0) != 1 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) || !(p.revents & POLLOUT))
        return;
    ssize_t n;
    do {
        n = write(STDOUT_FILENO, &c, 1);
    } while (n < 0 && errno == EINTR);
}
