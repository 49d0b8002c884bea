/*
 * Builds the event words a panel sends, reads back the replies that fill its display, and handles
 * the text forms of scripts and recordings. parse_script_line calls the word builders and appends
 * steps, whose words event_frame can wrap for the line. Reply bytes go one at a time through
 * reply_parser::feed, which publishes a display when the LED frame closes; the render functions,
 * same_shown and fit_reply work on such displays. State between calls lives with the caller, in
 * the selectors, the parser and the fit_reply index, so lines, bytes and replies must be passed in
 * order.
 */
#include "panel_proto.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace panel {

// One bit per position: the autopilot selector in bits 0-7, the radio selector in bits 8-15, and
// the switch mode as a plain number in bits 16-17. Radio 2, ap 1 and switch 3 give 0x400 | 0x2 |
// 0x30000 = 0x30402. Position 8 sets no bit, which is how "none" is reported.
uint32_t selector_word(const selectors &s)
{
    uint32_t w = 0;
    if (s.ap >= 0 && s.ap < 8)
        w |= 1u << s.ap;
    if (s.radio >= 0 && s.radio < 8)
        w |= 1u << (8 + s.radio);
    return w | (static_cast<uint32_t>(s.sw & 3) << 16);
}

uint32_t encoder_word(int control)
{
    return event_word(EVENT_ENCODER, static_cast<uint32_t>(control));
}
uint32_t press_word(int control)
{
    return event_word(EVENT_PRESS, static_cast<uint32_t>(control));
}
uint32_t release_word(int control)
{
    return event_word(EVENT_RELEASE, static_cast<uint32_t>(control));
}

std::string event_frame(uint32_t word)
{
    // Ten characters and the terminator, so 16 bytes hold every word.
    char text[16];
    std::snprintf(text, sizeof text, "\x02%08X\x03", word);
    return text;
}

bool reply_parser::feed(char byte)
{
    // An STX starts afresh even inside a frame, so a frame that lost its ETX is dropped and
    // doesn't spoil the next one.
    if (byte == '\x02') {
        frame.clear();
        in_frame = true;
        return false;
    }
    if (!in_frame)
        return false;
    if (byte != '\x03') {
        frame += byte;
        return false;
    }
    in_frame = false;
    // Without two characters there is no code to take, and substr(2) below would throw on an empty
    // frame.
    if (frame.size() < 2)
        return false;
    const std::string code = frame.substr(0, 2), text = frame.substr(2);
    if (code == "00")
        pending.radio[0] = text;
    else if (code == "01")
        pending.radio[1] = text;
    else if (code == "10")
        pending.ap[0] = text;
    else if (code == "11")
        pending.ap[1] = text;
    else if (code == "20") {
        pending.leds = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
        // The count is taken from shown because pending is emptied after each reply and would
        // restart it at 1.
        pending.replies = shown.replies + 1;
        shown = pending;
        pending = display{};
        return true;
    }
    return false;
}

static const char *lamp(bool on)
{
    return on ? "(*)" : "( )";
}

std::string render(const display &d)
{
    const uint32_t l = d.leds;
    std::string flaps;
    // The lowest bit of the bar is drawn leftmost.
    for (int k = LED_FLAPS_BAR; k < LED_FLAPS_BAR + FLAPS_SEGMENTS; k++)
        flaps += (l >> k) & 1 ? "#" : ".";
    // Names stand in bit order from LED_AP_FIRST up. A larger AP_LAMPS needs more names here,
    // since the missing entries would be null and std::string can't be built from null.
    static const char *ap_names[AP_LAMPS] = {"AP", "IAS", "NAV", "BC", "APR", "HDG", "ALT", "VS", "A/T"};
    std::string ap_lamps;
    for (int k = 0; k < AP_LAMPS; k++)
        ap_lamps += std::string(ap_names[k]) + lamp((l >> (LED_AP_FIRST + k)) & 1) + " ";
    char buf[1024];
    // The arguments go row by row, radio then autopilot, not panel by panel. The width of 16 pads
    // short lines but doesn't cut long ones; only the buffer size bounds the whole text.
    std::snprintf(buf, sizeof buf,
                  "+------------------+   +------------------+\n"
                  "| %-16s |   | %-16s |\n"
                  "| %-16s |   | %-16s |\n"
                  "+------------------+   +------------------+\n"
                  "  radio                  autopilot\n"
                  "gear  L%s N%s R%s  moving%s   flaps [%s] moving%s\n"
                  "%s\n",
                  d.radio[0].c_str(), d.ap[0].c_str(), d.radio[1].c_str(), d.ap[1].c_str(), lamp(l & 1), lamp(l & 2),
                  lamp(l & 4), lamp(l & 8), flaps.c_str(), lamp(l & 0x200), ap_lamps.c_str());
    return buf;
}

std::string render_line(const display &d)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, "[%s|%s] [%s|%s] leds %08X", d.radio[0].c_str(), d.radio[1].c_str(), d.ap[0].c_str(),
                  d.ap[1].c_str(), d.leds);
    return buf;
}

