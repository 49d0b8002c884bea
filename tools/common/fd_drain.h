// Reading what a descriptor has until the line goes quiet: the panel's end
// of a pseudo-terminal or serial line, as the tests, tavu-panel, tavu-soak
// and the link fuzzer read the plugin's replies. POSIX only.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace fd_drain {

// How a drain ended.
enum class end {
    quiet,    // nothing came within the wait (or the wait was interrupted)
    stopped,  // the caller's function asked to stop
    closed,   // the other end hung up, or the read failed
};

// What the caller does with each chunk read: BYTES, N of them. Its answer is
// how long to wait for the next chunk, in milliseconds (0: take only what is
// there already), or a negative number to stop reading.
using chunk_fn = std::function<int(const char *bytes, size_t n)>;

// Reads FD chunk by chunk, at most CHUNK bytes at a time (1 reads byte by
// byte, so that nothing past what the caller wants is taken), and hands each
// chunk to ON_CHUNK. It waits up to WAIT_MS for the first chunk, and then
// for as long as ON_CHUNK answers.
end drain(int fd, int wait_ms, const chunk_fn &on_chunk, size_t chunk = 4096);

// The milliseconds left until UNTIL, 0 once it has passed: a wait for
// drain() that keeps to a deadline.
int ms_left(std::chrono::steady_clock::time_point until);

}  // namespace fd_drain
