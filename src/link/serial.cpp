#include "link/serial.h"

#include "config/config.h"
#include "link/event_word.h"
#include "link/frame_queue.h"
#include "support/logger.h"
#include "support/platform.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

constexpr auto READ_TIMEOUT = std::chrono::milliseconds(100);
constexpr int RETRY_SLICES = 10;  // a reconnecting reader waits 10 x 100 ms between attempts

void pause_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void copy_name(char (&to)[CONFIG_PORT_MAX + 1], const char *from)
{
    std::snprintf(to, sizeof to, "%s", from);
}

bool same_device(const port_identity &a, const port_identity &b)
{
    return std::strcmp(a.vendor, b.vendor) == 0 && std::strcmp(a.product, b.product) == 0 &&
           std::strcmp(a.serial, b.serial) == 0;
}

// Reader thread: keeps a change for the main thread to tell, unless it is the
// one recorded last (the same failure on every attempt is told once). FOUND:
// the device a LINK_OTHER_DEVICE found, beside the first one.
void record_change(serial_work *sws, int kind, int error, const port_identity *found = nullptr)
{
    link_change c{kind, error, {}, {}, {}};
    copy_name(c.name, sws->port_name);
    if (found) {
        c.found = *found;
        c.expected = sws->first_device;
    }
    const link_change &last = sws->last_change;
    if (last.kind == c.kind && last.error == c.error && std::strcmp(last.name, c.name) == 0 &&
        same_device(last.found, c.found) && same_device(last.expected, c.expected))
        return;
    sws->last_change = c;
    std::lock_guard<std::mutex> lock(sws->mu);
    if (sws->change_count == LINK_KEPT) {
        // The flight loop has not run for a while: the oldest change goes.
        std::memmove(sws->changes, sws->changes + 1, sizeof sws->changes[0] * (LINK_KEPT - 1));
        sws->change_count--;
    }
    sws->changes[sws->change_count++] = c;
    sws->changes_waiting.store(sws->change_count);
}

// Reader thread: opens the port and records what came of it. BACK: the same
// port's device had gone away.
bool open_port(serial_work *sws, bool back)
{
    // The same device or none: once a USB device has opened under the name,
    // another one that has taken the name meanwhile (its terminal number
    // given to the next adapter plugged in) is neither opened nor written
    // to. Looked at before the open, so that its settings stay as they are,
    // and again on the opened port, in case the name moved in between. A
    // port whose first device had no identity (a pseudo-terminal) is taken
    // as before.
    const bool check = sws->port_known != 0;
    port_identity id;
    if (check && port_identify_name(sws->port_name, &id) >= 0 && !serial_device_allowed(&sws->first_device, &id)) {
        record_change(sws, LINK_OTHER_DEVICE, 0, &id);
        return false;
    }
    if (serial_open(sws, sws->port_name, SERIAL_BAUD)) {
        port_identify(sws->port.load(), &id);
        if (!sws->port_known) {
            sws->port_known = 1;
            sws->first_device = id;
        } else if (check && !serial_device_allowed(&sws->first_device, &id)) {
            record_change(sws, LINK_OTHER_DEVICE, 0, &id);
            return false;
        }
        record_change(sws, back ? LINK_BACK : LINK_OPENED, 0);
        return true;
    }
    int error = sws->port_name[0] ? port_last_error() : LINK_NO_NAME;
    // A name written for the other system is told as that, not as the
    // system's "not found". It is tried all the same, in case it exists here.
    if (error != LINK_NO_NAME && serial_port_name_system(sws->port_name) == port_other_system())
        error = LINK_OTHER_SYSTEM;
    record_change(sws, LINK_FAILED, error);
    return false;
}

// Reader thread, reconnecting: closes the port it has.
void drop_port(serial_work *sws)
{
    port_close(sws->port.exchange(PORT_NONE));
}

// Reader thread: takes a new port name handed over by a reload. Returns true
// when the name changed.
bool take_new_name(serial_work *sws)
{
    if (!sws->name_changed.exchange(0))
        return false;
    std::lock_guard<std::mutex> lock(sws->mu);
    if (std::strcmp(sws->port_name, sws->next_name) == 0)
        return false;
    copy_name(sws->port_name, sws->next_name);
    sws->port_known = 0;  // another port: its own first device
    return true;
}

// Reader thread, reconnecting: about a second between two attempts, cut short
// by the stop or by a new port name. Sleeping costs nothing while it waits.
void wait_for_retry(serial_work *sws)
{
    for (int i = 0; i < RETRY_SLICES; i++) {
        if (sws->stop.load() || sws->name_changed.load())
            return;
        std::this_thread::sleep_for(READ_TIMEOUT);
    }
}

