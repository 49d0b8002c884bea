// The panel's side of the wire protocol, shared by the virtual panel and the
// end-to-end tests: event words for the panel's controls, the reply parser,
// readable renderings, the script language and the recording format.
#pragma once

#include "panel/controls.h"

#include <cstdint>
#include <string>
#include <vector>

namespace panel {

// Control numbers of the panel, as the plugin's decoder knows them.
using ::CTL_AP_BUTTON;
using ::CTL_AP_DOWN;
using ::CTL_AP_UP;
using ::CTL_RADIO_DOWN;
using ::CTL_RADIO_UP;
using ::CTL_STEP;
using ::CTL_SUBMODE;

// The selectors as the panel reports them: positions 0-7, 8 for none.
struct selectors {
    int radio = 0;  // 0 COM1 1 COM2 2 NAV1 3 NAV2 4 ADF 5 DME 6 XPDR 7 CRS, 8 none
    int ap = 0;     // 0 ALT 1 IAS 2 VS 3 HDG 4 CRS 5-7 further, 8 none
    int sw = 0;     // switch mode 0-3
};

uint32_t selector_word(const selectors &s);
uint32_t encoder_word(int control);
uint32_t press_word(int control);
uint32_t release_word(int control);
// STX, the word as eight upper-case hex digits, ETX.
std::string event_frame(uint32_t word);

// What the panel shows: the last text of each line and the LED word.
struct display {
    std::string radio[2], ap[2];
    uint32_t leds = 0;
    int replies = 0;
};

// Collects reply bytes; feed returns true when a whole reply (ending with the
// LED frame) has arrived and updated the display. A reply that lacks the
// autopilot lines clears them, as the panel's display would.
struct reply_parser {
    std::string frame;
    bool in_frame = false;
    display pending, shown;
    bool feed(char byte);
};

// The display as text: the two panels' lines, the lamps.
std::string render(const display &d);
// One reply as a single readable line.
std::string render_line(const display &d);

// One step of a script: an event to send, or a pause.
struct step {
    enum kind_t { event, wait, refresh, print } kind;
    uint32_t word = 0;
    int ms = 0;
};

// The most steps one "turn" line may take (a knob turned a hundred times round).
constexpr long MAX_TURN = 10000;

// Parses one script line ("radio COM1", "turn radio +3", "press 5", "wait 200",
// ...) into steps, updating S for selector commands. Returns false with
// ERROR for a line it does not understand. Blank lines and # comments give
// no steps.
// A turn of more than MAX_TURN steps, and a wait of more than an hour, are
// refused.
bool parse_script_line(const std::string &line, selectors *s, std::vector<step> *out, std::string *error);

// The names a script gives the radio (RADIO) or the autopilot selector's
// positions, in order, joined by "|".
std::string script_positions(bool radio);

// The recording format: one line per chunk, "<ms> > <bytes>" sent by the
// panel, "<ms> < <bytes>" received, with <STX> and <ETX> and \xNN escapes.
std::string escape(const std::string &bytes);
std::string unescape(const std::string &text);

// A third kind of line, "<ms> = <label>", marks the chunk sent last as a
// point where the panel waited for the plugin to act (the end of a script
// step): its reply shows a settled state.
struct record {
    long ms;
    bool sent;
    std::string bytes;  // for a wait mark: the step's label
    bool wait = false;
};
bool parse_record_line(const std::string &line, record *out);

// True when A and B show the same lines and lamps (the reply count aside).
bool same_shown(const display &a, const display &b);

// How a replayed reply fits the recording. Which intermediate states the
// replies show while a run of frames is performed depends on when the
// simulator's cycle runs (a cycle takes every waiting encoder step), so
// between two points where the panel waited a replay may show the recorded
// states in order with some left out, or hold one longer; in a stretch with
// encoder steps it may also show a state the recording skipped, one that
// differs from the states around it only in digits of lines that change
// there. Anything else differs.
enum class fit { same, in_order, intermediate, differs };

// STATES are the recorded replies of one stretch, from the state at the
// point where the panel last waited to the next such point; *AT is the index
// of the state the replay has reached (0 at the start of the stretch), moved
// on by a reply that shows a later one. KNOB: the stretch has encoder steps.
fit fit_reply(const std::vector<display> &states, size_t *at, bool knob, const display &got);

}  // namespace panel
