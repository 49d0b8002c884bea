#include "support/logger.h"

#include "support/platform.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>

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
// Set in len for the notice of dropped lines: one the file refuses is not
// itself a lost line, and its count goes on to the next notice.
constexpr uint32_t NOTICE = 0x80000000u;
// Set in len for a line the writer formats (len's other bits are then the
// body's bytes): the caller queues the format and its arguments' values, and
// the writer prints them with the same conversions, byte for byte what the
// caller's own printing would have given. A format this cannot carry (a
// conversion it does not know, '*' or '$', over DEFER_ARGS arguments, longer
// strings) is printed by the caller, as before.
constexpr uint32_t DEFERRED = 0x40000000u;
constexpr int DEFER_ARGS = 8;
constexpr size_t DEFER_FORMAT_MAX = 256;    // the format's bytes
constexpr size_t DEFER_STRINGS_MAX = 256;   // the bytes of its strings
constexpr size_t DEFER_DIRECTIVE_MAX = 16;  // one conversion, '%' to its letter
constexpr size_t DEFER_LINE_MAX = 4096;     // what such a line can print to, at most

// What one conversion takes from the arguments.
enum arg_class : uint8_t {
    ARG_NONE,      // "%%"
    ARG_SIGNED,    // d i
    ARG_UNSIGNED,  // u x X o
    ARG_CHAR,      // c
    ARG_DOUBLE,    // f F e E g G a A
    ARG_STRING,    // s
    ARG_POINTER,   // p
    ARG_BAD,       // anything else: the caller prints the line
};

// The length modifier of a conversion.
enum arg_length : uint8_t { LEN_NONE, LEN_HH, LEN_H, LEN_L, LEN_LL, LEN_Z, LEN_J, LEN_T };

struct conversion {
    arg_class cls;
    arg_length len;
    size_t directive_len;  // bytes from '%' to the conversion's letter, both included
};

// The conversion at P (at a '%'). Flags, a width and a precision of at most
// two digits each, a length modifier and the letter.
conversion read_conversion(const char *p)
{
    conversion c{ARG_BAD, LEN_NONE, 0};
    const char *q = p + 1;
    if (*q == '%') {
        c.cls = ARG_NONE;
        c.directive_len = 2;
        return c;
    }
    while (*q == '-' || *q == '+' || *q == ' ' || *q == '#' || *q == '0')
        q++;
    for (int d = 0; *q >= '0' && *q <= '9'; q++)
        if (++d > 2)
            return c;
    if (*q == '.') {
        q++;
        for (int d = 0; *q >= '0' && *q <= '9'; q++)
            if (++d > 2)
                return c;
    }
    if (q[0] == 'h' && q[1] == 'h') {
        c.len = LEN_HH, q += 2;
    } else if (q[0] == 'l' && q[1] == 'l') {
        c.len = LEN_LL, q += 2;
    } else if (*q == 'h') {
        c.len = LEN_H, q++;
    } else if (*q == 'l') {
        c.len = LEN_L, q++;
    } else if (*q == 'z') {
        c.len = LEN_Z, q++;
    } else if (*q == 'j') {
        c.len = LEN_J, q++;
    } else if (*q == 't') {
        c.len = LEN_T, q++;
    }
    const bool plain = c.len == LEN_NONE;
    switch (*q) {
    case 'd':
    case 'i':
        c.cls = ARG_SIGNED;
        break;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
        c.cls = ARG_UNSIGNED;
        break;
    case 'c':
        c.cls = plain ? ARG_CHAR : ARG_BAD;
        break;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        c.cls = plain || c.len == LEN_L ? ARG_DOUBLE : ARG_BAD;
        break;
    case 's':
        c.cls = plain ? ARG_STRING : ARG_BAD;
        break;
    case 'p':
        c.cls = plain ? ARG_POINTER : ARG_BAD;
        break;
    default:
        return c;
    }
    c.directive_len = static_cast<size_t>(q - p) + 1;
    if (c.directive_len >= DEFER_DIRECTIVE_MAX)
        c.cls = ARG_BAD;
    return c;
}

// One argument's value as queued; a string's is where its bytes are in the
// record's string area, and how many.
union arg_value {
    int64_t i;
    uint64_t u;
    double d;
    const void *p;
    struct {
        uint32_t at, len;
    } s;
};

