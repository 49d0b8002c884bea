#include "support/platform.h"

#include "support/xplm.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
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

namespace {

// The system's words for ERR into OUT, with either strerror_r the C library
// declares (the GNU one returns its text, the POSIX one fills the buffer).
[[maybe_unused]] const char *strerror_text(int r, const char *buf)
{
    return r == 0 ? buf : "unknown error";
}
[[maybe_unused]] const char *strerror_text(const char *r, const char *)
{
    return r;
}

void system_reason(int err, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    char buf[128] = "";
    std::snprintf(out, size, "%s", strerror_text(strerror_r(err, buf, sizeof buf), buf));
}

void say(char *out, size_t size, const char *text)
{
    if (out && size > 0)
        std::snprintf(out, size, "%s", text);
}

}  // namespace

std::FILE *plat_fopen_regular(const char *path, int append)
{
    return plat_fopen_regular_why(path, append, nullptr, 0, nullptr);
}

std::FILE *plat_fopen_regular_why(const char *path, int append, char *why, size_t size, int *missing)
{
    if (missing)
        *missing = 0;
    // O_NONBLOCK keeps the open of a FIFO from waiting for its other end (for
    // writing it then fails at once when nobody reads); the type is checked
    // on the opened descriptor, so nothing can swap the file in between.
    int flags = (append ? O_WRONLY | O_APPEND | O_CREAT : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd;
    do {
        fd = open(path, flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        // A FIFO nobody reads refuses a writer with "no such device": what
        // is wrong is that it is no file at all.
        // (Looked at through a descriptor that only names the file: opening
        // it so touches no device and waits for nothing.)
        struct stat st;
        const int named = err == EISDIR ? -1 : open(path, O_PATH | O_CLOEXEC);
        const bool odd = named >= 0 && fstat(named, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
        if (named >= 0)
            close(named);
        if (odd) {
            say(why, size, "not a regular file");
        } else {
            system_reason(err, why, size);
            if (missing)
                *missing = err == ENOENT;
        }
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
        close(fd);
        if (dir)
            system_reason(EISDIR, why, size);
        else
            say(why, size, "not a regular file");
        return nullptr;
    }
    // A regular file never waits anyway; stdio gets an ordinary descriptor.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE *f = fdopen(fd, append ? "a" : "r");
    if (!f) {
        system_reason(errno, why, size);
        close(fd);
    }
    return f;
}

size_t plat_fwrite_direct(std::FILE *f, const char *bytes, size_t n, char *why, size_t size)
{
    const int fd = fileno(f);
    size_t done = 0;
    while (done < n) {
        const ssize_t w = write(fd, bytes + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            system_reason(w < 0 ? errno : EIO, why, size);
            break;
        }
    }
    return done;
}

void plat_cond_init(plat_cond *c)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&c->cond, &attr);
    pthread_condattr_destroy(&attr);
}

void plat_lock_take(plat_lock *l)
{
    pthread_mutex_lock(&l->mutex);
}

void plat_lock_give(plat_lock *l)
{
    pthread_mutex_unlock(&l->mutex);
}

int plat_cond_wait(plat_cond *c, plat_lock *l, int timeout_ms)
{
    if (timeout_ms < 0) {
        pthread_cond_wait(&c->cond, &l->mutex);
        return 1;
    }
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += timeout_ms / 1000;
    until.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    return pthread_cond_timedwait(&c->cond, &l->mutex, &until) == ETIMEDOUT ? 0 : 1;
}

void plat_cond_signal(plat_cond *c)
{
    pthread_cond_signal(&c->cond);
}

void plat_cond_broadcast(plat_cond *c)
{
    pthread_cond_broadcast(&c->cond);
}

void plat_set_utf8_paths(int)
{
    // A POSIX name is bytes, with native paths or without.
}

int plat_path_valid(const char *)
{
    return 1;
}
