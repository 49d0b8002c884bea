#include "support/logger.h"

#include "support/platform.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

// The switch lives in an atomic so that the reader thread may test it while a
// reload on the main thread rewrites the setting: a line sees either the old
// or the new state, never a torn text.
static std::atomic<int> log_on{0};
static std::mutex log_mutex;

void log_set_switch(const char *value)
{
    // Exactly "on" or "ON": "On", "yes" or an empty value mean off.
    int on = std::strcmp(value, "on") == 0 || std::strcmp(value, "ON") == 0;
    log_on.store(on, std::memory_order_relaxed);
}

int log_is_on()
{
    return log_on.load(std::memory_order_relaxed);
}

int log_write(const char *fmt, ...)
{
    char stamp[32];
    std::tm tm_now{};
    plat_localtime(std::time(nullptr), &tm_now);
    std::strftime(stamp, sizeof stamp, "%d.%m.%Y-%H:%M:%S ", &tm_now);

    if (!log_is_on())
        return 0;

    std::lock_guard<std::mutex> lock(log_mutex);
    // Only a regular file, opened without waiting: a FIFO or a device in the
    // log's place would hold up the simulator's main thread.
    std::FILE *f = plat_fopen_regular(LOG_FILE_PATH, 1);
    if (!f)
        return 0;
    std::fputs(stamp, f);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(f, fmt, ap);
    va_end(ap);
    std::fputc('\n', f);
    std::fclose(f);
    return 0;
}

int log_remove()
{
    return plat_remove_file(LOG_FILE_PATH);
}
