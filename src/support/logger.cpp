#include "support/logger.h"

#include "support/platform.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <thread>

namespace {

// The switch lives in an atomic so that the reader thread may test it while a
// reload on the main thread rewrites the setting: a line sees either the old
// or the new state, never a torn text.
std::atomic<int> log_on{0};

// Held from the open to the close of the file, by a direct write and by the
// writer's batch alike: lines of two threads never interleave.
std::mutex file_mutex;

// The queue: a ring of bytes holding one record per line, a header and then
// the message's text (no line end). Positions only grow; a position's place
// in the ring is its remainder. A record never wraps: one that does not fit
// before the ring's end starts again at its beginning, and the bytes skipped
// carry a header that says so (or are fewer than a header).
struct record_head {
    uint32_t len;   // the text's length, or SKIP
    uint32_t size;  // the whole record's bytes, header included
    int64_t when;   // the call's time_t
};
constexpr uint32_t SKIP = 0xFFFFFFFFu;
constexpr uint64_t HEAD = sizeof(record_head);
constexpr uint64_t RING = LOG_QUEUE_BYTES;
constexpr size_t LINE_ON_STACK = 1024;  // longer lines are formatted into the ring itself
constexpr size_t LINE_MAX_QUEUED = RING / 4;
// The writer looks at the queue this often; a line is in the file within
// about this time of its call.
constexpr auto WRITER_PERIOD = std::chrono::milliseconds(50);

static_assert(HEAD == 16, "a record's header takes 16 bytes");
static_assert(RING % 8 == 0, "records are aligned to 8 bytes");

alignas(8) unsigned char ring[RING];

// All below guarded by queue_mutex. The producers write at head, the writer
// reads from tail up to the head it saw; a producer never writes into that
// span, since tail moves only once the writer is done with it.
std::mutex queue_mutex;
std::condition_variable queue_filled;   // the writer waits on it
std::condition_variable queue_written;  // log_flush waits on it
uint64_t head;
uint64_t tail;
bool writer_running;  // lines go to the queue
bool writer_waiting;  // the writer sleeps on queue_filled
bool stopping;
bool held;
uint32_t dropped_untold;  // dropped since the last notice
std::thread *writer;

std::atomic<uint32_t> dropped_total{0};

uint64_t record_size(size_t len)
{
    return (HEAD + len + 7) & ~uint64_t{7};
}

// The bytes a record of SPACE text bytes needs at head, the skip to the
// ring's start included; 0 when the queue cannot take it now.
uint64_t room_for(size_t space)
{
    const uint64_t need = record_size(space);
    const uint64_t to_end = RING - head % RING;
    const uint64_t skip = to_end < need ? to_end : 0;
    if (head + skip + need - tail > RING)
        return 0;
    return skip + need;
}

// Queue mutex held, room_for(SPACE) checked: places the header of a record
// of LEN text bytes in SPACE bytes (LEN or more) and returns where its text
// goes.
char *place(size_t len, size_t space, int64_t when)
{
    const uint64_t size = record_size(space);
    const uint64_t to_end = RING - head % RING;
    if (to_end < size) {
        if (to_end >= HEAD) {
            record_head skip{SKIP, static_cast<uint32_t>(to_end), 0};
            std::memcpy(ring + head % RING, &skip, HEAD);
        }
        head += to_end;
    }
    record_head h{static_cast<uint32_t>(len), static_cast<uint32_t>(size), when};
    std::memcpy(ring + head % RING, &h, HEAD);
    char *text = reinterpret_cast<char *>(ring + head % RING + HEAD);
    head += size;
    return text;
}

// Queue mutex held: the notice of dropped lines goes first when there is room
// for it and for the line of SPACE bytes that follows. Returns false when
// the line must be dropped.
bool make_room(size_t space, int64_t when)
{
    if (dropped_untold) {
        char notice[64];
        const int n = std::snprintf(notice, sizeof notice, "%u log lines dropped", dropped_untold);
        const size_t nlen = static_cast<size_t>(n);
        if (room_for(nlen) == 0)
            return false;
        const uint64_t before = head;
        std::memcpy(place(nlen, nlen, when), notice, nlen);
        if (room_for(space) == 0) {
            head = before;  // no room for both: the notice waits for the next line
            return false;
        }
        dropped_untold = 0;
        return true;
    }
    return room_for(space) != 0;
}

void count_drop()
{
    dropped_untold++;
    dropped_total.fetch_add(1, std::memory_order_relaxed);
}

// The timestamp "%d.%m.%Y-%H:%M:%S " of WHEN, in local time.
void format_stamp(std::time_t when, char *stamp, size_t size)
{
    std::tm tm_now{};
    plat_localtime(when, &tm_now);
    std::strftime(stamp, size, "%d.%m.%Y-%H:%M:%S ", &tm_now);
}

// Writes one line to the file itself, as it always was outside the writer's
// span: one open, one append, one close.
void write_direct(std::time_t when, const char *fmt, va_list ap)
{
    char stamp[32];
    format_stamp(when, stamp, sizeof stamp);
    std::lock_guard<std::mutex> lock(file_mutex);
    // Only a regular file, opened without waiting: a FIFO or a device in the
    // log's place would hold up the caller.
    std::FILE *f = plat_fopen_regular(LOG_FILE_PATH, 1);
    if (!f)
        return;
    std::fputs(stamp, f);
    std::vfprintf(f, fmt, ap);
    std::fputc('\n', f);
    std::fclose(f);
}

void write_direct_text(std::time_t when, const char *fmt, ...) TAVU_PRINTF(2, 3);
void write_direct_text(std::time_t when, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    write_direct(when, fmt, ap);
    va_end(ap);
}

// Writer thread: appends the records in [FROM, TO) to the file, in one open.
void write_batch(uint64_t from, uint64_t to)
{
    std::lock_guard<std::mutex> lock(file_mutex);
    std::FILE *f = plat_fopen_regular(LOG_FILE_PATH, 1);  // none: the lines are lost, as a direct write's
    int64_t stamped = -1;
    char stamp[32] = {};
    for (uint64_t pos = from; pos < to;) {
        const uint64_t to_end = RING - pos % RING;
        if (to_end < HEAD) {
            pos += to_end;
            continue;
        }
        record_head h;
        std::memcpy(&h, ring + pos % RING, HEAD);
        if (h.len == SKIP) {
            pos += h.size;
            continue;
        }
        if (f) {
            if (h.when != stamped) {
                format_stamp(static_cast<std::time_t>(h.when), stamp, sizeof stamp);
                stamped = h.when;
            }
            std::fputs(stamp, f);
            std::fwrite(ring + pos % RING + HEAD, 1, h.len, f);
            std::fputc('\n', f);
        }
        pos += h.size;
    }
    if (f)
        std::fclose(f);
}

void writer_main()
{
    std::unique_lock<std::mutex> lock(queue_mutex);
    for (;;) {
        // A held writer still empties the queue at the stop.
        while (!stopping && (head == tail || held)) {
            writer_waiting = true;
            // The system clock's deadline (pthread_cond_timedwait): the
            // steady clock's wait needs a newer C library than the module
            // may meet, and a clock step only shortens or stretches one nap.
            queue_filled.wait_until(lock, std::chrono::system_clock::now() + WRITER_PERIOD);
            writer_waiting = false;
        }
        if (head == tail) {
            // Stopping with nothing left: later lines are written directly.
            writer_running = false;
            return;
        }
        const uint64_t from = tail, to = head;
        lock.unlock();
        write_batch(from, to);
        lock.lock();
        tail = to;
        queue_written.notify_all();
    }
}

}  // namespace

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
    if (!log_is_on())
        return 0;
    const std::time_t now = std::time(nullptr);

    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);
    char line[LINE_ON_STACK];
    const int n = std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);

    std::unique_lock<std::mutex> lock(queue_mutex);
    if (!writer_running) {
        lock.unlock();
        write_direct(now, fmt, again);
        va_end(again);
        return 0;
    }
    if (n < 0) {
        va_end(again);
        return 0;  // a format the runtime cannot print: nothing, as a direct write gives
    }
    size_t len = static_cast<size_t>(n);
    if (len > LINE_MAX_QUEUED)
        len = LINE_MAX_QUEUED;  // a quarter of the queue: cut; no message comes near
    const bool on_stack = len < sizeof line;
    const size_t space = on_stack ? len : len + 1;  // vsnprintf's terminator
    if (!make_room(space, now)) {
        count_drop();
        va_end(again);
        return 0;
    }
    char *text = place(len, space, now);
    if (on_stack)
        std::memcpy(text, line, len);
    else
        std::vsnprintf(text, len + 1, fmt, again);  // too long for the stack: formatted into its record
    va_end(again);
    // The writer comes by on its own within WRITER_PERIOD: waking it costs
    // the caller a system call and often more than ten microseconds. Only a
    // queue half full (a burst of lines) has it woken at once.
    const bool wake = writer_waiting && head - tail > RING / 2;
    lock.unlock();
    if (wake)
        queue_filled.notify_one();
    return 0;
}

