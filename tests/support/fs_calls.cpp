/*
 * Counts the file calls that one chosen thread makes, by defining the C library's own function
 * names so that calls bind here first. Each wrapper notes the call and then forwards it unchanged
 * to the next definition of that name. Counting starts for the calling thread with
 * fs_calls_count_this_thread, and fs_calls_stop ends it and returns the total.
 */
#include "fs_calls.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/types.h>

namespace {

std::atomic<bool> counting{false};
// Not atomic: it is written before counting is set and read only once counting is seen as true.
pthread_t counted_thread;
std::atomic<int> calls{0};

void note()
{
    if (counting.load() && pthread_equal(pthread_self(), counted_thread))
        calls.fetch_add(1);
}

// RTLD_NEXT searches the objects after this one; an ordinary lookup could find the wrapper itself
// and recurse without end. Each wrapper keeps the result in a static, so the lookup is done once.
template <typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Written as numbers because <fcntl.h> is not included. Only O_TMPFILE's own bit is tested, as the
// full flag also contains O_DIRECTORY, which takes no mode.
constexpr int WITH_MODE = 0100 | 020000000;  // O_CREAT, O_TMPFILE: a mode argument follows

}  // namespace

// The wrappers. <fcntl.h> and <unistd.h> stay out of this file: their
// declarations may be inline wrappers of their own.
extern "C" {
int open(const char *path, int flags, ...)
{
    // Noted before the call is forwarded, so a call that fails counts too.
    note();
    unsigned mode = 0;
    // The mode may be read only when the caller passed one. Flags 0101 contain 0100, so it is
    // read; flags 0 leave it at 0.
    if (flags & WITH_MODE) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, unsigned);
        va_end(ap);
    }
    static auto f = real<int (*)(const char *, int, ...)>("open");
    return f(path, flags, mode);
}
int open64(const char *path, int flags, ...)
{
    note();
    unsigned mode = 0;
    if (flags & WITH_MODE) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, unsigned);
        va_end(ap);
    }
    static auto f = real<int (*)(const char *, int, ...)>("open64");
    return f(path, flags, mode);
}
int openat(int dir, const char *path, int flags, ...)
{
    note();
    unsigned mode = 0;
    if (flags & WITH_MODE) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, unsigned);
        va_end(ap);
    }
    static auto f = real<int (*)(int, const char *, int, ...)>("openat");
    return f(dir, path, flags, mode);
}
FILE *fopen(const char *path, const char *mode)
{
    note();
    static auto f = real<FILE *(*)(const char *, const char *)>("fopen");
    return f(path, mode);
}
FILE *fopen64(const char *path, const char *mode)
{
    note();
    static auto f = real<FILE *(*)(const char *, const char *)>("fopen64");
    return f(path, mode);
}
FILE *fdopen(int fd, const char *mode)
{
    note();
    static auto f = real<FILE *(*)(int, const char *)>("fdopen");
    return f(fd, mode);
}
int unlink(const char *path) noexcept
{
    note();
    static auto f = real<int (*)(const char *)>("unlink");
    return f(path);
}
int remove(const char *path) noexcept
{
    note();
    static auto f = real<int (*)(const char *)>("remove");
    return f(path);
}
ssize_t write(int fd, const void *buf, size_t n)
{
    note();
    static auto f = real<ssize_t (*)(int, const void *, size_t)>("write");
    return f(fd, buf, n);
}
int close(int fd)
{
    note();
    static auto f = real<int (*)(int)>("close");
    return f(fd);
}
}

void fs_calls_count_this_thread()
{
    counted_thread = pthread_self();
    // The count is cleared before counting is switched on, so each session starts from zero.
    calls.store(0);
    counting.store(true);
}

int fs_calls_stop()
{
    // Calls made after this leave the total alone, and it stays readable until the next start.
    counting.store(false);
    return calls.load();
}
