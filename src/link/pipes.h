// The two bounded frame queues between the serial reader thread and the
// simulator's main thread, and the switch that opens both while the plugin is
// enabled. Each queue holds up to PIPES_DEPTH frames of up to PIPES_FRAME_MAX
// bytes in fixed slots (no allocation per frame) and has its own lock; an
// operation that needs both takes send_to_sim's lock first.
#pragma once

#include <cstdint>

#define PIPES_DEPTH 64
#define PIPES_FRAME_MAX 200

// Main thread: create (both empty, switch untouched) and destroy the queues.
void pipes_create();
void pipes_destroy();

// Main thread: switch on (queues emptied first) or off (queues emptied after).
void set_pipes_on();
void set_pipes_off();

// Reader thread: queue one frame for the simulator. Returns LEN when queued,
// 0 when refused (switch off, queue full, longer than PIPES_FRAME_MAX) or
// when LEN is 0. A frame refused because the queue is full is counted.
int32_t send_to_sim(const void *bytes, int32_t len);

// Main thread: take the oldest frame, copying at most CAPACITY bytes; the
// rest of a longer frame is discarded. Returns the bytes copied, 0 for none.
int32_t recv_from_device(void *buffer, int32_t capacity);

// Main thread: as recv_from_device, but tells an empty frame from an empty
// queue: returns 1 when a frame was taken (its bytes copied, their count in
// *COUNT), 0 when there was none.
int recv_frame_from_device(void *buffer, int32_t capacity, int32_t *count);

// Frames refused by send_to_sim because the queue was full, since the module
// was loaded (wraps at 2^32). Any thread.
uint32_t pipes_dropped();

// The simulator-to-device queue: same operations, unused by the running plugin.
int32_t send_to_device(const void *bytes, int32_t len);
int32_t recv_from_sim(void *buffer, int32_t capacity);

// Empty one queue under its lock, whatever the switch says.
void flush_from_device();
void flush_from_sim();

// 1 while the switch is on. Any thread.
int pipes_are_on();
