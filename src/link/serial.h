// The serial link to the panel: the port, the reader thread that cuts the
// panel's bytes into frames, queues them for the simulator and answers each
// frame at once, and the stop sequence.
#pragma once

#include "config/config.h"
#include "link/frame_queue.h"
#include "link/port.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#define SERIAL_BAUD 115200
#define FRAME_STX 0x02
#define FRAME_ETX 0x03
#define FRAME_MAX 200

// One change of the link as the reader saw it, kept for the main thread to
// tell: the port opened, could not be opened (with the system's reason), its
// device went away, or came back, or a reconnecting reader found another
// device under the port's name than the one it first opened there (it is
// closed and the port tried again).
enum link_kind { LINK_OPENED = 1, LINK_FAILED, LINK_AWAY, LINK_BACK, LINK_OTHER_DEVICE };
#define LINK_NO_NAME (-1)       // LINK_FAILED's code when no port name is set
#define LINK_OTHER_SYSTEM (-3)  // LINK_FAILED's code for a name of the other system's form
#define LINK_KEPT 8             // changes kept between two flight-loop cycles

struct link_change {
    int kind;
    int error;                       // LINK_FAILED: the system's code (errno, GetLastError)
    char name[CONFIG_PORT_MAX + 1];  // the port's configured name
    port_identity found;             // LINK_OTHER_DEVICE: the device found now (vendor empty: none)
    port_identity expected;          // LINK_OTHER_DEVICE: the device of the first open
};

// What a frame is to the queue, as the peer's frame_role tells it.
enum frame_role {
    FRAME_OTHER = 0,    // a selector frame, a button above 63, anything else
    FRAME_STEP = 1,     // an encoder step
    FRAME_PRESS = 2,    // a press of button 0 to 63
    FRAME_RELEASE = 3,  // a release of button 0 to 63
};

#define SERIAL_REPLY_MAX 320  // the longest reply the peer composes

// The plugin's side of the link, handed to the reader at its start: the
// reader knows nothing of the panel's events or replies but what these tell
// it. Each is called on the reader thread, for every frame, with CTX: the
// record of the board the reader serves.
struct serial_peer {
    // What the frame whose event word is WORD is; for a press or a release,
    // the button's number in *BUTTON.
    int (*frame_role)(uint32_t word, uint32_t *button);
    // Composes the reply to a frame into BUF, CAP bytes at most; returns its
    // length.
    int (*reply)(void *ctx, char *buf, int cap);
    // A frame is whole: returns its time, which reply_written is given once
    // the reply is written.
    int64_t (*frame_received)(void *ctx);
    void (*reply_written)(void *ctx, int64_t frame_time);
    void *ctx;
};

struct serial_work {
    std::thread *thread = nullptr;             // the reader; main thread only. A pointer, so
                                               // that a process ending without the stop
                                               // does not end in std::terminate
    std::atomic<port_handle> port{PORT_NONE};  // opened by the reader, closed at stop
    char port_name[CONFIG_PORT_MAX + 1];       // copied on the main thread before start; the
                                               // reader's own from then on
    std::atomic<int> stop{0};                  // set by serial_stop: the reader ends
    std::atomic<int> running{0};               // 1 from the reader's start to its end
    int reconnect = 0;                         // [serial] reconnect when the reader started

    // Guards next_name and the untold changes; held only to copy them.
    std::mutex mu;
    char next_name[CONFIG_PORT_MAX + 1] = {};    // a reconnecting reader's new port name
    std::atomic<int> name_changed{0};            // 1 while next_name waits for the reader
    char wanted_name[CONFIG_PORT_MAX + 1] = {};  // main thread: the name last handed over
    link_change changes[LINK_KEPT] = {};         // oldest first
    int change_count = 0;
    std::atomic<int> changes_waiting{0};  // change_count, read without the lock
    link_change last_change = {};         // reader thread: the last one recorded
    int port_known = 0;                   // reader thread: the port has opened since its
    port_identity first_device = {};      // name was set, and the device it opened then
    serial_peer peer = {};                // set by start_serial; read by the reader
    pipes_queue *queue = nullptr;         // set by start_serial: where the reader queues frames
    uint64_t presses_queued = 0;          // reader thread: buttons 0-63 whose last
    uint64_t presses_dropped = 0;         // press was queued / dropped for want of room
};

// The reader's frame collection: the bytes since the last STX, at most 200.
struct frame_collector {
    unsigned char bytes[FRAME_MAX];
    int32_t pos;
};

// Applies one received byte. Returns 1 at ETX (the frame is bytes[0..pos)),
// 0 otherwise. STX empties the collection; a 201st byte empties it and is
// dropped. Any thread (each collector belongs to one).
int frame_collect(frame_collector *fc, unsigned char byte);

// Main thread: logs the banner, takes the port name PORT_NAME and the
// reconnect switch (1: keep reopening the port) and starts the reader
// thread, which queues the panel's frames in QUEUE and answers them through
// PEER.
void start_serial(serial_work *sws, const serial_peer *peer, pipes_queue *queue, const char *port_name, int reconnect);

// Reader thread's procedure; returns 0. Without reconnect it opens the port
// once and ends at once when that fails. With reconnect it tries the port
// about once a second until it opens, closes it at once when the device goes
// away and tries again, and follows a new port name; it ends only at the stop.
int serial_thread(serial_work *sws);

// Main thread, after a reload: a reconnecting reader is handed PORT_NAME,
// the configuration's, when it differs from the one it has. Otherwise nothing.
void serial_follow_config(serial_work *sws, const char *port_name);

// Main thread: takes the oldest link change not yet told. Returns 1 with it,
// 0 when there is none. A reader that records the same change again (the same
// failure on every attempt) records it once.
int serial_take_change(serial_work *sws, link_change *out);

// Which system a port name is written for (PORT_NAME_*): "COM3" is a
// Windows name, "/dev/ttyUSB0" and "ttyUSB0" are Linux names; anything else
// could be either.
int serial_port_name_system(const char *name);

// Whether a reconnecting reader may use the device NOW (vendor empty: one
// without an identity) under a port name whose first open found FIRST: the
// same USB device, or any device when the first had no identity.
int serial_device_allowed(const port_identity *first, const port_identity *now);

// The text of a change for the logs, without a line end.
void serial_describe(const link_change *c, char *buf, size_t size);

// Reader thread: opens and configures the port; 1 on success, 0 on failure.
int32_t serial_open(serial_work *sws, const char *port_name, int32_t speed);

// Reader thread: writes a whole reply; gives up the rest if the port fails or
// stalls. Returns COUNT.
int32_t serial_write(serial_work *sws, const void *bytes, int32_t count);

// Main thread: pauses 1 s, then closes the port.
void serial_close(serial_work *sws);

// Main thread: the stop sequence (stop set, 0.5 s, reader joined, port
// closed after 1 s), about 1.5 s in all, each step logged. The reader ends
// within about 0.1 s of the stop, whether it reads, opens or waits.
void serial_stop(serial_work *sws);
// The same for N readers at once, in about the same 1.5 s as one.
void serial_stop_all(serial_work *const *works, int n);
