#include "support/platform.h"

#include "support/xplm.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <sys/socket.h>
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

// How plat_stdout_put_nowait writes the standard output held.
enum stdout_way {
    STDOUT_WRITE = 0,  // a write that never waits: a descriptor of its own in
                       // non-blocking mode, or a regular file
    STDOUT_SEND,       // a socket: each send non-blocking and without SIGPIPE
    STDOUT_POLL,       // a shared descriptor that may block: written only
                       // when a poll finds room
};

// A descriptor of the standard output held, -1 when none is, and how it is
// written. Both set by plat_stdout_hold before the reader starts.
std::atomic<int> held_stdout{-1};
std::atomic<int> held_way{STDOUT_WRITE};

// The system calls of plat_stdout_put_nowait; any thread adds.
std::atomic<uint64_t> stdout_calls{0};

// A descriptor of the standard output of its own, non-blocking, when the
// system can open one (-1 otherwise): a descriptor copied with dup shares its
// mode with the standard output, which must stay as its owner left it. It
// must lead to the same pipe, terminal or device as ST.
int open_nonblocking_copy(const struct stat &st)
{
    int fd;
    do {
        fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat own;
    if (fstat(fd, &own) != 0 || own.st_dev != st.st_dev || own.st_ino != st.st_ino || own.st_rdev != st.st_rdev ||
        fd <= STDERR_FILENO) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void plat_stdout_hold()
{
    if (held_stdout.load() >= 0)
        return;
    // A descriptor of descriptor 1's file, if it is open: it keeps to the
    // standard output the process had, whatever later takes descriptor 1 (a
    // closed standard output leaves 1 free for the next open, the port's or
    // a file's).
    struct stat st;
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1 || fstat(STDOUT_FILENO, &st) != 0)
        return;
    // A regular file takes a byte without waiting: a copy of the descriptor
    // keeps its offset and append mode. A pipe, a terminal or a device gets
    // a non-blocking descriptor of its own; a socket is sent to without
    // waiting. Only where neither works does each dot poll first.
    int way = STDOUT_WRITE;
    int fd = -1;
    if (S_ISSOCK(st.st_mode)) {
        way = STDOUT_SEND;
    } else if (!S_ISREG(st.st_mode)) {
        fd = open_nonblocking_copy(st);
        if (fd < 0)
            way = STDOUT_POLL;
    }
    if (fd < 0)
        fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    held_way.store(way);
    held_stdout.store(fd);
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
    // thread that is itself blocked on a full pipe. A full output (EAGAIN)
    // or one whose reader is gone (EPIPE; the thread has SIGPIPE blocked,
    // plat_block_broken_pipe) drops the dot.
    const int way = held_way.load(std::memory_order_relaxed);
    ssize_t n;
    if (way == STDOUT_SEND) {
        do {
            stdout_calls.fetch_add(1, std::memory_order_relaxed);
            n = send(fd, &c, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return;
    }
    if (way == STDOUT_POLL) {
        // A descriptor that polls writable takes one byte without waiting (a
        // pipe with room, a terminal not stopped); a pipe whose reader is
        // gone polls as an error.
        pollfd p{fd, POLLOUT, 0};
        stdout_calls.fetch_add(1, std::memory_order_relaxed);
        if (poll(&p, 1, 0) != 1 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) || !(p.revents & POLLOUT))
            return;
    }
    do {
        stdout_calls.fetch_add(1, std::memory_order_relaxed);
        n = write(fd, &c, 1);
    } while (n < 0 && errno == EINTR);
}

uint64_t plat_stdout_calls()
{
    return stdout_calls.load(std::memory_order_relaxed);
}

void plat_block_broken_pipe()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    // On Linux sigprocmask sets the calling thread's mask, as
    // pthread_sigmask does, and it binds to a version every glibc the module
    // supports has.
    sigprocmask(SIG_BLOCK, &set, nullptr);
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
