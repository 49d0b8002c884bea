#include "link/serial.h"

#include "config/config.h"
#include "link/pipes.h"
#include "panel/lcd.h"
#include "support/logger.h"
#include "support/platform.h"

#include <chrono>
#include <cstring>
#include <exception>

std::atomic<int32_t> opened{0};

namespace {

constexpr auto READ_TIMEOUT = std::chrono::milliseconds(100);

void pause_ms(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool keep_running(const serial_work *sws)
{
    return opened.load() != 0 && sws->stop.load() == 0;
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

void start_serial(serial_work *sws)
{
    load_config(CONFIG_DEFAULT_FOLDER);
    log_write("Quintrel Panels Daemon rev. 0.0.1");
    if (sws->thread)
        return;  // already running: a second start would lose the first thread
    // The reader gets its own copy: a later reload may rewrite the settings.
    std::memcpy(sws->port_name, config.port, sizeof sws->port_name);
    sws->port_name[sizeof sws->port_name - 1] = '\0';
    sws->stop.store(0);
    try {
        sws->thread = new std::thread(serial_thread, sws);
    } catch (const std::exception &) {
        // No thread (or no memory for it): the plugin runs without the panel.
        sws->thread = nullptr;
    }
}

int serial_thread(serial_work *sws)
{
    frame_collector fc;
    fc.pos = 0;

    if (!serial_open(sws, sws->port_name, SERIAL_BAUD))
        return 0;
    opened.store(1);
    log_write("Serial started");

    for (;;) {
        if (!keep_running(sws)) {
            log_write("Serial stopped");
            return 0;
        }
        plat_stdout_put_nowait('.');  // dropped when stdout cannot take it now

        auto started = std::chrono::steady_clock::now();
        unsigned char byte;
        if (port_read_byte(sws->port.load(), &byte) != 1) {
            // A vanished device answers at once; wait out the read time-out
            // so that the loop still turns only about ten times a second.
            auto spent = std::chrono::steady_clock::now() - started;
            if (spent < READ_TIMEOUT)
                std::this_thread::sleep_for(READ_TIMEOUT - spent);
            continue;
        }
        if (frame_collect(&fc, byte)) {
            send_to_sim(fc.bytes, fc.pos);
            display_update();
        }
    }
}

int32_t serial_open(serial_work *sws, const char *port_name, int32_t speed)
{
    port_handle h = PORT_NONE;
    int ok = port_open(port_name, speed, &h);
    sws->port.store(h);  // kept even when the settings failed: closed at stop
    return ok;
}

int32_t serial_read(serial_work *sws, void *buffer, int32_t n)
{
    auto *out = static_cast<unsigned char *>(buffer);
    int32_t got = 0;
    while (got < n && port_read_byte(sws->port.load(), out + got) == 1)
        got++;
    return got;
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

void serial_signal_to_close()
{
    opened.store(0);
}

void serial_stop(serial_work *sws)
{
    log_write("serial_stop():");
    sws->stop.store(1);
    opened.store(0);
    log_write("serial_stop(): signal sent");
    pause_ms(500);
    log_write("serial_stop(): was waiting for 0.5s");
    // Joined, not only released: nothing of the plugin may run once the
    // simulator has been told the plugin stopped and may unload it.
    if (sws->thread) {
        sws->thread->join();
        delete sws->thread;
        sws->thread = nullptr;
    }
    log_write("serial_stop(): the serial handle closed");
    serial_close(sws);
    log_write("serial_stop(): the serials closed");
}
