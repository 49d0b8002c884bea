// The serial link to the panel: the port, the reader thread that cuts the
// panel's bytes into frames, queues them for the simulator and answers each
// frame at once, and the stop sequence.
#pragma once

#include "link/port.h"

#include <atomic>
#include <cstdint>
#include <thread>

#define SERIAL_BAUD 115200
#define FRAME_STX 0x02
#define FRAME_ETX 0x03
#define FRAME_MAX 200

struct serial_work {
    std::thread *thread = nullptr;           // the reader; main thread only. A pointer, so
                                             // that a process ending without the stop
                                             // does not end in std::terminate
    std::atomic<port_handle> port{PORT_NONE};  // opened by the reader, closed at stop
    char port_name[50];                      // copied on the main thread before start
    std::atomic<int> stop{0};                // set by serial_stop before the flag clears
};

// Run flag of the reader: 1 while it is to keep reading.
extern std::atomic<int32_t> opened;

// The reader's frame collection: the bytes since the last STX, at most 200.
struct frame_collector {
    unsigned char bytes[FRAME_MAX];
    int32_t pos;
};

// Applies one received byte. Returns 1 at ETX (the frame is bytes[0..pos)),
// 0 otherwise. STX empties the collection; a 201st byte empties it and is
// dropped. Any thread (each collector belongs to one).
int frame_collect(frame_collector *fc, unsigned char byte);

// Main thread: reads the configuration once more, logs the banner, takes the
// port name and starts the reader thread.
void start_serial(serial_work *sws);

// Reader thread's procedure; returns 0.
int serial_thread(serial_work *sws);

// Reader thread: opens and configures the port; 1 on success, 0 on failure.
int32_t serial_open(serial_work *sws, const char *port_name, int32_t speed);

// Reader thread: reads up to N bytes that arrive within the read time-out.
int32_t serial_read(serial_work *sws, void *buffer, int32_t n);

// Reader thread: writes a whole reply; gives up the rest if the port fails or
// stalls. Returns COUNT.
int32_t serial_write(serial_work *sws, const void *bytes, int32_t count);

// Main thread: pauses 1 s, then closes the port.
void serial_close(serial_work *sws);

// Main thread: the stop sequence (flag cleared, 0.5 s, reader joined, port
// closed after 1 s), about 1.5 s in all, each step logged.
void serial_stop(serial_work *sws);

// Clears the run flag only.
void serial_signal_to_close();
