// A module linked as the released Linux module is (static C++ runtime, the
// glibc compatibility definitions), whose functions exercise each of those
// definitions from inside the module: an exception through the unwinder,
// threads, call_once, a reader-writer lock, thread-local keys, fstat and
// arc4random.
#include <fcntl.h>
#include <stdexcept>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#define PROBE extern "C" __attribute__((visibility("default")))

namespace {
int thrower(int n)
{
    if (n > 2)
        throw std::runtime_error("probe " + std::to_string(n));
    return n;
}
}  // namespace

// 1 when a thrown exception is caught with its message.
PROBE int probe_exception()
{
    try {
        thrower(3);
    } catch (const std::runtime_error &e) {
        return std::string(e.what()) == "probe 3" ? 1 : 0;
    }
    return 0;
}

// The sum that four threads add under a reader-writer lock, each once
// through call_once and with a thread-local counter.
PROBE int probe_threads()
{
    static std::shared_mutex lock;
    static std::once_flag once;
    static int total = 0;
    static int once_runs = 0;
    total = 0;
    std::thread t[4];
    for (int i = 0; i < 4; i++) {
        t[i] = std::thread([i] {
            thread_local int mine = 0;
            mine += i + 1;
            std::call_once(once, [] { once_runs++; });
            std::unique_lock<std::shared_mutex> w(lock);
            total += mine;
        });
    }
    for (auto &x : t)
        x.join();
    std::shared_lock<std::shared_mutex> r(lock);
    return once_runs == 1 ? total : -1;
}

// The size of the open file, through fstat.
PROBE long probe_fstat(const char *path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    struct stat st;
    long size = fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) : -2;
    close(fd);
    return size;
}

// arc4random's value, twice.
PROBE void probe_random(uint32_t *a, uint32_t *b)
{
    *a = arc4random();
    *b = arc4random();
}
