/*
 * Listens to a panel on a serial port and hands its decoded presses to callers that wait for them.
 * A reader thread collects frames, decodes each against the panel state it keeps to itself,
 * appends an event and answers the panel. The event list and the stopping flag are shared under
 * one lock, with a condition variable to wake waiting callers. Stopping releases those callers
 * first, then joins the reader, and only then closes the port.
 */
#include "press.h"

#include "key_codes.h"
#include "link/event_word.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// How long a request for events waits before it is answered empty: short,
// so that a stop never waits long for it.
constexpr auto WAIT_AT_MOST = std::chrono::seconds(2);

// The reply to a frame: two radio lines that show the radio mode first (a
// panel that waits for its selector to be taken reads the line's first word)
// and say the editor is learning, no autopilot lines, all lamps off.
std::string reply_for(const panel_state &s)
{
    char line0[20], line1[20];
    // A mode outside the name table falls back to RB_SETTINGS, which keeps the index below in
    // range.
    const int rb = s.rb_mode >= 0 && s.rb_mode < PANEL_POSITIONS ? s.rb_mode : RB_SETTINGS;
    std::snprintf(line0, sizeof line0, "%-10s LEARN", radio_position_names[rb]);
    // The masks keep both numbers to one digit, so the line is always 16 characters, such as "step
    // 1 sub 3" and four spaces.
    std::snprintf(line1, sizeof line1, "step %d sub %d    ", s.rb_step & 3, s.rb_submode & 7);
    // The digits stand in separate literals because a hex escape would swallow them: "\x0200" is
    // one escape, not STX and "00".
    return std::string("\x02") + "00" + line0 + "\x03\x02" + "01" + line1 + "\x03\x02" + "2000000000\x03";
}

void heard(press_learning &p, uint32_t word, panel_state *state)
{
    // The word is decoded against the state as it stands after a reply, the same step the reader
    // applies before it builds its answer.
    const panel_state found = panel_state_replied(*state);
    const panel_decoded d = panel_decode(found, word);
    press_event e{};
    e.word = word;
    e.state = d.after;
    e.has_key = d.has_key != 0;
    e.control = -1;
    const uint32_t cls = event_class(word);
    e.action = cls == EVENT_ENCODER   ? "turn"
               : cls == EVENT_PRESS   ? "press"
               : cls == EVENT_RELEASE ? "release"
                                      : "selectors";
    if (d.has_key) {
        key_origin o{word, found, d};
        char code[8];
        std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(d.key_code));
        e.code = code;
        // The control is the word's low 16 bits: 0x00120034 gives 0x34, which is 52.
        e.control = static_cast<int>(word & 0xFFFF);
        e.text = control_text(o);
    }
    *state = d.after;
    std::lock_guard<std::mutex> hold(p.lock);
    // Numbers start at 1, so event N sits at index N - 1 and the last number a caller has seen is
    // the index of its next event. This holds only while events are never removed.
    e.seq = static_cast<int>(p.events.size()) + 1;
    p.events.push_back(e);
    p.heard.notify_all();
}

// The reader: frames as the plugin cuts them (STX empties the collection,
// ETX hands it over and is answered, 200 bytes at most).
void read_port(press_learning &p)
{
    panel_state state{};
    std::string collected;
    while (!p.stop.load()) {
        unsigned char b;
        const int r = port_read_byte(p.handle, &b);
        if (r < 0)
            break;
        // No byte came; going round again lets the loop notice a stop.
        if (r == 0)
            continue;
        if (b == 0x02) {
            collected.clear();
        } else if (b == 0x03) {
            // An empty frame records no event but is still answered below.
            if (!collected.empty()) {
                char text[9] = {};
                // Only the first 8 characters count, and the zeroed ninth byte ends the string.
                std::memcpy(text, collected.data(), collected.size() < 8 ? collected.size() : 8);
                heard(p, ulong_hex(text), &state);
            }
            const std::string answer = reply_for(panel_state_replied(state));
            port_write(p.handle, answer.data(), static_cast<int>(answer.size()));
        } else if (collected.size() >= 200) {
            // The byte that finds the collection full is dropped along with it.
            collected.clear();
        } else {
            collected += static_cast<char>(b);
        }
    }
}

}  // namespace

bool press_start(press_learning &p, const std::string &port, std::string *why)
{
    p.port = port;
    port_handle h = PORT_NONE;
    if (!port_open(port.c_str(), 115200, &h)) {
        char text[256];
        port_error_text(port_last_error(), text, sizeof text);
        *why = text;
        // A failed open can still leave a handle, which is closed after the error text has been
        // fetched.
        if (h != PORT_NONE)
            port_close(h);
        return false;
    }
    // Set before the thread starts, because the reader uses it at once. The reader also holds a
    // reference to P, so P must outlive it until press_stop.
    p.handle = h;
    p.reader = std::thread(read_port, std::ref(p));
    return true;
}

void press_stop(press_learning &p)
{
    {
        // Changing the flag under the lock keeps a caller from missing the wake-up between its
        // test and its wait.
        std::lock_guard<std::mutex> hold(p.lock);
        p.stopping = true;
        p.heard.notify_all();
    }
    if (p.reader.joinable()) {
        p.stop.store(true);
        // The reader must be finished before the port is closed, since it reads and writes through
        // the handle.
        p.reader.join();
    }
    if (p.handle != PORT_NONE)
        port_close(p.handle);
    p.handle = PORT_NONE;
}

nlohmann::json press_wait(press_learning &p, int after)
{
    std::unique_lock<std::mutex> hold(p.lock);
    // The lock is released while waiting, so the reader can add events. With AFTER 3 and 5 events
    // it returns at once with numbers 4 and 5; a negative AFTER counts as 0.
    p.heard.wait_for(hold, WAIT_AT_MOST,
                     [&] { return p.stopping || static_cast<int>(p.events.size()) > (after > 0 ? after : 0); });
    // Made an array explicitly so that a wait without events yields an empty list, not null.
    nlohmann::json events = nlohmann::json::array();
    for (size_t i = after > 0 ? static_cast<size_t>(after) : 0; i < p.events.size(); i++) {
        const press_event &e = p.events[i];
        char word[12];
        std::snprintf(word, sizeof word, "%08X", e.word);
        events.push_back({{"seq", e.seq},
                          {"word", word},
                          {"action", e.action},
                          {"control", e.control >= 0 ? nlohmann::json(e.control) : nlohmann::json()},
                          {"code", e.has_key ? nlohmann::json(e.code) : nlohmann::json()},
                          {"text", e.text},
                          {"state",
                           {{"radio", e.state.rb_mode},
                            {"submode", e.state.rb_submode},
                            {"step", e.state.rb_step},
                            {"ap", e.state.ap_mode},
                            {"switch", e.state.sw_mode}}}});
    }
    return {{"events", events}, {"port", p.port}};
}
