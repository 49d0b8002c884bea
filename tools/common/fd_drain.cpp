/*
 * Alternates poll() and read() on one descriptor, with the callback's answer to each chunk
 * becoming the next poll timeout.
 */
#include "fd_drain.h"

#include <poll.h>
#include <unistd.h>

namespace fd_drain {

end drain(int fd, int wait_ms, const chunk_fn &on_chunk, size_t chunk)
{
    char buf[4096];
    if (chunk == 0 || chunk > sizeof buf)
        chunk = sizeof buf;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0)
            return end::quiet;
        const ssize_t n = read(fd, buf, chunk);
        if (n <= 0)
            return end::closed;
        wait_ms = on_chunk(buf, static_cast<size_t>(n));
        if (wait_ms < 0)
            return end::stopped;
    }
}

int ms_left(std::chrono::steady_clock::time_point until)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    // Never negative, since drain() takes a negative answer from its callback as a request to
    // stop; a remainder under one millisecond already counts as 0.
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace fd_drain
