#include "link/pipes.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

constexpr int FIFO_SLOTS = PIPES_DEPTH + 1;  // one slot stays free: full is write + 1 == read

// A frame lives in its slot while it is queued: no allocation per frame.
struct frame_slot {
    int32_t len;
    unsigned char bytes[PIPES_FRAME_MAX];
};

struct fifo {
    int32_t write_index;
    int32_t read_index;
    frame_slot slots[FIFO_SLOTS];
};

fifo send_to_sim_fifo;
fifo recv_from_sim_fifo;
std::mutex send_to_sim_mutex;
std::mutex recv_from_sim_mutex;

// The locks exist between pipes_create and pipes_destroy; outside that span
// every operation finds them missing and does nothing, as a failed lock would.
std::atomic<int> pipes_created{0};
std::atomic<int> pipes_on{0};
// Frames the reader could not queue for the simulator because it was full.
std::atomic<uint32_t> send_to_sim_dropped{0};

int32_t advance(int32_t index)
{
    return (index + 1) % FIFO_SLOTS;
}

void fifo_empty(fifo &q)
{
    q.read_index = q.write_index;
}

int32_t fifo_put(fifo &q, std::mutex &m, const void *bytes, int32_t len, std::atomic<uint32_t> *dropped)
{
    if (!pipes_on.load())
        return 0;
    if (!pipes_created.load() || len < 0 || len > PIPES_FRAME_MAX)
        return 0;
    std::lock_guard<std::mutex> lock(m);
    if (advance(q.write_index) == q.read_index) {
        if (dropped)
            dropped->fetch_add(1, std::memory_order_relaxed);
        return 0;  // full: the frames already queued stay
    }
    frame_slot &slot = q.slots[q.write_index];
    slot.len = len;
    if (len > 0)
        std::memcpy(slot.bytes, bytes, static_cast<size_t>(len));
    q.write_index = advance(q.write_index);
    return len;
}

int fifo_get(fifo &q, std::mutex &m, void *buffer, int32_t capacity, int32_t *count)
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
    int32_t n = slot.len < capacity ? slot.len : capacity;
    if (n > 0) {
        std::memcpy(buffer, slot.bytes, static_cast<size_t>(n));
        *count = n;
    }
    q.read_index = advance(q.read_index);  // the frame leaves whole
    return 1;
}

void fifo_flush(fifo &q, std::mutex &m)
{
    if (!pipes_created.load())
        return;
    std::lock_guard<std::mutex> lock(m);
    fifo_empty(q);
}

// Both locks, in the one order every two-lock operation uses.
void set_switch(int on, bool empty_first)
{
    if (!pipes_created.load())
        return;
    std::lock_guard<std::mutex> first(send_to_sim_mutex);
    std::lock_guard<std::mutex> second(recv_from_sim_mutex);
    if (!empty_first)
        pipes_on.store(on);
    fifo_empty(send_to_sim_fifo);
    fifo_empty(recv_from_sim_fifo);
    if (empty_first)
        pipes_on.store(on);
}

}  // namespace

void pipes_create()
{
    send_to_sim_fifo.write_index = send_to_sim_fifo.read_index = 0;
    recv_from_sim_fifo.write_index = recv_from_sim_fifo.read_index = 0;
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

int32_t send_to_sim(const void *bytes, int32_t len)
{
    return fifo_put(send_to_sim_fifo, send_to_sim_mutex, bytes, len, &send_to_sim_dropped);
}

int recv_frame_from_device(void *buffer, int32_t capacity, int32_t *count)
{
    return fifo_get(send_to_sim_fifo, send_to_sim_mutex, buffer, capacity, count);
}

int32_t recv_from_device(void *buffer, int32_t capacity)
{
    int32_t n;
    recv_frame_from_device(buffer, capacity, &n);
    return n;
}

uint32_t pipes_dropped()
{
    return send_to_sim_dropped.load(std::memory_order_relaxed);
}

int32_t send_to_device(const void *bytes, int32_t len)
{
    return fifo_put(recv_from_sim_fifo, recv_from_sim_mutex, bytes, len, nullptr);
}

int32_t recv_from_sim(void *buffer, int32_t capacity)
{
    int32_t n;
    fifo_get(recv_from_sim_fifo, recv_from_sim_mutex, buffer, capacity, &n);
    return n;
}

void flush_from_device()
{
    fifo_flush(send_to_sim_fifo, send_to_sim_mutex);
}

void flush_from_sim()
{
    fifo_flush(recv_from_sim_fifo, recv_from_sim_mutex);
}

int pipes_are_on()
{
    return pipes_on.load();
}