// A deferred record's body, after its header: the format, the values of its
// arguments (as many as its conversions take), then the strings' bytes.
struct deferred_head {
    const char *fmt;
};
constexpr uint64_t HEAD = sizeof(record_head);
constexpr uint64_t RING = LOG_QUEUE_BYTES;
constexpr size_t LINE_ON_STACK = 1024;  // longer lines are formatted into the ring itself
constexpr size_t LINE_MAX_QUEUED = RING / 4;
// While lines come, the writer looks at the queue this often (on the
// monotonic clock); a line is in the file within about this time of its call.
// After IDLE_NAPS looks that found nothing it sleeps with no time-out, and the
// next line wakes it: an idle log costs no wakeups, and a caller pays the
// wake only for the first line after a pause.
constexpr int WRITER_PERIOD_MS = 50;
constexpr int IDLE_NAPS = 6;

static_assert(HEAD == 16, "a record's header takes 16 bytes");
static_assert(RING % 8 == 0, "records are aligned to 8 bytes");

alignas(8) unsigned char ring[RING];

// All below guarded by queue_lock. The producers write at head, the writer
// reads from tail up to the head it saw; a producer never writes into that
// span, since tail moves only once the writer is done with it.
//
// What a caller touches to queue a line shares one cache line, the lock
// included: a caller that comes after the writer has run meets one line the
// writer changed, not several.
struct alignas(64) queue_record {
    plat_lock lock;
    uint64_t head;
    uint64_t tail;
    uint32_t dropped_untold;  // dropped since the last notice
    bool writer_running;      // lines go to the queue
    bool writer_napping;      // the writer waits on queue_filled for a period
    bool writer_asleep;       // the writer waits on queue_filled with no time-out
    bool held;
};
static_assert(sizeof(queue_record) == 64, "the queue's state fills one cache line");
queue_record queue = {PLAT_LOCK_INIT, 0, 0, 0, false, false, false, false};
plat_lock &queue_lock = queue.lock;
uint64_t &head = queue.head;
uint64_t &tail = queue.tail;
uint32_t &dropped_untold = queue.dropped_untold;
bool &writer_running = queue.writer_running;
bool &writer_napping = queue.writer_napping;
bool &writer_asleep = queue.writer_asleep;
bool &held = queue.held;

plat_cond queue_filled;   // the writer waits on it
plat_cond queue_written;  // log_flush waits on it
[[maybe_unused]] const bool conditions_ready = (plat_cond_init(&queue_filled), plat_cond_init(&queue_written), true);
bool stopping;
std::thread *writer;

std::atomic<uint32_t> dropped_total{0};
// Counted by the writer, on a cache line of its own.
alignas(64) std::atomic<uint32_t> wakeups{0};
// writer_running as the callers may read it without the lock, to choose how
// a line is queued (the lock's own copy decides).
std::atomic<bool> writer_running_hint{false};

// Lines the file refused (it could not be opened, or a write failed),
// guarded by fail_mutex: the last cause, the lines lost to it, the causes
// told in the simulator's log, and whether a line was written whole since
// the last loss (the file recovered: the next loss is a new episode, told
// again whatever its cause). Written by whichever thread wrote.
constexpr size_t WHY_SIZE = 128;
constexpr int CAUSES_KEPT = 8;
std::mutex fail_mutex;
char fail_why[WHY_SIZE];
uint32_t fail_lost;
bool fail_untold;
char causes_told[CAUSES_KEPT][WHY_SIZE];
int causes_told_count;
bool fail_recovered;
// fail_lost as a line's writer may read it without the lock: whether a
// written line may end an episode (the lock's own copy decides).
std::atomic<uint32_t> fail_lost_hint{0};

// The lines of one write, formatted whole, and where each ends; guarded by
// file_mutex. torn: a failed write left the file's last line without its
// end, so the next bytes written start a line of their own.
constexpr size_t OUT_BYTES = 16 * 1024;  // longer lines go in pieces of their own
constexpr int OUT_LINES = 512;
char out_buf[OUT_BYTES];
size_t out_len;
bool out_lead;  // out_buf begins with the end of a torn line
uint32_t out_ends[OUT_LINES];
uint32_t out_notice[OUT_LINES];  // a notice's count of dropped lines, else 0
int out_lines;
bool torn;

// One open of the file for a batch: the stream (none when it could not be
// opened, or after a failed write), the lines lost and why.
struct log_sink {
    std::FILE *f;
    uint32_t lost;
    uint32_t notices_lost;  // the counts of notices refused: told with the next one
    uint32_t written;       // lines written whole (before any loss of the open)
    char why[WHY_SIZE];
};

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
        char *text = place(nlen, nlen, when);
        std::memcpy(text, notice, nlen);
        const uint32_t marked = static_cast<uint32_t>(nlen) | NOTICE;
        std::memcpy(text - HEAD, &marked, sizeof marked);  // the header's len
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