namespace {

// A selector's position as a script names it: the control table's name,
// but the last position (none selected) is NONE and a position without a
// label (the table's "6th position") is PREFIX and its number from 0 (AP5).
std::string script_position(const char *const (&names)[PANEL_POSITIONS], int i, const char *prefix)
{
    if (i == PANEL_POSITIONS - 1)
        return "NONE";
    const std::string name = names[i], unlabelled = " position";
    // The size test comes first so that the subtraction can't wrap below zero for a name shorter
    // than the suffix.
    const bool numbered = name.size() > unlabelled.size() &&
                          name.compare(name.size() - unlabelled.size(), unlabelled.size(), unlabelled) == 0;
    return numbered ? prefix + std::to_string(i) : name;
}

// The position WORD names in a script (a name or a number), or -1.
int position(const std::string &word, const char *const (&names)[PANEL_POSITIONS], const char *prefix)
{
    // Names are tried before numbers, so a name made of digits wins over the same number.
    for (int i = 0; i < PANEL_POSITIONS; i++)
        if (word == script_position(names, i, prefix))
            return i;
    char *end;
    long v = std::strtol(word.c_str(), &end, 10);
    // strtol leaves end at the terminator for an empty word too, hence the separate test. The
    // range is checked on the long, before the cast could narrow it.
    if (!word.empty() && *end == '\0' && v >= 0 && v < PANEL_POSITIONS)
        return static_cast<int>(v);
    return -1;
}

}  // namespace

std::string script_positions(bool radio)
{
    std::string out;
    for (int i = 0; i < PANEL_POSITIONS; i++) {
        if (i)
            out += '|';
        // The prefixes must match those parse_script_line passes to position, or the names listed
        // here would not be accepted there.
        out += radio ? script_position(radio_position_names, i, "") : script_position(ap_position_names, i, "AP");
    }
    return out;
}

// Steps are appended, so one vector can collect a whole script. A refused line adds no step and
// leaves the selectors as they were.
bool parse_script_line(const std::string &line, selectors *s, std::vector<step> *out, std::string *error)
{
    // Without a # find gives npos, and substr then takes the whole line.
    std::istringstream in(line.substr(0, line.find('#')));
    std::string cmd, a, b;
    in >> cmd >> a >> b;
    if (cmd.empty())
        return true;
    auto event = [&](uint32_t w) { out->push_back({step::event, w, 0}); };
    // Base 0 takes decimal, 0x hex and leading-zero octal: "0x10" is 16 and "010" is 8. errno is
    // cleared first because strtol sets it on overflow but never resets it.
    auto number = [&](const std::string &t, long *v) {
        char *end;
        errno = 0;
        *v = std::strtol(t.c_str(), &end, 0);
        return !t.empty() && *end == '\0' && errno != ERANGE;
    };
    long n = 0;
    // A known command with a bad argument fails its condition, matches none of the later branches
    // and ends in "cannot read".
    if (cmd == "radio" && (n = position(a, radio_position_names, "")) >= 0) {
        s->radio = static_cast<int>(n);
        // The word carries all three selectors, so S has to persist from line to line: "radio 2"
        // and then "ap 3", with switch 0, send 0x408 the second time.
        event(selector_word(*s));
    } else if (cmd == "ap" && (n = position(a, ap_position_names, "AP")) >= 0) {
        s->ap = static_cast<int>(n);
        event(selector_word(*s));
    } else if (cmd == "switch" && number(a, &n) && n >= 0 && n <= 3) {
        s->sw = static_cast<int>(n);
        event(selector_word(*s));
    } else if (cmd == "turn" && (a == "radio" || a == "ap") && number(b.empty() ? "+1" : b, &n) &&
               (n < 0 ? -n : n) > MAX_TURN) {
        *error = "a turn takes at most " + std::to_string(MAX_TURN) + " steps: " + line;
        return false;
    } else if (cmd == "turn" && (a == "radio" || a == "ap") && number(b.empty() ? "+1" : b, &n)) {
        // The sign picks the direction and the size the number of events: "turn radio -3" gives
        // three CTL_RADIO_DOWN events, a missing count one step up, and 0 none.
        int up = a == "radio" ? CTL_RADIO_UP : CTL_AP_UP, down = a == "radio" ? CTL_RADIO_DOWN : CTL_AP_DOWN;
        for (long k = 0; k < (n < 0 ? -n : n); k++)
            event(encoder_word(n < 0 ? down : up));
    } else if ((cmd == "press" || cmd == "release" || cmd == "click") && number(a, &n) && n >= 0 && n < 65536) {
        // A click passes both tests and gives the press before the release.
        if (cmd != "release")
            event(press_word(static_cast<int>(n)));
        if (cmd != "press")
            event(release_word(static_cast<int>(n)));
    } else if (cmd == "step" || cmd == "submode") {
        int c = cmd == "step" ? CTL_STEP : CTL_SUBMODE;
        event(press_word(c));
        event(release_word(c));
    } else if (cmd == "event" && number("0x" + a, &n)) {
        event(static_cast<uint32_t>(n));
    } else if (cmd == "wait" && number(a, &n) && n >= 0 && n <= 3600000) {
        out->push_back({step::wait, 0, static_cast<int>(n)});
    } else if (cmd == "refresh") {
        out->push_back({step::refresh, 0, 0});
    } else if (cmd == "print") {
        out->push_back({step::print, 0, 0});
    } else {
        *error = "cannot read: " + line;
        return false;
    }
    return true;
}

