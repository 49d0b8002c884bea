#include "link/frame_queue.h"

#include "link/event_word.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

namespace {

// One slot stays free: the ring is full when write + 1 == read. Ordinary
// frames fill PIPES_DEPTH of the others, releases the reserve as well.
constexpr int FIFO_SLOTS = PIPES_DEPTH + PIPES_RESERVE + 1;

enum { KIND_PLAIN = 0 };  // send_to_sim: neither takes nor gives way

// A frame lives in its slot while it is queued: no allocation per frame.
// The reader reads the event word once, when it queues the frame.
struct frame_slot {
    int32_t len;
    int32_t kind;
    int64_t received_us;  // when the reader had the frame whole
    uint32_t word;        // the frame's event word (frame_word)
    uint32_t cls;         // and its class
    uint32_t losses;      // the queue's losses when the frame was queued
    unsigned char bytes[PIPES_FRAME_MAX];
};

struct fifo {
    int32_t write_index;
    int32_t read_index;
    uint32_t losses;  // devices lost since the create (wraps)
    frame_slot slots[FIFO_SLOTS];
};

// Written by the reader (put) and the main thread (get, empty) under
// send_to_sim_mutex.
fifo send_to_sim_fifo;
std::mutex send_to_sim_mutex;

// The locks exist between pipes_create and pipes_destroy; outside that span
// every operation finds them missing and does nothing, as a failed lock would.
// Both written by the main thread, read by the reader.
std::atomic<int> pipes_created{0};
std::atomic<int> pipes_on{0};
// Frames the reader could not queue for the simulator because it was full.
// Added to by the reader, reset by the main thread at create.
std::atomic<uint32_t> send_to_sim_dropped{0};

int32_t advance(int32_t index)
{
    return (index + 1) % FIFO_SLOTS;
}

int32_t back(int32_t index)
{
    return (index + FIFO_SLOTS - 1) % FIFO_SLOTS;
}

int32_t waiting(const fifo &q)
{
    return (q.write_index - q.read_index + FIFO_SLOTS) % FIFO_SLOTS;
}

// Removes the newest waiting encoder step, the frames behind it moving up
// one slot. Returns false when no step waits. Under the queue's lock.
bool give_way(fifo &q)
{
    for (int32_t i = back(q.write_index); i != back(q.read_index); i = back(i)) {
        if (q.slots[i].kind != PIPES_STEP)
            continue;
        for (int32_t k = i; advance(k) != q.write_index; k = advance(k))
            q.slots[k] = q.slots[advance(k)];
        q.write_index = back(q.write_index);
        return true;
    }
    return false;
}

void fifo_empty(fifo &q)
{
    q.read_index = q.write_index;
}

// Returns LEN when queued, 0 when refused, -1 when refused for want of room.
int32_t fifo_put(fifo &q, std::mutex &m, const void *bytes, int32_t len, int kind, std::atomic<uint32_t> *dropped,
                 int64_t received_us, uint32_t word, uint32_t cls)
{
    if (!pipes_on.load())
        return 0;
    if (!pipes_created.load() || len < 0 || len > PIPES_FRAME_MAX)
        return 0;
    std::lock_guard<std::mutex> lock(m);
    if (waiting(q) >= PIPES_DEPTH) {
        // Full for ordinary frames: a button or selector frame takes the
        // place of a waiting step; a release also has the reserve.
        const bool takes_place = kind == PIPES_EVENT || kind == PIPES_RELEASE;
        const bool room = takes_place && give_way(q);
        if (room && dropped)
            dropped->fetch_add(1, std::memory_order_relaxed);  // the step that gave way
        if (!room && !(kind == PIPES_RELEASE && advance(q.write_index) != q.read_index)) {
            if (dropped)
                dropped->fetch_add(1, std::memory_order_relaxed);
            return -1;  // the frames already queued stay
        }
    }
    frame_slot &slot = q.slots[q.write_index];
    slot.len = len;
    slot.kind = kind;
    slot.received_us = received_us;
    slot.word = word;
    slot.cls = cls;
    slot.losses = q.losses;
    if (len > 0)
        std::memcpy(slot.bytes, bytes, static_cast<size_t>(len));
    q.write_index = advance(q.write_index);
    return len;
}

// The oldest frame's record into *EVENT; its bytes too, CAPACITY at most,
// when BUFFER is given.
int fifo_get(fifo &q, std::mutex &m, pipes_event *event, void *buffer, int32_t capacity, int32_t *count)
{
    *count = 0;
    if (!pipes_on.load())
        return 0;
    if (!pipes_created.load())
        return 0;
    std::lock_guard<std::mutex> lock(m);
    if (q.read_index == q.write_index)
        return 0;
    const frame_slot &slot = q.slots[q.read_index];
    *event = pipes_event{slot.len, slot.word, slot.cls, slot.received_us, slot.losses != q.losses ? 1 : 0};
    int32_t n = slot.len < capacity ? slot.len : capacity;
    if (buffer && n > 0) {
        std::memcpy(buffer, slot.bytes, static_cast<size_t>(n));
        *count = n;
    }
    q.read_index = advance(q.read_index);  // the frame leaves whole
    return 1;
}

void set_switch(int on, bool empty_first)
{
    if (!pipes_created.load())
        return;
    std::lock_guard<std::mutex> lock(send_to_sim_mutex);
    if (!empty_first)
        pipes_on.store(on);
    fifo_empty(send_to_sim_fifo);
    if (empty_first)
        pipes_on.store(on);
}

}  // namespace

