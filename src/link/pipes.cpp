#include "link/pipes.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr int FIFO_SLOTS = 5;  // one slot stays free: 4 frames at most

// A frame entry is one heap block: a 16-bit big-endian length, then the bytes.
struct fifo {
    int32_t write_index;
    int32_t read_index;
    unsigned char *slots[FIFO_SLOTS];
};

fifo send_to_sim_fifo;
fifo recv_from_sim_fifo;
std::mutex send_to_sim_mutex;
std::mutex recv_from_sim_mutex;

// The locks exist between pipes_create and pipes_destroy; outside that span
// every operation finds them missing and does nothing, as a failed lock would.
std::atomic<int> pipes_created{0};
std::atomic<int> pipes_on{0};

void fifo_empty(fifo &q)
{
    while (q.read_index != q.write_index) {
        std::free(q.slots[q.read_index]);
        q.slots[q.read_index] = nullptr;
        q.read_index = (q.read_index + 1) % FIFO_SLOTS;
    }
}

int32_t fifo_put(fifo &q, std::mutex &m, const void *bytes, int32_t len)
{
    if (!pipes_on.load())
        return 0;
    if (!pipes_created.load() || len < 0 || len > 0xFFFF)
        return 0;
    std::lock_guard<std::mutex> lock(m);
    auto *entry = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(len) + 2));
    if (!entry)
        return 0;
    entry[0] = static_cast<unsigned char>(len >> 8);
    entry[1] = static_cast<unsigned char>(len & 0xFF);
    if (len > 0)
        std::memcpy(entry + 2, bytes, static_cast<size_t>(len));
    if ((q.write_index + 1) % FIFO_SLOTS == q.read_index) {
        std::free(entry);  // full: the frames already queued stay
        return 0;
    }
    q.slots[q.write_index] = entry;
    q.write_index = (q.write_index + 1) % FIFO_SLOTS;
    return len;
}

int32_t fifo_get(fifo &q, std::mutex &m, void *buffer, int32_t capacity)
{
    if (!pipes_on.load())
        return 0;
    if (!pipes_created.load())
        return 0;
    std::lock_guard<std::mutex> lock(m);
    if (q.read_index == q.write_index)
        return 0;
    unsigned char *entry = q.slots[q.read_index];
    q.slots[q.read_index] = nullptr;
    q.read_index = (q.read_index + 1) % FIFO_SLOTS;
    int32_t len = entry[0] * 256 + entry[1];
    int32_t n = len < capacity ? len : capacity;
    if (n > 0)
        std::memcpy(buffer, entry + 2, static_cast<size_t>(n));
    else
        n = 0;
    std::free(entry);
    return n;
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
    send_to_sim_fifo = fifo{};
    recv_from_sim_fifo = fifo{};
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
    return fifo_put(send_to_sim_fifo, send_to_sim_mutex, bytes, len);
}

int32_t recv_from_device(void *buffer, int32_t capacity)
{
    return fifo_get(send_to_sim_fifo, send_to_sim_mutex, buffer, capacity);
}

int32_t send_to_device(const void *bytes, int32_t len)
{
    return fifo_put(recv_from_sim_fifo, recv_from_sim_mutex, bytes, len);
}

int32_t recv_from_sim(void *buffer, int32_t capacity)
{
    return fifo_get(recv_from_sim_fifo, recv_from_sim_mutex, buffer, capacity);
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
