// One short session with the example configuration and the demo aircraft,
// and the exact bytes the module answers to each frame. The Linux module's
// end-to-end test and the Windows module's (under wine) run the same session
// and hold both modules to the same bytes.
#pragma once

#include "panel_proto.h"
#include "xphost.h"

#include <string>
#include <vector>

namespace e2e_script {

struct exchange {
    std::string sends;    // the frame the panel sends
    int cycles_after;     // flight-loop cycles run after its reply
    std::string replies;  // the module's whole answer to it
};

// A whole reply: the four display lines and the LED word, each in its frame.
inline std::string reply(const char *radio0, const char *radio1, const char *ap0, const char *ap1)
{
    std::string r;
    for (auto *f : {radio0, radio1, ap0, ap1, "2000000000"})
        r += std::string("\x02") + f + "\x03";
    return r;
}

inline std::vector<exchange> session()
{
    using namespace panel;
    const std::string refresh = "\x02\x03";
    const char *ap0 = "10 045   120 [090]", *ap1 = "11 05000    -0000 ";
    const std::string before = reply("00COM1    118.500 ", "01STBY   <121>800 ", ap0, ap1);
    const std::string stepped = reply("00COM1    118.500 ", "01STBY   <122>800 ", ap0, ap1);
    const std::string flipped = reply("00COM1    122.800 ", "01STBY   <118>500 ", ap0, ap1);
    return {
        // COM1 on the radio panel. No cycle has run yet: nothing read so far.
        {event_frame(selector_word({0, 3, 0})), 3,
         reply("00COM1    000.000 ", "01STBY   <000>000 ", "10 000   000  000 ", "11[00000]   -0000 ")},
        {refresh, 1, before},
        // One detent up (the MHz digits): a dataref write. Each reply shows
        // the state before its own frame.
        {event_frame(encoder_word(CTL_RADIO_UP)), 3, before},
        {refresh, 1, stepped},
        // The flip button: the command's begin, then its end.
        {event_frame(press_word(CTL_SUBMODE)), 3, stepped},
        {event_frame(release_word(CTL_SUBMODE)), 3, flipped},
        {refresh, 1, flipped},
    };
}

// The standby frequency after the session (the detent's dataref write).
constexpr int com1_standby_after = 11850;  // 121.800 + 1 MHz, then flipped with 118.500
constexpr const char *flip_command = "sim/radios/com1_standy_flip";

// The flip command's phases as the host recorded them (begin, then end).
inline std::vector<xphost::phase> flip_phases()
{
    std::vector<xphost::phase> flips;
    for (auto &c : xphost::command_log())
        if (c.name == flip_command)
            flips.push_back(c.what);
    return flips;
}

}  // namespace e2e_script