void pipes_create()
{
    send_to_sim_fifo.write_index = send_to_sim_fifo.read_index = 0;
    send_to_sim_fifo.losses = 0;
    send_to_sim_dropped.store(0);  // each start counts from 0
    pipes_created.store(1);
}

void pipes_destroy()
{
    set_switch(0, false);
    pipes_created.store(0);
}

void set_pipes_on()
{
    set_switch(1, true);
}

void set_pipes_off()
{
    set_switch(0, false);
}

int64_t pipes_now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int32_t send_to_sim(const void *bytes, int32_t len)
{
    return send_to_sim_at(bytes, len, pipes_now_us());
}

int32_t send_to_sim_at(const void *bytes, int32_t len, int64_t received_us)
{
    const uint32_t word = len > 0 && len <= PIPES_FRAME_MAX ? frame_word(bytes, len) : 0;
    int32_t n = fifo_put(send_to_sim_fifo, send_to_sim_mutex, bytes, len, KIND_PLAIN, &send_to_sim_dropped, received_us,
                         word, event_word_class(word));
    return n > 0 ? n : 0;
}

int pipes_put_event(const void *bytes, int32_t len, int kind, uint32_t word, uint32_t cls)
{
    if (len == 0)
        return 0;
    int32_t n = fifo_put(send_to_sim_fifo, send_to_sim_mutex, bytes, len, kind, &send_to_sim_dropped, pipes_now_us(),
                         word, cls);
    return n > 0 ? 1 : n;
}

void pipes_device_lost()
{
    if (!pipes_created.load())
        return;
    std::lock_guard<std::mutex> lock(send_to_sim_mutex);
    send_to_sim_fifo.losses++;
}

void pipes_count_dropped()
{
    send_to_sim_dropped.fetch_add(1, std::memory_order_relaxed);
}

int recv_frame_from_device_at(void *buffer, int32_t capacity, int32_t *count, int64_t *received_us)
{
    pipes_event event{};
    const int got = fifo_get(send_to_sim_fifo, send_to_sim_mutex, &event, buffer, capacity, count);
    if (got && received_us)
        *received_us = event.received_us;
    return got;
}

int pipes_take_event(pipes_event *out)
{
    int32_t count = 0;
    return fifo_get(send_to_sim_fifo, send_to_sim_mutex, out, nullptr, 0, &count);
}

uint32_t pipes_dropped()
{
    return send_to_sim_dropped.load(std::memory_order_relaxed);
}