// Reader thread: hands one collected frame to the simulator's queue. An empty
// frame only asks for a reply: it is not queued, so it can neither take an
// event's place nor be counted as dropped. A button's release follows its
// press: it is queued, come what may, when the press was, and dropped with it
// when the full queue refused the press, so that the simulator never sees a
// press without its release.
void queue_frame(serial_work *sws, const unsigned char *bytes, int32_t len)
{
    if (len <= 0)
        return;
    // The frame's word is read here once; the queue carries it on.
    const uint32_t word = frame_word(bytes, len);
    const uint32_t cls = event_word_class(word);
    uint32_t button = 0;
    const int role = sws->peer.frame_role(word, &button);
    if (role == FRAME_STEP) {
        pipes_put_event(sws->queue, bytes, len, PIPES_STEP, word, cls);
        return;
    }
    if ((role != FRAME_PRESS && role != FRAME_RELEASE) || button >= 64) {
        pipes_put_event(sws->queue, bytes, len, PIPES_EVENT, word, cls);
        return;
    }
    const uint64_t bit = uint64_t{1} << button;
    if (role == FRAME_PRESS) {
        int r = pipes_put_event(sws->queue, bytes, len, PIPES_EVENT, word, cls);
        // A press the full queue refuses while an earlier press of the same
        // control is queued changes nothing: that press holds the control,
        // and the release must follow it.
        if (r < 0 && (sws->presses_queued & bit))
            return;
        sws->presses_queued = r > 0 ? sws->presses_queued | bit : sws->presses_queued & ~bit;
        sws->presses_dropped = r < 0 ? sws->presses_dropped | bit : sws->presses_dropped & ~bit;
        return;
    }
    if (sws->presses_queued & bit)
        pipes_put_event(sws->queue, bytes, len, PIPES_RELEASE, word, cls);
    else if (sws->presses_dropped & bit)
        pipes_count_dropped(sws->queue);
    else
        pipes_put_event(sws->queue, bytes, len, PIPES_EVENT, word,
                        cls);  // its press came before the plugin saw the panel
    sws->presses_queued &= ~bit;
    sws->presses_dropped &= ~bit;
}

// A device for the logs: "USB device 0403:6001 serial A50285BI", or
// "a device without a USB identity".
void describe_device(const port_identity *id, char *buf, size_t size)
{
    if (!id->vendor[0])
        std::snprintf(buf, size, "a device without a USB identity");
    else if (!id->serial[0])
        std::snprintf(buf, size, "USB device %s:%s without a serial number", id->vendor, id->product);
    else
        std::snprintf(buf, size, "USB device %s:%s serial %s", id->vendor, id->product, id->serial);
}

// Reader thread: queues a whole frame and writes the peer's reply to it at
// once. A reader started without a peer (a test's) reads and drops.
void answer_frame(serial_work *sws, const frame_collector *fc)
{
    const serial_peer &peer = sws->peer;
    if (!peer.reply)
        return;
    const int64_t received = peer.frame_received(peer.ctx);
    queue_frame(sws, fc->bytes, fc->pos);
    char reply[SERIAL_REPLY_MAX];
    const int n = peer.reply(peer.ctx, reply, sizeof reply);
    if (n > 0)
        serial_write(sws, reply, n);
    peer.reply_written(peer.ctx, received);
}

enum read_end { READ_STOPPED, READ_DEVICE_GONE, READ_NEW_NAME };

// Reader thread: reads the open port, one byte at a time, queues each frame
// and has it answered, until the stop, or, when reconnecting, until the
// device goes away or a reload names another port. Without reconnect a
// vanished device keeps the loop turning about ten times a second.
read_end read_port(serial_work *sws, frame_collector *fc)
{
    // While a frame's bytes come, each is read at once; once a frame is
    // answered the panel has yet to send the next, and after a quiet read
    // the line is likely still quiet: then the reader waits first, without
    // a read that would find nothing.
    bool wait_first = true;
    for (;;) {
        if (sws->stop.load())
            return READ_STOPPED;
        if (sws->reconnect && sws->name_changed.load())
            return READ_NEW_NAME;
        plat_stdout_put_nowait('.');  // dropped when stdout cannot take it now

        auto started = std::chrono::steady_clock::now();
        unsigned char byte;
        const port_handle port = sws->port.load();
        int got = wait_first ? port_wait_byte(port, &byte) : port_read_byte(port, &byte);
        wait_first = got != 1;
        if (got == 1) {
            if (frame_collect(fc, byte)) {
                answer_frame(sws, fc);
                wait_first = true;
            }
            continue;
        }
        if (got < 0) {
            if (sws->queue)                     // a reader started without a queue (a test's) has none to mark
                pipes_device_lost(sws->queue);  // before the loss is told: its frames still queued are marked
            record_change(sws, LINK_AWAY, 0);
            if (sws->reconnect)
                return READ_DEVICE_GONE;
        }
        // A vanished device answers at once; wait out the read time-out
        // so that the loop still turns only about ten times a second.
        auto spent = std::chrono::steady_clock::now() - started;
        if (spent < READ_TIMEOUT)
            std::this_thread::sleep_for(READ_TIMEOUT - spent);
    }
}