// Counts LOST lines the file refused for the reason WHY: in the dropped
// lines, and for the telling of their cause. (The writer also has the file
// told of them, as of lines the full queue dropped.) WRITTEN lines of the
// same open went into the file before them: after an earlier loss, the file
// had recovered.
void count_lost(uint32_t lost, const char *why, uint32_t written)
{
    if (lost == 0 && (written == 0 || fail_lost_hint.load(std::memory_order_relaxed) == 0))
        return;
    if (lost > 0)
        dropped_total.fetch_add(lost, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(fail_mutex);
    if (written > 0 && fail_lost > 0)
        fail_recovered = true;
    if (lost == 0)
        return;
    if (fail_recovered || std::strncmp(fail_why, why, WHY_SIZE - 1) != 0 || fail_lost == 0) {
        std::snprintf(fail_why, sizeof fail_why, "%s", why[0] ? why : "unknown error");
        fail_lost = 0;
        bool told = false;
        for (int i = 0; i < causes_told_count && !fail_recovered; i++)
            told = told || std::strcmp(causes_told[i], fail_why) == 0;
        fail_untold = !told;
        fail_recovered = false;
    }
    fail_lost = fail_lost + lost < fail_lost ? UINT32_MAX : fail_lost + lost;
    fail_lost_hint.store(fail_lost, std::memory_order_relaxed);
}

// File mutex held: opens the file for appending.
void sink_open(log_sink *s)
{
    s->lost = 0;
    s->notices_lost = 0;
    s->written = 0;
    s->why[0] = '\0';
    s->f = plat_fopen_regular_why(LOG_FILE_PATH, 1, s->why, sizeof s->why, nullptr);
    out_len = 0;
    out_lines = 0;
    out_lead = false;
}

// File mutex held: counts the lines of out_buf from FIRST on as lost.
void lose_from(log_sink *s, int first)
{
    for (int i = first; i < out_lines; i++) {
        if (out_notice[i])
            s->notices_lost += out_notice[i];
        else
            s->lost++;
    }
}

// File mutex held: writes the lines formatted in out_buf. The lines the
// system took whole are in the file; the others are lost, and after a
// failure none is tried again in this open.
void sink_flush(log_sink *s)
{
    if (out_lines == 0)
        return;
    if (!s->f) {
        lose_from(s, 0);
        out_len = 0;
        out_lines = 0;
        out_lead = false;
        return;
    }
    const size_t done = plat_fwrite_direct(s->f, out_buf, out_len, s->why, sizeof s->why);
    int whole = 0;
    size_t whole_end = out_lead ? 1 : 0;
    while (whole < out_lines && out_ends[whole] <= done)
        whole_end = out_ends[whole++];
    s->written += static_cast<uint32_t>(whole);
    if (!out_lead || done > 0)
        torn = done > whole_end;  // a line begun and not ended
    if (done < out_len) {
        lose_from(s, whole);
        std::fclose(s->f);
        s->f = nullptr;
    }
    out_len = 0;
    out_lines = 0;
    out_lead = false;
}

// File mutex held: a line too long for out_buf, written in its own pieces.
void sink_long_line(log_sink *s, const char *stamp, const char *text, size_t len)
{
    sink_flush(s);
    if (!s->f) {
        s->lost++;
        return;
    }
    const char *piece[] = {"\n", stamp, text, "\n"};
    const size_t size[] = {torn ? size_t{1} : 0, std::strlen(stamp), len, 1};
    bool begun = false;  // bytes of this line are in the file
    for (int i = 0; i < 4; i++) {
        if (size[i] == 0)
            continue;
        const size_t done = plat_fwrite_direct(s->f, piece[i], size[i], s->why, sizeof s->why);
        if (i == 0 && done == 1)
            torn = false;
        begun = begun || (i > 0 && done > 0);
        if (done < size[i]) {
            torn = torn || begun;
            s->lost++;
            std::fclose(s->f);
            s->f = nullptr;
            return;
        }
    }
    torn = false;
    s->written++;
}

// File mutex held: adds one line, STAMP TEXT and its end, to what the open
// writes.
void sink_line(log_sink *s, const char *stamp, const char *text, size_t len, uint32_t notice = 0)
{
    const size_t stamp_len = std::strlen(stamp);
    if (stamp_len + len + 2 > OUT_BYTES) {  // the line end, and a torn line's
        sink_long_line(s, stamp, text, len);
        return;
    }
    if (out_lines == OUT_LINES || out_len + stamp_len + len + 1 > OUT_BYTES)
        sink_flush(s);
    if (out_len == 0 && torn) {
        out_buf[out_len++] = '\n';  // after a cut line, this one starts a line of its own
        out_lead = true;
    }
    std::memcpy(out_buf + out_len, stamp, stamp_len);
    out_len += stamp_len;
    std::memcpy(out_buf + out_len, text, len);
    out_len += len;
    out_buf[out_len++] = '\n';
    out_notice[out_lines] = notice;
    out_ends[out_lines++] = static_cast<uint32_t>(out_len);
}

// File mutex held: writes what is left and closes.
void sink_close(log_sink *s)
{
    sink_flush(s);
    if (s->f)
        std::fclose(s->f);
    s->f = nullptr;
}

// Writes one line to the file itself, as it always was outside the writer's
// span: one open, one append, one close.
void write_direct(std::time_t when, const char *fmt, va_list ap)
{
    char stamp[32];
    format_stamp(when, stamp, sizeof stamp);
    va_list again;
    va_copy(again, ap);
    char line[LINE_ON_STACK];
    const int n = std::vsnprintf(line, sizeof line, fmt, ap);
    if (n < 0) {
        va_end(again);
        return;  // a format the runtime cannot print: nothing
    }
    const size_t len = static_cast<size_t>(n);
    char *text = line;
    if (len >= sizeof line) {
        text = static_cast<char *>(std::malloc(len + 1));
        if (text)
            std::vsnprintf(text, len + 1, fmt, again);
    }
    va_end(again);
    log_sink s;
    {
        std::lock_guard<std::mutex> lock(file_mutex);
        // Only a regular file, opened without waiting: a FIFO or a device in
        // the log's place would hold up the caller.
        sink_open(&s);
        if (text) {
            sink_line(&s, stamp, text, len);
        } else {
            s.lost++;  // no memory for a line this long
            std::snprintf(s.why, sizeof s.why, "no memory for a line of %zu bytes", len);
        }
        sink_close(&s);
    }
    if (text != line)
        std::free(text);
    count_lost(s.lost, s.why, s.written);
}

void write_direct_text(std::time_t when, const char *fmt, ...) TAVU_PRINTF(2, 3);
void write_direct_text(std::time_t when, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    write_direct(when, fmt, ap);
    va_end(ap);
}

// Writer thread: the common integer conversions ("%d", "%u", "%04X", "%5x")
// printed without the C library, as it prints them; false for any other
// form (flags but '0', a precision, "hh" or "h"), which snprintf prints.
bool print_int_fast(const char *directive, size_t directive_len, const conversion &c, const arg_value &v, char *dst,
                    size_t room, int *n)
{
    if (c.len == LEN_HH || c.len == LEN_H)
        return false;
    const char *p = directive + 1;
    const bool zero = *p == '0';
    if (zero)
        p++;
    int width = 0;
    while (*p >= '0' && *p <= '9')
        width = width * 10 + (*p++ - '0');
    while (*p == 'l' || *p == 'z' || *p == 'j' || *p == 't')
        p++;
    if (p != directive + directive_len - 1)
        return false;  // flags, or a precision
    const char conv = *p;
    const unsigned base = conv == 'x' || conv == 'X' ? 16 : conv == 'o' ? 8 : 10;
    const char *digits = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    bool neg = false;
    uint64_t mag;
    if (c.cls == ARG_SIGNED) {
        const int64_t x = c.len == LEN_NONE ? static_cast<int64_t>(static_cast<int>(v.i)) : v.i;
        neg = x < 0;
        mag = neg ? uint64_t{0} - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
    } else {
        mag = c.len == LEN_NONE ? static_cast<uint64_t>(static_cast<unsigned>(v.u)) : v.u;
    }
    char rev[24];
    int k = 0;
    do {
        rev[k++] = digits[mag % base];
        mag /= base;
    } while (mag);
    const int body = k + (neg ? 1 : 0);
    const int pad = width > body ? width - body : 0;
    const int total = body + pad;
    if (static_cast<size_t>(total) >= room)
        return false;
    char *o = dst;
    if (!zero)
        for (int i = 0; i < pad; i++)
            *o++ = ' ';
    if (neg)
        *o++ = '-';
    if (zero)
        for (int i = 0; i < pad; i++)
            *o++ = '0';
    while (k)
        *o++ = rev[--k];
    *n = total;
    return true;
}

// The number of values FMT takes.
uint64_t deferred_arg_count(const char *fmt)
{
    uint64_t args = 0;
    for (const char *p = fmt; *p; p++) {
        if (*p != '%')
            continue;
        const conversion c = read_conversion(p);
        p += c.directive_len - 1;
        args += c.cls != ARG_NONE;
    }
    return args;
}

// Writer thread: a signed integer DIRECTIVE with V, as the caller's
// vsnprintf prints it from the type its length names.
int print_signed(const char *directive, const conversion &c, const arg_value &v, char *dst, size_t room)
{
    int n = -1;
    if (print_int_fast(directive, c.directive_len, c, v, dst, room, &n))
        return n;
    switch (c.len) {
    case LEN_L:
        return std::snprintf(dst, room, directive, static_cast<long>(v.i));
    case LEN_LL:
        return std::snprintf(dst, room, directive, static_cast<long long>(v.i));
    case LEN_Z:
        return std::snprintf(dst, room, directive, static_cast<std::make_signed_t<size_t>>(v.i));
    case LEN_J:
        return std::snprintf(dst, room, directive, static_cast<intmax_t>(v.i));
    case LEN_T:
        return std::snprintf(dst, room, directive, static_cast<ptrdiff_t>(v.i));
    default:
        return std::snprintf(dst, room, directive, static_cast<int>(v.i));
    }
}

// Writer thread: the same for an unsigned integer DIRECTIVE.
int print_unsigned(const char *directive, const conversion &c, const arg_value &v, char *dst, size_t room)
{
    int n = -1;
    if (print_int_fast(directive, c.directive_len, c, v, dst, room, &n))
        return n;
    switch (c.len) {
    case LEN_L:
        return std::snprintf(dst, room, directive, static_cast<unsigned long>(v.u));
    case LEN_LL:
        return std::snprintf(dst, room, directive, static_cast<unsigned long long>(v.u));
    case LEN_Z:
        return std::snprintf(dst, room, directive, static_cast<size_t>(v.u));
    case LEN_J:
        return std::snprintf(dst, room, directive, static_cast<uintmax_t>(v.u));
    case LEN_T:
        return std::snprintf(dst, room, directive, static_cast<std::make_unsigned_t<ptrdiff_t>>(v.u));
    default:
        return std::snprintf(dst, room, directive, static_cast<unsigned>(v.u));
    }
}

// Writer thread: a string DIRECTIVE with V, its bytes in STRINGS.
int print_string(const char *directive, const conversion &c, const arg_value &v, const char *strings, char *dst,
                 size_t room)
{
    if (c.directive_len == 2 && v.s.len < room) {  // "%s": the bytes as they are
        std::memcpy(dst, strings + v.s.at, v.s.len);
        return static_cast<int>(v.s.len);
    }
    char text[DEFER_STRINGS_MAX + 1];
    std::memcpy(text, strings + v.s.at, v.s.len);
    text[v.s.len] = '\0';
    return std::snprintf(dst, room, directive, text);
}

// Writer thread: one DIRECTIVE with its value V into DST (ROOM bytes), as
// the caller's vsnprintf prints it; its length, or -1.
int print_directive(const char *directive, const conversion &c, const arg_value &v, const char *strings, char *dst,
                    size_t room)
{
    switch (c.cls) {
    case ARG_NONE:
        return std::snprintf(dst, room, "%%");
    case ARG_SIGNED:
        return print_signed(directive, c, v, dst, room);
    case ARG_UNSIGNED:
        return print_unsigned(directive, c, v, dst, room);
    case ARG_CHAR:
        return std::snprintf(dst, room, directive, static_cast<int>(v.i));
    case ARG_DOUBLE:
        return std::snprintf(dst, room, directive, v.d);
    case ARG_POINTER:
        return std::snprintf(dst, room, directive, v.p);
    case ARG_STRING:
        return print_string(directive, c, v, strings, dst, room);
    case ARG_BAD:
        return -1;  // the caller never queues one
    }
    return -1;
}

// Writer thread: prints the deferred record BODY into OUT, as the caller's
// vsnprintf would have; returns its length, or -1 for a line the runtime
// could not print (nothing is written then, as for the caller's).
int format_deferred(const unsigned char *body, char *out, size_t size)
{
    deferred_head dh;
    std::memcpy(&dh, body, sizeof dh);
    const unsigned char *values = body + sizeof dh;
    const char *strings = reinterpret_cast<const char *>(values + deferred_arg_count(dh.fmt) * sizeof(arg_value));
    size_t at = 0;
    uint64_t arg = 0;
    for (const char *p = dh.fmt; *p;) {
        if (*p != '%') {
            const char *lit = p;
            while (*p && *p != '%')
                p++;
            const size_t n = static_cast<size_t>(p - lit);
            if (at + n >= size)
                return -1;
            std::memcpy(out + at, lit, n);
            at += n;
            continue;
        }
        const conversion c = read_conversion(p);
        char directive[DEFER_DIRECTIVE_MAX];
        std::memcpy(directive, p, c.directive_len);
        directive[c.directive_len] = '\0';
        p += c.directive_len;
        arg_value v{};
        if (c.cls != ARG_NONE)
            std::memcpy(&v, values + arg++ * sizeof v, sizeof v);
        const size_t room = size - at;
        const int n = print_directive(directive, c, v, strings, out + at, room);
        if (n < 0 || static_cast<size_t>(n) >= room)
            return -1;
        at += static_cast<size_t>(n);
    }
    return static_cast<int>(at);
}

// The caller's side: a signed integer of length LEN from AP.
int64_t take_signed(arg_length len, va_list *ap)
{
    switch (len) {
    case LEN_L:
        return va_arg(*ap, long);
    case LEN_LL:
        return va_arg(*ap, long long);
    case LEN_Z:
        return va_arg(*ap, std::make_signed_t<size_t>);
    case LEN_J:
        return va_arg(*ap, intmax_t);
    case LEN_T:
        return va_arg(*ap, ptrdiff_t);
    default:
        return va_arg(*ap, int);
    }
}

// The caller's side: an unsigned integer of length LEN from AP.
uint64_t take_unsigned(arg_length len, va_list *ap)
{
    switch (len) {
    case LEN_L:
        return va_arg(*ap, unsigned long);
    case LEN_LL:
        return va_arg(*ap, unsigned long long);
    case LEN_Z:
        return va_arg(*ap, size_t);
    case LEN_J:
        return va_arg(*ap, uintmax_t);
    case LEN_T:
        return va_arg(*ap, std::make_unsigned_t<ptrdiff_t>);
    default:
        return va_arg(*ap, unsigned);
    }
}

// The caller's side: the value of directive C from AP into V, a string's
// bytes after the STRING_BYTES already in STRINGS. False when the line is
// printed by the caller.
bool take_value(const conversion &c, va_list *ap, arg_value *v, char *strings, size_t *string_bytes)
{
    switch (c.cls) {
    case ARG_SIGNED:
        v->i = take_signed(c.len, ap);
        return true;
    case ARG_UNSIGNED:
        v->u = take_unsigned(c.len, ap);
        return true;
    case ARG_CHAR:
        v->i = va_arg(*ap, int);
        return true;
    case ARG_DOUBLE:
        v->d = va_arg(*ap, double);
        return true;
    case ARG_POINTER:
        v->p = va_arg(*ap, void *);
        return true;
    case ARG_STRING: {
        const char *str = va_arg(*ap, const char *);
        if (!str)
            return false;  // the runtimes print a null string each their own way
        const size_t len = strnlen(str, DEFER_STRINGS_MAX + 1);
        if (*string_bytes + len > DEFER_STRINGS_MAX)
            return false;
        std::memcpy(strings + *string_bytes, str, len);
        v->s.at = static_cast<uint32_t>(*string_bytes);
        v->s.len = static_cast<uint32_t>(len);
        *string_bytes += len;
        return true;
    }
    default:
        return false;
    }
}

// The caller's side: the values FMT takes from AP, into VALUES and STRINGS.
// Returns the body's bytes, or 0 when the line is printed by the caller.
size_t capture_deferred(const char *fmt, va_list *ap, arg_value *values, char *strings, uint64_t *args)
{
    size_t fmt_len = 0;
    size_t string_bytes = 0;
    uint64_t n = 0;
    for (const char *p = fmt; *p; p++, fmt_len++) {
        if (fmt_len >= DEFER_FORMAT_MAX)
            return 0;
        if (*p != '%')
            continue;
        const conversion c = read_conversion(p);
        if (c.cls == ARG_BAD)
            return 0;
        p += c.directive_len - 1;
        fmt_len += c.directive_len - 1;
        if (c.cls == ARG_NONE)
            continue;
        if (n == DEFER_ARGS)
            return 0;
        if (!take_value(c, ap, &values[n++], strings, &string_bytes))
            return 0;
    }
    *args = n;
    return sizeof(deferred_head) + n * sizeof(arg_value) + string_bytes;
}

// Writer thread: appends the records in [FROM, TO) to the file, in one open.
void write_batch(uint64_t from, uint64_t to)
{
    log_sink s;
    {
        std::lock_guard<std::mutex> lock(file_mutex);
        sink_open(&s);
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
            if (h.when != stamped) {
                format_stamp(static_cast<std::time_t>(h.when), stamp, sizeof stamp);
                stamped = h.when;
            }
            const char *text = reinterpret_cast<const char *>(ring + pos % RING + HEAD);
            if (h.len & DEFERRED) {
                char line[DEFER_LINE_MAX];
                const int n = format_deferred(ring + pos % RING + HEAD, line, sizeof line);
                if (n >= 0)
                    sink_line(&s, stamp, line, static_cast<size_t>(n));
                pos += h.size;
                continue;
            }
            const uint32_t notice = (h.len & NOTICE) ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 0;
            sink_line(&s, stamp, text, h.len & ~NOTICE, notice);
            pos += h.size;
        }
        sink_close(&s);
    }
    count_lost(s.lost, s.why, s.written);
    if (s.lost || s.notices_lost) {
        plat_lock_take(&queue_lock);
        dropped_untold += s.lost + s.notices_lost;  // told in the file with the next line queued
        plat_lock_give(&queue_lock);
    }
}

