// The two bounded frame queues between the serial reader thread and the
// simulator's main thread, and the switch that opens both while the plugin is
// enabled. Each queue holds at most 4 frames and has its own lock; an
// operation that needs both takes send_to_sim's lock first.
#pragma once

#include <cstdint>

// Main thread: create (both empty, switch untouched) and destroy the queues.
void pipes_create();
void pipes_destroy();

// Main thread: switch on (queues emptied first) or off (queues emptied after).
void set_pipes_on();
void set_pipes_off();

// Reader thread: queue one frame for the simulator. Returns LEN when queued,
// 0 when refused (switch off, queue full, no memory) or when LEN is 0.
int32_t send_to_sim(const void *bytes, int32_t len);

// Main thread: take the oldest frame, copying at most CAPACITY bytes; the
// rest of a longer frame is discarded. Returns the bytes copied, 0 for none.
int32_t recv_from_device(void *buffer, int32_t capacity);

// The simulator-to-device queue: same operations, unused by the running plugin.
int32_t send_to_device(const void *bytes, int32_t len);
int32_t recv_from_sim(void *buffer, int32_t capacity);

// Empty one queue under its lock, whatever the switch says.
void flush_from_device();
void flush_from_sim();

// 1 while the switch is on. Any thread.
int pipes_are_on();
