// The two bounded frame queues between the serial reader thread and the
// simulator's main thread, and the switch that opens both while the plugin is
// enabled. Each queue holds up to PIPES_DEPTH frames of up to PIPES_FRAME_MAX
// bytes in fixed slots (no allocation per frame) and has its own lock; an
// operation that needs both takes send_to_sim's lock first. Beyond those, the
// device-to-simulator queue keeps PIPES_RESERVE slots for button releases
// whose press it took, so that no such release is ever refused.
#pragma once

#include <cstdint>

#define PIPES_DEPTH 64
#define PIPES_RESERVE 64  // one per button that can be held (controls 0 to 63)
#define PIPES_FRAME_MAX 200

// Main thread: create (both empty, switch untouched, nothing dropped yet)
// and destroy the queues.
void pipes_create();
void pipes_destroy();

// Main thread: switch on (queues emptied first) or off (queues emptied after).
void set_pipes_on();
void set_pipes_off();

// Reader thread: queue one frame for the simulator. Returns LEN when queued,
// 0 when refused (switch off, queue full, longer than PIPES_FRAME_MAX) or
// when LEN is 0. A frame refused because the queue is full is counted.
int32_t send_to_sim(const void *bytes, int32_t len);

// As send_to_sim, the frame's receive time given: microseconds on the
// monotonic clock of pipes_now_us (send_to_sim and pipes_put_event take the
// time of their call). Tests give frames the times they need through it.
int32_t send_to_sim_at(const void *bytes, int32_t len, int64_t received_us);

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

// Reader thread: queue one panel frame of kind KIND. Returns 1 when queued,
// 0 when refused (switch off, LEN 0 or too long), -1 when refused for want of
// room (counted as dropped).
int pipes_put_event(const void *bytes, int32_t len, int kind);

// Reader thread: counts one panel event that was dropped without reaching the
// queue (the release of a press that the full queue refused).
void pipes_count_dropped();

// Main thread: take the oldest frame, copying at most CAPACITY bytes; the
// rest of a longer frame is discarded. Returns the bytes copied, 0 for none.
int32_t recv_from_device(void *buffer, int32_t capacity);

// Main thread: as recv_from_device, but tells an empty frame from an empty
// queue: returns 1 when a frame was taken (its bytes copied, their count in
// *COUNT), 0 when there was none.
int recv_frame_from_device(void *buffer, int32_t capacity, int32_t *count);

// Main thread: as recv_frame_from_device, with the frame's receive time in
// *RECEIVED_US.
int recv_frame_from_device_at(void *buffer, int32_t capacity, int32_t *count, int64_t *received_us);

// Panel events dropped for want of room since the queues were created: frames
// refused by the full queue, waiting steps that gave way, and releases counted
// with pipes_count_dropped (wraps at 2^32). Any thread.
uint32_t pipes_dropped();

// The simulator-to-device queue: same operations, unused by the running plugin.
int32_t send_to_device(const void *bytes, int32_t len);
int32_t recv_from_sim(void *buffer, int32_t capacity);

// Empty one queue under its lock, whatever the switch says.
void flush_from_device();
void flush_from_sim();

// 1 while the switch is on. Any thread.
int pipes_are_on();