void writer_main()
{
    plat_lock_take(&queue_lock);
    int idle = IDLE_NAPS;  // nothing written yet: asleep until a line comes
    for (;;) {
        // A held writer still empties the queue at the stop.
        while (!stopping && (head == tail || held)) {
            const bool forever = held || idle >= IDLE_NAPS;
            writer_asleep = forever;
            writer_napping = !forever;
            plat_cond_wait(&queue_filled, &queue_lock, forever ? -1 : WRITER_PERIOD_MS);
            writer_asleep = false;
            writer_napping = false;
            wakeups.fetch_add(1, std::memory_order_relaxed);
            if (!forever && idle < IDLE_NAPS)
                idle++;
        }
        if (head == tail) {
            // Stopping with nothing left: later lines are written directly.
            writer_running = false;
            writer_running_hint.store(false, std::memory_order_relaxed);
            plat_lock_give(&queue_lock);
            return;
        }
        idle = 0;
        const uint64_t from = tail, to = head;
        plat_lock_give(&queue_lock);
        write_batch(from, to);
        plat_lock_take(&queue_lock);
        tail = to;
        plat_cond_broadcast(&queue_written);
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

namespace {

// Queues a deferred record of BODY bytes; false when the writer is not
// running (the caller then prints and writes the line itself). A full queue
// drops the line, as any line.
bool queue_deferred(std::time_t now, const char *fmt, const arg_value *values, uint64_t args, const char *strings,
                    size_t body)
{
    plat_lock_take(&queue_lock);
    if (!writer_running) {
        plat_lock_give(&queue_lock);
        return false;
    }
    if (!make_room(body, now)) {
        count_drop();
        plat_lock_give(&queue_lock);
        return true;
    }
    unsigned char *at = reinterpret_cast<unsigned char *>(place(body | DEFERRED, body, now));
    const deferred_head dh{fmt};
    std::memcpy(at, &dh, sizeof dh);
    std::memcpy(at + sizeof dh, values, args * sizeof(arg_value));
    std::memcpy(at + sizeof dh + args * sizeof(arg_value), strings, body - sizeof dh - args * sizeof(arg_value));
    const bool wake = !held && (writer_asleep || (writer_napping && head - tail > RING / 2));
    plat_lock_give(&queue_lock);
    if (wake)
        plat_cond_signal(&queue_filled);
    return true;
}

}  // namespace

int log_write(const char *fmt, ...)
{
    if (!log_is_on())
        return 0;
    const std::time_t now = std::time(nullptr);

    va_list ap;
    va_start(ap, fmt);
    va_list again;
    va_copy(again, ap);

    // While the writer runs, the line is queued as its format and values,
    // and the writer prints it.
    if (writer_running_hint.load(std::memory_order_relaxed)) {
        arg_value values[DEFER_ARGS];
        char strings[DEFER_STRINGS_MAX];
        uint64_t args = 0;
        va_list capture;
        va_copy(capture, ap);
        const size_t body = capture_deferred(fmt, &capture, values, strings, &args);
        va_end(capture);
        if (body > 0 && queue_deferred(now, fmt, values, args, strings, body)) {
            va_end(again);
            va_end(ap);
            return 0;
        }
    }

    char line[LINE_ON_STACK];
    const int n = std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);

    plat_lock_take(&queue_lock);
    if (!writer_running) {
        plat_lock_give(&queue_lock);
        write_direct(now, fmt, again);
        va_end(again);
        return 0;
    }
    if (n < 0) {
        plat_lock_give(&queue_lock);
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
        plat_lock_give(&queue_lock);
        va_end(again);
        return 0;
    }
    char *text = place(len, space, now);
    if (on_stack)
        std::memcpy(text, line, len);
    else
        std::vsnprintf(text, len + 1, fmt, again);  // too long for the stack: formatted into its record
    va_end(again);
    // While lines come, the writer comes by on its own within its period:
    // waking it costs the caller a system call and often more than ten
    // microseconds. Only a writer asleep after a pause, or a queue half full
    // (a burst of lines), has it woken at once.
    const bool wake = !held && (writer_asleep || (writer_napping && head - tail > RING / 2));
    plat_lock_give(&queue_lock);
    if (wake)
        plat_cond_signal(&queue_filled);
    return 0;
}

int log_remove()
{
    std::lock_guard<std::mutex> lock(file_mutex);
    torn = false;  // a new file begins with a line of its own
    return plat_remove_file(LOG_FILE_PATH);
}

void log_start()
{
    plat_lock_take(&queue_lock);
    if (writer) {
        plat_lock_give(&queue_lock);
        return;
    }
    head = tail = 0;
    stopping = false;
    {
        // Each start tells the file's failures anew.
        std::lock_guard<std::mutex> lock(fail_mutex);
        fail_lost = 0;
        fail_lost_hint.store(0);
        fail_untold = false;
        fail_recovered = false;
        causes_told_count = 0;
    }
    try {
        writer = new std::thread(writer_main);
    } catch (const std::exception &) {
        writer = nullptr;  // no thread: every line is written directly
        plat_lock_give(&queue_lock);
        return;
    }
    writer_running = true;
    writer_running_hint.store(true, std::memory_order_relaxed);
    plat_lock_give(&queue_lock);
}

void log_stop()
{
    plat_lock_take(&queue_lock);
    if (!writer) {
        plat_lock_give(&queue_lock);
        return;
    }
    stopping = true;
    plat_cond_signal(&queue_filled);
    plat_lock_give(&queue_lock);
    writer->join();
    delete writer;
    plat_lock_take(&queue_lock);
    writer = nullptr;
    writer_running = false;
    writer_running_hint.store(false, std::memory_order_relaxed);
    const uint32_t untold = dropped_untold;
    dropped_untold = 0;
    plat_lock_give(&queue_lock);
    if (untold && log_is_on())
        write_direct_text(std::time(nullptr), "%u log lines dropped", untold);
}

void log_flush()
{
    plat_lock_take(&queue_lock);
    const uint64_t target = head;
    if (writer_running && tail < target)
        plat_cond_signal(&queue_filled);
    while (writer_running && tail < target)
        plat_cond_wait(&queue_written, &queue_lock, -1);
    plat_lock_give(&queue_lock);
}

uint32_t log_dropped()
{
    return dropped_total.load(std::memory_order_relaxed);
}

void log_hold_writer(int hold)
{
    plat_lock_take(&queue_lock);
    held = hold != 0;
    if (!held)
        plat_cond_signal(&queue_filled);
    plat_lock_give(&queue_lock);
}

uint32_t log_writer_wakeups()
{
    return wakeups.load(std::memory_order_relaxed);
}

int log_writer_asleep()
{
    plat_lock_take(&queue_lock);
    const int asleep = writer_asleep ? 1 : 0;
    plat_lock_give(&queue_lock);
    return asleep;
}

namespace {

// "event log: cannot write FILE: REASON; N lines lost" for the last cause.
// fail_mutex held.
int failure_text(char *text, size_t size)
{
    if (fail_lost == 0)
        return 0;
    std::snprintf(text, size, "event log: cannot write %s: %s; %u lines lost", LOG_FILE_PATH, fail_why, fail_lost);
    return 1;
}

}  // namespace

int log_take_failure_news(char *text, size_t size)
{
    std::lock_guard<std::mutex> lock(fail_mutex);
    if (!fail_untold || !failure_text(text, size))
        return 0;
    fail_untold = false;
    const int slot = causes_told_count < CAUSES_KEPT ? causes_told_count++ : CAUSES_KEPT - 1;
    std::memcpy(causes_told[slot], fail_why, WHY_SIZE);
    return 1;
}

int log_failure_text(char *text, size_t size)
{
    std::lock_guard<std::mutex> lock(fail_mutex);
    return failure_text(text, size);
}