std::string escape(const std::string &bytes)
{
    std::string out;
    // Unsigned, so that a byte from 0x80 up prints as two hex digits; a negative char would be
    // widened to eight.
    for (unsigned char c : bytes) {
        if (c == 0x02)
            out += "<STX>";
        else if (c == 0x03)
            out += "<ETX>";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

std::string unescape(const std::string &text)
{
    std::string out;
    // No increment here: each branch moves on by the length of what it consumed.
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 5, "<STX>") == 0) {
            out += '\x02';
            i += 5;
        } else if (text.compare(i, 5, "<ETX>") == 0) {
            out += '\x03';
            i += 5;
        } else if (text.compare(i, 2, "\\\\") == 0) {
            // Both backslashes are consumed together, so an x after them is plain text and doesn't
            // start an escape.
            out += '\\';
            i += 2;
        } else if (text.compare(i, 2, "\\x") == 0 && i + 4 <= text.size()) {
            out += static_cast<char>(std::strtol(text.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 4;
        } else
            out += text[i++];
    }
    return out;
}

bool parse_record_line(const std::string &line, record *out)
{
    size_t sp = line.find(' ');
    // The length is tested before the marker is read. In "120 > text" the space is at 3, the
    // marker at 4 and the text from 6.
    if (sp == std::string::npos || sp + 2 > line.size() ||
        (line[sp + 1] != '>' && line[sp + 1] != '<' && line[sp + 1] != '='))
        return false;
    if (sp + 2 < line.size() && line[sp + 2] != ' ')
        return false;
    out->ms = std::strtol(line.substr(0, sp).c_str(), nullptr, 10);
    out->sent = line[sp + 1] == '>';
    out->wait = line[sp + 1] == '=';
    const std::string rest = sp + 3 <= line.size() ? line.substr(sp + 3) : "";
    out->bytes = out->wait ? rest : unescape(rest);
    // A wait mark may have an empty label, but a chunk must hold at least one byte. OUT is already
    // filled in when this returns false.
    return out->wait || !out->bytes.empty();
}

bool same_shown(const display &a, const display &b)
{
    return a.radio[0] == b.radio[0] && a.radio[1] == b.radio[1] && a.ap[0] == b.ap[0] && a.ap[1] == b.ap[1] &&
           a.leds == b.leds;
}

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// GOT has the form of WANT with other digits: the same length, and the same
// character wherever either of them is not a digit.
bool other_digits(const std::string &got, const std::string &want)
{
    if (got.size() != want.size())
        return false;
    for (size_t i = 0; i < got.size(); i++)
        if (got[i] != want[i] && !(is_digit(got[i]) && is_digit(want[i])))
            return false;
    return true;
}

// A line of GOT between FROM and TO: one of the two, or, where the line
// changes between them, either's form with other digits.
bool line_between(const std::string &got, const std::string &from, const std::string &to)
{
    // GOT must fit the form of both ends, so a line whose length or letters change admits only the
    // two exact texts. Between "118.00" and "121.50", "119.25" passes; the digits are not compared
    // by value.
    return got == from || got == to || (from != to && other_digits(got, from) && other_digits(got, to));
}

}  // namespace

fit fit_reply(const std::vector<display> &states, size_t *at, bool knob, const display &got)
{
    if (*at < states.size() && same_shown(got, states[*at]))
        return fit::same;
    // The nearest later match is taken, so *AT skips no more than it must. With states A, B, C and
    // *AT at 0, a reply of C moves it to 2, and an earlier state is no longer matched exactly.
    for (size_t q = *at + 1; q < states.size(); q++)
        if (same_shown(got, states[q])) {
            *at = q;
            return fit::in_order;
        }
    if (knob && *at < states.size()) {
        const display &from = states[*at];
        // Any later state may be the far end, as the replay can leave some out. Each line is
        // judged on its own, so one may still be old while another is new. *AT stays put, because
        // no recorded state has been reached.
        for (size_t q = *at + 1; q < states.size(); q++) {
            const display &to = states[q];
            if ((got.leds == from.leds || got.leds == to.leds) &&
                line_between(got.radio[0], from.radio[0], to.radio[0]) &&
                line_between(got.radio[1], from.radio[1], to.radio[1]) &&
                line_between(got.ap[0], from.ap[0], to.ap[0]) && line_between(got.ap[1], from.ap[1], to.ap[1]))
                return fit::intermediate;
        }
    }
    return fit::differs;
}

}  // namespace panel
