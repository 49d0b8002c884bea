// The reader thread and the flight loop running together, for
// ThreadSanitizer: the plugin started as the simulator starts it, its reader
// on a pseudo-terminal, and each input a script of panel bytes, flight-loop
// cycles, reloads and gear, flaps and radio values. The replies must stay
// whole frames, and no host call may come from the reader.
#include "fd_drain.h"
#include "plugin_host.h"
#include "xphost.h"

#include "../tools/common/raw_pty.h"

#include "config/config.h"
#include "core/tavu.h"
#include "link/serial.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

int master = -1;
std::string config_plain, config_custom;

// The stream of replies, checked frame by frame across inputs: STX, a
// two-digit line code, text without control bytes, ETX.
enum { OUTSIDE, CODE1, CODE2, TEXT } reply_state = OUTSIDE;

void check_replies(const char *bytes, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (reply_state) {
        case OUTSIDE:
            if (c != 0x02)
                std::abort();
            reply_state = CODE1;
            break;
        case CODE1:
        case CODE2:
            if (c < '0' || c > '9')
                std::abort();
            reply_state = reply_state == CODE1 ? CODE2 : TEXT;
            break;
        case TEXT:
            if (c == 0x03)
                reply_state = OUTSIDE;
            else if (c < 0x20 || c == 0x7F)
                std::abort();
            break;
        }
    }
}

void drain(int wait_ms)
{
    fd_drain::drain(master, wait_ms, [](const char *bytes, size_t n) {
        check_replies(bytes, n);
        return 0;
    });
}

void send_bytes(const uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(master, p, n);
        if (w < 0 && errno == EAGAIN) {
            drain(5);  // the reader is busy answering: take its replies
            continue;
        }
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void stop_plugin()
{
    XPluginDisable();
    XPluginStop();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char tmpl[] = "/tmp/tavu-fuzz-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir)
        std::abort();
    int slave = -1;
    std::string name;
    if (!raw_pty::open(&master, &slave, &name))
        std::abort();
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);  // slave stays open: the line stays up

    std::ifstream in(TAVU_EXAMPLE_CONFIG);
    std::stringstream ss;
    ss << in.rdbuf();
    config_plain = ss.str() + "\n[mode]\nlog = off\n[operation]\nreload_key =\n[serial]\nport = " + name + "\n";
    config_custom = config_plain +
                    "[operation]\nindication = CUSTOM_INDICATION\n"
                    "[IND0]\nmode = datarefPoll\ndataref = sim/cockpit/autopilot/autopilot_state\ntype = int\n"
                    "[IND1]\nmode = datarefPoll\ndataref = sim/flightmodel/controls/flaprat\ntype = float\n";

    std::filesystem::current_path(dir);
    xphost::reset();
    xphost::keep_records(false);
    const std::string acf = plugin_host::lay_out_folder(".", config_plain);
    xphost::set_aircraft("demo.acf", acf);
    plugin_host::add_aircraft(false);
    char a[256], b[256], c[256];
    XPluginStart(a, b, c);
    XPluginEnable();
    XPluginReceiveMessage(0, XPLM_MSG_PLANE_LOADED, nullptr);
    for (int i = 0; i < 200 && tavu_link()->port.load() == PORT_NONE; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (tavu_link()->port.load() == PORT_NONE)
        std::abort();
    std::atexit(stop_plugin);  // the reader ends before the process does
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t at = 0;
    auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    auto word = [&]() -> uint32_t {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v = v << 8 | byte();
        return v;
    };
    while (at < size) {
        switch (byte() % 7) {
        case 0: {  // an event frame from eight hexadecimal digits
            char text[16];
            std::snprintf(text, sizeof text, "\x02%08X\x03", static_cast<unsigned>(word()));
            send_bytes(reinterpret_cast<const uint8_t *>(text), 10);
            break;
        }
        case 1: {  // raw bytes as they come
            size_t n = byte() % 32;
            n = n < size - at ? n : size - at;
            send_bytes(data + at, n);
            at += n;
            break;
        }
        case 2:  // flight-loop cycles
            for (int i = byte() % 8; i >= 0; i--) {
                plugin_host::advance_aircraft(0.05f);
                xphost::run_cycle(0.05f);
            }
            break;
        case 3: {  // a reload, with custom indication switched on or off
            std::ofstream("Resources/plugins/tavu_quintrel.ini", std::ios::trunc)
                << (byte() & 1 ? config_custom : config_plain);
            xphost::choose_menu_item("Re-register All");
            break;
        }
        case 4: {  // gear and flaps, any value
            uint32_t g = word(), f = word();
            float gear, flaps;
            std::memcpy(&gear, &g, 4);
            std::memcpy(&flaps, &f, 4);
            xphost::set_float_at("sim/aircraft/parts/acf_gear_deploy", byte() % 3, gear);
            xphost::set_float("sim/flightmodel/controls/flaprat", flaps);
            xphost::set_float("sim/flightmodel/controls/flaprqst", flaps);
            break;
        }
        case 5:  // radio and autopilot values the replies show
            xphost::set_int("sim/cockpit/radios/com1_freq_hz", static_cast<int>(word()));
            xphost::set_int("sim/cockpit/autopilot/autopilot_state", static_cast<int>(word()));
            break;
        case 6:
            drain(1);
            break;
        }
    }
    // Let the reader answer what is on its way, on its own time.
    xphost::run_cycle(0.05f);
    drain(2);
    if (xphost::foreign_thread_calls() != 0)
        std::abort();
    return 0;
}