int log_remove()
{
    return plat_remove_file(LOG_FILE_PATH);
}

void log_start()
{
    std::lock_guard<std::mutex> lock(queue_mutex);
    if (writer)
        return;
    head = tail = 0;
    stopping = false;
    try {
        writer = new std::thread(writer_main);
    } catch (const std::exception &) {
        writer = nullptr;  // no thread: every line is written directly
        return;
    }
    writer_running = true;
}

void log_stop()
{
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        if (!writer)
            return;
        stopping = true;
        queue_filled.notify_one();
    }
    writer->join();
    delete writer;
    uint32_t untold;
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        writer = nullptr;
        writer_running = false;
        untold = dropped_untold;
        dropped_untold = 0;
    }
    if (untold && log_is_on())
        write_direct_text(std::time(nullptr), "%u log lines dropped", untold);
}

void log_flush()
{
    std::unique_lock<std::mutex> lock(queue_mutex);
    const uint64_t target = head;
    if (writer_running && tail < target)
        queue_filled.notify_one();
    while (writer_running && tail < target)
        queue_written.wait(lock);
}

uint32_t log_dropped()
{
    return dropped_total.load(std::memory_order_relaxed);
}

void log_hold_writer(int hold)
{
    std::lock_guard<std::mutex> lock(queue_mutex);
    held = hold != 0;
    if (!held)
        queue_filled.notify_one();
}
