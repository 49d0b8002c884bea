/*
 * Carries panel frames from one thread to another through a ring of fixed slots. Both public ways
 * of queuing end in fifo_put and both ways of taking in fifo_get; each looks at the two atomic
 * flags first and then works on the indices and slots under the queue's lock. Order is first in,
 * first out, except that a waiting encoder step may be removed from the middle to make room.
 * pipes_create has to come before the switch calls, which do nothing on a queue that is not
 * created.
 */
#include "link/frame_queue.h"

#include "link/event_word.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

namespace {

constexpr int FIFO_SLOTS = PIPES_SLOTS;

enum { KIND_PLAIN = 0 };  // send_to_sim: neither takes nor gives way

using fifo = pipes_queue;

int32_t advance(int32_t index)
{
    return (index + 1) % FIFO_SLOTS;
}

int32_t back(int32_t index)
{
    return (index + FIFO_SLOTS - 1) % FIFO_SLOTS;
}

// Adding FIFO_SLOTS keeps the difference from going negative once the write index has wrapped:
// with 129 slots, write 3 and read 127 give 5 frames (127, 128, 0, 1, 2).
int32_t waiting(const fifo &q)
{
    return (q.write_index - q.read_index + FIFO_SLOTS) % FIFO_SLOTS;
}

// Removes the newest waiting encoder step, the frames behind it moving up
// one slot. Returns false when no step waits. Under the queue's lock.
bool give_way(fifo &q)
{
    // Runs from the newest frame back to the oldest; with an empty queue both ends are equal and
    // the loop does not start.
    for (int32_t i = back(q.write_index); i != back(q.read_index); i = back(i)) {
        if (q.slots[i].kind != PIPES_STEP)
            continue;
        // Closes the gap by copying each later frame down one slot, so the remaining frames keep
        // their order.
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
int32_t fifo_put(fifo &q, const void *bytes, int32_t len, int kind, int64_t received_us, uint32_t word, uint32_t cls)
{
    if (!q.on.load())
        return 0;
    if (!q.created.load() || len < 0 || len > PIPES_FRAME_MAX)
        return 0;
    std::atomic<uint32_t> *dropped = &q.dropped;
    std::lock_guard<std::mutex> lock(q.mu);
    if (waiting(q) >= PIPES_DEPTH) {
        // Full for ordinary frames: a button or selector frame takes the
        // place of a waiting step; a release also has the reserve.
        const bool takes_place = kind == PIPES_EVENT || kind == PIPES_RELEASE;
        const bool room = takes_place && give_way(q);
        if (room && dropped)
            dropped->fetch_add(1, std::memory_order_relaxed);  // the step that gave way
        // With 64 frames waiting and no step among them, a release still goes in, up to 128
        // frames; one slot must stay free, or a full ring would look empty.
        if (!room && !(kind == PIPES_RELEASE && advance(q.write_index) != q.read_index)) {
            if (dropped)
                dropped->fetch_add(1, std::memory_order_relaxed);
            return -1;  // the frames already queued stay
        }
    }
    pipes_slot &slot = q.slots[q.write_index];
    slot.len = len;
    slot.kind = kind;
    slot.received_us = received_us;
    slot.word = word;
    slot.cls = cls;
    // fifo_get compares this with the current count: a frame queued at 2 counts as from a lost
    // device once the count is 3, while frames queued after that match again.
    slot.losses = q.losses;
    if (len > 0)
        std::memcpy(slot.bytes, bytes, static_cast<size_t>(len));
    q.write_index = advance(q.write_index);
    return len;
}

// The oldest frame's record into *EVENT; its bytes too, CAPACITY at most,
// when BUFFER is given.
int fifo_get(fifo &q, pipes_event *event, void *buffer, int32_t capacity, int32_t *count)
{
    *count = 0;
    if (!q.on.load())
        return 0;
    if (!q.created.load())
        return 0;
    std::lock_guard<std::mutex> lock(q.mu);
    if (q.read_index == q.write_index)
        return 0;
    const pipes_slot &slot = q.slots[q.read_index];
    *event = pipes_event{slot.len, slot.word, slot.cls, slot.received_us, slot.losses != q.losses ? 1 : 0};
    int32_t n = slot.len < capacity ? slot.len : capacity;
    if (buffer && n > 0) {
        std::memcpy(buffer, slot.bytes, static_cast<size_t>(n));
        *count = n;
    }
    q.read_index = advance(q.read_index);  // the frame leaves whole
    return 1;
}

void set_switch(fifo &q, int on, bool empty_first)
{
    if (!q.created.load())
        return;
    std::lock_guard<std::mutex> lock(q.mu);
    // Closing comes before emptying and opening after it. A put tests the switch before it takes
    // the lock, so a frame may still land after the emptying; the next switch-on discards it.
    if (!empty_first)
        q.on.store(on);
    fifo_empty(q);
    if (empty_first)
        q.on.store(on);
}

}  // namespace

void pipes_create(pipes_queue *q)
{
    q->write_index = q->read_index = 0;
    q->losses = 0;
    q->dropped.store(0);  // each start counts from 0
    q->created.store(1);
}

void pipes_destroy(pipes_queue *q)
{
    // Must precede clearing created, since set_switch returns early without it and would leave the
    // switch on.
    set_switch(*q, 0, false);
    q->created.store(0);
}

void set_pipes_on(pipes_queue *q)
{
    set_switch(*q, 1, true);
}

void set_pipes_off(pipes_queue *q)
{
    set_switch(*q, 0, false);
}

int64_t pipes_now_us()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int32_t send_to_sim(pipes_queue *q, const void *bytes, int32_t len)
{
    return send_to_sim_at(q, bytes, len, pipes_now_us());
}

int32_t send_to_sim_at(pipes_queue *q, const void *bytes, int32_t len, int64_t received_us)
{
    // An out-of-range length gets word 0 without its bytes being read; fifo_put then refuses it.
    const uint32_t word = len > 0 && len <= PIPES_FRAME_MAX ? frame_word(bytes, len) : 0;
    int32_t n = fifo_put(*q, bytes, len, KIND_PLAIN, received_us, word, event_word_class(word));
    return n > 0 ? n : 0;
}

int pipes_put_event(pipes_queue *q, const void *bytes, int32_t len, int kind, uint32_t word, uint32_t cls)
{
    // A queued empty frame would also yield 0 from fifo_put, the same as a refusal, so it is
    // turned away here.
    if (len == 0)
        return 0;
    int32_t n = fifo_put(*q, bytes, len, kind, pipes_now_us(), word, cls);
    return n > 0 ? 1 : n;
}

void pipes_device_lost(pipes_queue *q)
{
    if (!q->created.load())
        return;
    std::lock_guard<std::mutex> lock(q->mu);
    q->losses++;
}

void pipes_count_dropped(pipes_queue *q)
{
    q->dropped.fetch_add(1, std::memory_order_relaxed);
}

int recv_frame_from_device_at(pipes_queue *q, void *buffer, int32_t capacity, int32_t *count, int64_t *received_us)
{
    pipes_event event{};
    const int got = fifo_get(*q, &event, buffer, capacity, count);
    if (got && received_us)
        *received_us = event.received_us;
    return got;
}

int pipes_take_event(pipes_queue *q, pipes_event *out)
{
    int32_t count = 0;
    return fifo_get(*q, out, nullptr, 0, &count);
}

uint32_t pipes_dropped(const pipes_queue *q)
{
    return q->dropped.load(std::memory_order_relaxed);
}
