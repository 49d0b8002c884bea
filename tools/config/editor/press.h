// Learning by pressing: the panel plugged in (the simulator not running),
// each event it sends is decoded by the plugin's own decoder in the state
// its earlier events made, and kept for the page, which selects the control
// that formed a key. The panel gets a short reply to each frame, as the
// plugin would give it, so that it keeps sending.
#pragma once

#include "link/port.h"
#include "panel/decoder.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

struct press_event {
    int seq;
    uint32_t word;
    panel_state state;  // the panel's state after the event
    bool has_key;
    int control;         // the control that formed the key (-1: none)
    std::string code;    // its key code, "XXXX"
    std::string action;  // "turn", "press", "release", "selectors"
    std::string text;    // the control and state in words
};

// The port's reader and what it has heard; EVENTS and STOPPING under LOCK.
struct press_learning {
    std::string port;
    port_handle handle = PORT_NONE;
    std::thread reader;
    std::mutex lock;
    std::condition_variable heard;
    std::vector<press_event> events;
    bool stopping = false;
    std::atomic<bool> stop{false};
};

// Opens PORT and starts the reader. False with the system's reason in WHY.
bool press_start(press_learning &p, const std::string &port, std::string *why);

// Stops the reader and closes the port; wakes every waiting request.
void press_stop(press_learning &p);

// The events after AFTER, waiting for one up to a few seconds; the page asks again.
nlohmann::json press_wait(press_learning &p, int after);
