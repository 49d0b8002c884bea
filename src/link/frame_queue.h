// The bounded frame queue from the serial reader thread to the simulator's
// main thread, and the switch that opens it while the plugin is enabled. It
// holds up to PIPES_DEPTH frames of up to PIPES_FRAME_MAX bytes in fixed
// slots (no allocation per frame) under its own lock. Beyond those it keeps
// PIPES_RESERVE slots for button releases whose press it took, so that no
// such release is ever refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#define PIPES_DEPTH 64
#define PIPES_RESERVE 64  // one per button that can be held (controls 0 to 63)
#define PIPES_FRAME_MAX 200

// One slot stays free: the ring is full when write + 1 == read. Ordinary
// frames fill PIPES_DEPTH of the others, releases the reserve as well.
#define PIPES_SLOTS (PIPES_DEPTH + PIPES_RESERVE + 1)

// A frame lives in its slot while it is queued: no allocation per frame.
// The reader reads the event word once, when it queues the frame.
struct pipes_slot {
    int32_t len;
    int32_t kind;
    int64_t received_us;  // when the reader had the frame whole
    uint32_t word;        // the frame's event word (frame_word)
    uint32_t cls;         // and its class
    uint32_t losses;      // the queue's losses when the frame was queued
    unsigned char bytes[PIPES_FRAME_MAX];
};

// One board's queue. Its owner (the board's record) makes it and hands it
// to both threads; the indices and slots are written by the reader (put) and
// the main thread (take, empty) under MU.
struct pipes_queue {
    std::mutex mu;
    int32_t write_index = 0;
    int32_t read_index = 0;
    uint32_t losses = 0;  // devices lost since the create (wraps)
    pipes_slot slots[PIPES_SLOTS];
    // The queue can be used between pipes_create and pipes_destroy; outside
    // that span every operation does nothing, as a failed lock would. Both
    // written by the main thread, read by the reader.
    std::atomic<int> created{0};
    std::atomic<int> on{0};
    // Frames the reader could not queue because it was full. Added to by the
    // reader, set to 0 by the main thread at create.
    std::atomic<uint32_t> dropped{0};
};

// Main thread: create (empty, switch untouched, nothing dropped yet) and
// destroy the queue Q.
void pipes_create(pipes_queue *q);
void pipes_destroy(pipes_queue *q);

// Main thread: switch on (queue emptied first) or off (queue emptied after).
void set_pipes_on(pipes_queue *q);
void set_pipes_off(pipes_queue *q);

// Reader thread: queue one frame for the simulator. Returns LEN when queued,
// 0 when refused (switch off, queue full, longer than PIPES_FRAME_MAX) or
// when LEN is 0. A frame refused because the queue is full is counted.
int32_t send_to_sim(pipes_queue *q, const void *bytes, int32_t len);

// As send_to_sim, the frame's receive time given: microseconds on the
// monotonic clock of pipes_now_us (send_to_sim and pipes_put_event take the
// time of their call). Tests give frames the times they need through it.
int32_t send_to_sim_at(pipes_queue *q, const void *bytes, int32_t len, int64_t received_us);

// The monotonic clock of the receive times, in microseconds. Any thread.
int64_t pipes_now_us();

// What a panel frame is to a full queue.
enum pipes_kind {
    PIPES_STEP = 1,     // an encoder step: refused when full, and gives way to
                        // the two kinds below while it waits
    PIPES_EVENT = 2,    // a button or selector frame: when the queue is full
                        // the newest waiting step gives way to it (counted)
    PIPES_RELEASE = 3,  // a release whose press was queued: as an event, and
                        // when no step can give way it takes a reserve slot
};

// Reader thread: queue one panel frame of kind KIND, with the event word WORD
// the reader read from it (frame_word) and its class CLS. Returns 1 when
// queued, 0 when refused (switch off, LEN 0 or too long), -1 when refused for
// want of room (counted as dropped).
int pipes_put_event(pipes_queue *q, const void *bytes, int32_t len, int kind, uint32_t word, uint32_t cls);

// Reader thread: counts one panel event that was dropped without reaching the
// queue (the release of a press that the full queue refused).
void pipes_count_dropped(pipes_queue *q);

// Main thread: takes the oldest frame, copying at most CAPACITY bytes (the
// rest of a longer frame is discarded), with their count in *COUNT and the
// frame's receive time in *RECEIVED_US. Returns 1 when a frame was taken (an
// empty frame too), 0 when there was none.
int recv_frame_from_device_at(pipes_queue *q, void *buffer, int32_t capacity, int32_t *count, int64_t *received_us);

// Reader thread: the device that sent every frame queued so far is gone.
// Those frames are still taken, each marked from_lost_device.
void pipes_device_lost(pipes_queue *q);

// One frame as the main thread takes it: the event word the reader read from
// it, its class, when the reader had it whole, and whether its device went
// away after it was queued (whatever came back since). LEN 0: an empty
// frame, which asks for a reply only and carries no event.
struct pipes_event {
    int32_t len;
    uint32_t word;
    uint32_t cls;
    int64_t received_us;
    int from_lost_device;
};

// Main thread: takes the oldest frame into *OUT. Returns 1 when a frame was
// taken (an empty one too), 0 when there was none.
int pipes_take_event(pipes_queue *q, pipes_event *out);

// Panel events dropped for want of room since the queues were created: frames
// refused by the full queue, waiting steps that gave way, and releases counted
// with pipes_count_dropped (wraps at 2^32). Any thread.
uint32_t pipes_dropped(const pipes_queue *q);