// The reader with reconnect on: it ends only at the stop.
int reconnecting_reader(serial_work *sws)
{
    frame_collector fc;
    bool gone = false;  // the device of this port went away: the next open brings it back
    while (!sws->stop.load()) {
        if (take_new_name(sws))
            gone = false;
        if (!open_port(sws, gone)) {
            drop_port(sws);  // a port that refused its settings is not kept
            wait_for_retry(sws);
            continue;
        }
        log_write("Serial started");
        fc.pos = 0;  // a frame begun on the last port is not finished on this one
        read_end end = read_port(sws, &fc);
        if (end == READ_STOPPED) {
            log_write("Serial stopped");
            return 0;  // the stop closes the port
        }
        drop_port(sws);
        gone = end == READ_DEVICE_GONE;
        if (gone)
            wait_for_retry(sws);
    }
    return 0;
}

// The reader thread's body: it says when it has ended, so that the stop
// knows whether it is still held up in a write.
void reader_main(serial_work *sws)
{
    plat_block_broken_pipe();  // a standard output whose reader is gone drops the dots
    serial_thread(sws);
    sws->running.store(0);
}

}  // namespace

int frame_collect(frame_collector *fc, unsigned char byte)
{
    if (byte == FRAME_STX) {
        fc->pos = 0;
        return 0;
    }
    if (byte == FRAME_ETX)
        return 1;  // the collection stays: a second ETX queues it again
    if (fc->pos < FRAME_MAX)
        fc->bytes[fc->pos++] = byte;
    else
        fc->pos = 0;  // overflow: start again, the byte is dropped
    return 0;
}

void start_serial(serial_work *sws, const serial_peer *peer, pipes_queue *queue, const char *port_name, int reconnect)
{
    log_write("Quintrel Panels Daemon rev. 0.0.1");
    if (sws->thread)
        return;  // already running: a second start would lose the first thread
    // The reader gets its own copy: a later reload may rewrite the settings.
    copy_name(sws->port_name, port_name);
    copy_name(sws->wanted_name, port_name);
    sws->reconnect = reconnect;
    sws->peer = *peer;
    sws->queue = queue;
    sws->name_changed.store(0);
    sws->last_change = link_change{};
    sws->port_known = 0;
    sws->first_device = port_identity{};
    sws->change_count = 0;
    sws->changes_waiting.store(0);
    sws->presses_queued = sws->presses_dropped = 0;
    sws->stop.store(0);
    sws->running.store(1);
    try {
        sws->thread = new std::thread(reader_main, sws);
    } catch (const std::exception &) {
        // No thread (or no memory for it): the plugin runs without the panel.
        sws->thread = nullptr;
        sws->running.store(0);
    }
}

int serial_thread(serial_work *sws)
{
    if (sws->reconnect)
        return reconnecting_reader(sws);

    frame_collector fc;
    fc.pos = 0;
    if (!open_port(sws, false))
        return 0;
    log_write("Serial started");
    read_port(sws, &fc);
    log_write("Serial stopped");
    return 0;
}

void serial_follow_config(serial_work *sws, const char *port_name)
{
    if (!sws->thread || !sws->reconnect || std::strcmp(port_name, sws->wanted_name) == 0)
        return;
    copy_name(sws->wanted_name, port_name);
    {
        std::lock_guard<std::mutex> lock(sws->mu);
        copy_name(sws->next_name, port_name);
    }
    sws->name_changed.store(1);
}

int serial_take_change(serial_work *sws, link_change *out)
{
    if (sws->changes_waiting.load(std::memory_order_relaxed) == 0)
        return 0;  // the usual cycle: no lock taken
    std::lock_guard<std::mutex> lock(sws->mu);
    if (sws->change_count == 0)
        return 0;
    *out = sws->changes[0];
    std::memmove(sws->changes, sws->changes + 1, sizeof sws->changes[0] * (LINK_KEPT - 1));
    sws->change_count--;
    sws->changes_waiting.store(sws->change_count);
    return 1;
}

int serial_port_name_system(const char *name)
{
    if (name[0] == '/' || std::strncmp(name, "tty", 3) == 0)
        return PORT_NAME_LINUX;
    if ((name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
        (name[2] == 'M' || name[2] == 'm') && name[3] >= '0' && name[3] <= '9') {
        const char *p = name + 3;
        while (*p >= '0' && *p <= '9')
            p++;
        if (*p == '\0')
            return PORT_NAME_WINDOWS;
    }
    return PORT_NAME_ANY;
}

int serial_device_allowed(const port_identity *first, const port_identity *now)
{
    return !first->vendor[0] || same_device(*first, *now);
}

void serial_describe(const link_change *c, char *buf, size_t size)
{
    char reason[160];
    switch (c->kind) {
    case LINK_OPENED:
        std::snprintf(buf, size, "serial port %s opened", c->name);
        break;
    case LINK_FAILED:
        if (c->error == LINK_NO_NAME) {
            std::snprintf(buf, size, "serial port could not be opened: no port is set ([serial] port)");
            break;
        }
        if (c->error == LINK_OTHER_SYSTEM) {
            std::snprintf(buf, size, "serial port %s could not be opened: %s", c->name, port_other_system_text());
            break;
        }
        port_error_text(c->error, reason, sizeof reason);
        std::snprintf(buf, size, "serial port %s could not be opened: %s", c->name, reason);
        break;
    case LINK_AWAY:
        std::snprintf(buf, size, "serial port %s: the device went away", c->name);
        break;
    case LINK_BACK:
        std::snprintf(buf, size, "serial port %s: the device came back", c->name);
        break;
    case LINK_OTHER_DEVICE: {
        char found[PORT_ID_TEXT + 48], expected[PORT_ID_TEXT + 48];
        describe_device(&c->found, found, sizeof found);
        describe_device(&c->expected, expected, sizeof expected);
        std::snprintf(buf, size,
                      "serial port %s: another device is there (%s), not the one first opened (%s); it is left "
                      "alone and the port tried again",
                      c->name, found, expected);
        break;
    }
    default:
        std::snprintf(buf, size, "serial port %s: link state %d", c->name, c->kind);
        break;
    }
}

int32_t serial_open(serial_work *sws, const char *port_name, int32_t speed)
{
    port_handle h = PORT_NONE;
    int ok = port_open(port_name, speed, &h);
    sws->port.store(h);  // kept even when the settings failed: closed at stop
    return ok;
}

int32_t serial_write(serial_work *sws, const void *bytes, int32_t count)
{
    const auto *p = static_cast<const unsigned char *>(bytes);
    int32_t left = count;
    while (left > 0) {
        int n = port_write(sws->port.load(), p, left);
        if (n <= 0)
            break;  // failed or stalled: the rest of this reply is given up
        p += n;
        left -= n;
    }
    return count;
}

void serial_close(serial_work *sws)
{
    pause_ms(1000);
    port_handle h = sws->port.exchange(PORT_NONE);
    port_close(h);
}

void serial_stop_all(serial_work *const *works, int n)
{
    log_write("serial_stop():");
    for (int i = 0; i < n; i++)
        works[i]->stop.store(1);
    log_write("serial_stop(): signal sent");
    pause_ms(500);
    log_write("serial_stop(): was waiting for 0.5s");
    for (int i = 0; i < n; i++) {
        serial_work *sws = works[i];
        // A reader that has not ended by now is held up in a reply that the
        // panel does not take; ending that write lets it see the stop.
        if (sws->running.load())
            port_cancel_io(sws->port.load());
        // Joined, not only released: nothing of the plugin may run once the
        // simulator has been told the plugin stopped and may unload it.
        if (sws->thread) {
            sws->thread->join();
            delete sws->thread;
            sws->thread = nullptr;
        }
    }
    log_write("serial_stop(): the serial handle closed");
    pause_ms(1000);
    for (int i = 0; i < n; i++)
        port_close(works[i]->port.exchange(PORT_NONE));
    log_write("serial_stop(): the serials closed");
}

void serial_stop(serial_work *sws)
{
    serial_stop_all(&sws, 1);
}
