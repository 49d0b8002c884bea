// tavu-panel: a virtual panel set on a serial device or a pseudo-terminal of
// its own. Interactive in a terminal, or driven by a script; it can record
// the serial stream in both directions and replay a recording.
#include "fd_drain.h"
#include "key_view.h"
#include "panel_proto.h"
#include "../common/raw_pty.h"
#include "../common/regular_file.h"
#include "tavu_version.h"

#include "config/key_grammar.h"

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sstream>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace panel;
using clock_type = std::chrono::steady_clock;

namespace {

volatile std::sig_atomic_t interrupted = 0;
void on_signal(int)
{
    interrupted = 1;
}

int fd = -1;
reply_parser parser;
std::FILE *recording = nullptr;
clock_type::time_point t0 = clock_type::now();

long now_ms()
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0).count());
}

void note(bool sent, const std::string &bytes)
{
    if (recording && !bytes.empty()) {
        std::fprintf(recording, "%ld %c %s\n", now_ms(), sent ? '>' : '<', escape(bytes).c_str());
        std::fflush(recording);
    }
}

void send_bytes(const std::string &bytes)
{
    note(true, bytes);
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

// Reads what has arrived within TIMEOUT_MS; returns true once a whole reply came.
bool pump(int timeout_ms)
{
    bool got = false;
    const auto until = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    fd_drain::drain(fd, timeout_ms, [&](const char *bytes, size_t n) {
        note(false, std::string(bytes, n));
        for (size_t i = 0; i < n; i++)
            got |= parser.feed(bytes[i]);
        return got ? 0 : fd_drain::ms_left(until);
    });
    return got;
}

// How long a reply may take: a plugin that runs answers every frame at once
// from its reader thread, so one that has not answered by then has stopped
// (its host quit, the line went away) and a script gives up.
constexpr auto ANSWER_WAIT = std::chrono::seconds(2);

// Sends BYTES and waits for the reply; false when none comes in ANSWER_WAIT.
bool exchange(const std::string &bytes)
{
    send_bytes(bytes);
    auto until = clock_type::now() + ANSWER_WAIT;
    while (clock_type::now() < until && !interrupted)
        if (pump(50))
            return true;
    return false;
}

void raw(int f)
{
    termios tio{};
    if (tcgetattr(f, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetispeed(&tio, B115200);
        cfsetospeed(&tio, B115200);
        tcsetattr(f, TCSANOW, &tio);
    }
}

void usage()
{
    std::puts("usage: tavu-panel (--pty [--link PATH] | --port PATH) [options]\n"
              "  --pty             create a pseudo-terminal and print its path for the configuration\n"
              "  --link PATH       also make PATH a symbolic link to it\n"
              "  --port PATH       use an existing serial device\n"
              "  --board N         the plugin's board 1 to 4 this panel is (default 1): its key sections are\n"
              "                    [BoardN.Key...] of --config, its port [serialN]; run one panel per board\n"
              "  --script FILE     run the controls of FILE ('-' for standard input) and print each reply\n"
              "  --run \"A; B\"      run controls given on the command line\n"
              "  --wait-ready N    first wait up to N seconds for the plugin to answer (default 10)\n"
              "  --gap MS          pause after each script step before the display is read (default 100);\n"
              "                    then it is read until two replies agree\n"
              "  --record FILE     record the serial stream in both directions with timestamps\n"
              "  --replay FILE     send the panel's side of a recording with its timing, print the replies\n"
              "  --check           with --replay: exit 1 unless the replies show what the recording shows: the\n"
              "                    same state wherever the panel waited (the end of each script step), and in\n"
              "                    between the recorded states in order; as the simulator's timing allows, a\n"
              "                    state may be left out, shown longer, or (while a knob turns) shown between\n"
              "                    recorded ones\n"
              "  --config FILE     the configuration the plugin uses: the interactive panel shows what each\n"
              "                    control does with it (read again whenever it changes)\n"
              "  --show FILE       the interactive panel shows the last lines of FILE as it grows (the host's\n"
              "                    --trace of the plugin's writes and commands)\n"
              "  --version         print the version and exit\n"
              "without --script, --run or --replay the panel is interactive (press ? for help)");
    std::printf("script controls: radio %s, ap %s,\n", script_positions(true).c_str(), script_positions(false).c_str());
    std::puts("  switch N, turn radio|ap [+-]N, press N, release N, click N, step, submode, event HEX,\n"
              "  wait MS, refresh, print");
}

// The interactive panel's keys, with the control table's names and numbers.
std::string help_text()
{
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "1-8 radio selector %s..%s  9 none | a autopilot selector | w switch mode\n"
                  "<- -> radio knob  [ ] autopilot knob | s step (%d)  m submode (%d)  p autopilot button (%d)\n"
                  "b N Enter click button N  d N Enter hold button N down  u N Enter release it | ? help  q quit",
                  radio_position_names[RB_COM1], radio_position_names[RB_CRS], CTL_STEP, CTL_SUBMODE, CTL_AP_BUTTON);
    return buf;
}

// Asks for the display until a reply comes; false when none comes before
// UNTIL or within ANSWER_WAIT.
bool poll_display(clock_type::time_point until)
{
    until = std::min(until, clock_type::now() + ANSWER_WAIT);
    const int asked = parser.shown.replies;
    send_bytes("\x02\x03");
    while (parser.shown.replies == asked && clock_type::now() < until && !interrupted)
        pump(50);
    return parser.shown.replies != asked;
}

// The radio mode the display shows: the first word of its first radio line
// ("COM1", "NAV2"; "" with the selector at none). It stands for the panel
// state the plugin holds, while the figures beside it are the simulator's.
std::string radio_mode(const display &d)
{
    return d.radio[0].substr(0, d.radio[0].find(' '));
}

enum class seen { yes, no, lost };

// Sends WORD, a selector word (the same word again changes nothing), and
// asks for the display until its radio mode is (or, with IS false, is no
// longer) MODE. The word is sent again every tenth of a second: one that
// came before the plugin took events is gone.
seen selector_shown(uint32_t word, const std::string &mode, bool is, clock_type::time_point until)
{
    auto resend = clock_type::now();
    while (clock_type::now() < until && !interrupted) {
        if (clock_type::now() >= resend) {
            send_bytes(event_frame(word));
            resend = clock_type::now() + std::chrono::milliseconds(100);
        }
        if (!poll_display(until))
            return clock_type::now() < until && !interrupted ? seen::lost : seen::no;
        if ((radio_mode(parser.shown) == mode) == is)
            return seen::yes;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return seen::no;
}

bool wait_ready(double seconds)
{
    auto until = clock_type::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    bool answered = false;
    while (clock_type::now() < until && !interrupted && !answered) {
        send_bytes("\x02\x03");
        answered = pump(200);
    }
    if (!answered)
        return false;
    // The plugin answers as soon as its reader runs, before the simulator
    // has enabled it and run its first cycle; events sent before that are
    // not performed, and that first cycle fills in the display's figures.
    // Wait until events are performed: the radio selector turned to none
    // takes the radio mode off the display, and back where the panel stands
    // (its start position) brings the plugin's start mode back, so both were
    // performed and the panel is in its start state. Only the mode is
    // compared: the figures change with the first cycle alone.
    const std::string start = radio_mode(parser.shown);
    if (start.empty())
        return true;  // a display that shows no radio mode: nothing to wait on
    selectors none;
    none.radio = 8;
    seen off = selector_shown(selector_word(none), start, false, until);
    if (off == seen::lost)
        return false;
    if (off == seen::no)
        return true;  // events that change nothing shown: nothing to wait on
    return selector_shown(selector_word(selectors{}), start, true, until) != seen::lost;
}

// After a script step: the panel waits for the plugin to act. Asks for the
// display until two replies in a row agree (a cycle takes every waiting step,
// but a button press and its release take a cycle each, and a dataref written
// shows after the next), then marks the point in the recording.
// False when a reply did not come.
bool settle(int gap_ms, const std::string &label)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    auto until = clock_type::now() + std::chrono::seconds(2);
    if (!poll_display(clock_type::time_point::max()))
        return false;
    for (display last = parser.shown; clock_type::now() < until && !interrupted; last = parser.shown) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (!poll_display(clock_type::time_point::max()))
            return false;
        if (same_shown(parser.shown, last))
            break;
    }
    if (recording) {
        std::fprintf(recording, "%ld = %s\n", now_ms(), label.c_str());
        std::fflush(recording);
    }
    return true;
}

// A script ends when the plugin stops answering.
int no_answer()
{
    if (interrupted)
        return 1;
    std::fflush(stdout);
    std::fprintf(stderr, "tavu-panel: no answer from the plugin\n");
    return 1;
}

int run_script(const std::vector<std::string> &lines, int gap_ms)
{
    selectors s;
    for (auto &line : lines) {
        std::vector<step> steps;
        std::string error;
        if (!parse_script_line(line, &s, &steps, &error)) {
            std::fprintf(stderr, "tavu-panel: %s\n", error.c_str());
            return 2;
        }
        std::string label = line.substr(0, line.find('#'));
        while (!label.empty() && label.back() == ' ')
            label.pop_back();
        bool sent = false;
        for (auto &st : steps) {
            if (interrupted)
                return 1;
            switch (st.kind) {
            case step::event:
                // One event per simulator cycle or so: a real panel does not
                // send faster than a hand turns a knob.
                if (!exchange(event_frame(st.word)))
                    return no_answer();
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                sent = true;
                break;
            case step::wait:
                std::this_thread::sleep_for(std::chrono::milliseconds(st.ms));
                break;
            case step::refresh:
                sent = true;
                break;
            case step::print:
                if (!exchange("\x02\x03"))
                    return no_answer();
                std::printf("%s", render(parser.shown).c_str());
                break;
            }
        }
        if (sent) {
            // A reply shows the state before its frame's event: let the
            // simulator act, then ask again.
            if (!settle(gap_ms, label))
                return no_answer();
            std::printf("%-16s %s\n", label.c_str(), render_line(parser.shown).c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}

// The class of the event word in FRAME (STX, eight hex digits, ETX), or -1.
int frame_class(const std::string &bytes, size_t at)
{
    if (at + 10 > bytes.size() || bytes[at] != '\x02' || bytes[at + 9] != '\x03')
        return -1;
    const char c = bytes[at + 1];
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : -1;
}

bool has_encoder_step(const std::string &bytes)
{
    for (size_t i = 0; i < bytes.size(); i++)
        if (frame_class(bytes, i) == 2)
            return true;
    return false;
}

bool only_polls(const std::string &bytes)
{
    if (bytes.empty() || bytes.size() % 2)
        return false;
    for (size_t i = 0; i < bytes.size(); i += 2)
        if (bytes.compare(i, 2, "\x02\x03") != 0)
            return false;
    return true;
}

// Each sent chunk of a recording is answered by what the recording received
// until the next sent chunk; a replay compares reply by reply.
struct chunk {
    size_t record;
    display expected;  // the display after the recorded replies
    int replies;       // 0 when the recording got no reply
    bool wait;         // the panel waited for the plugin here
    bool knob;         // it holds an encoder step
};

std::vector<record> read_records(const std::string &text)
{
    std::istringstream in(text);
    std::vector<record> records;
    for (std::string line; std::getline(in, line);) {
        record r;
        if (parse_record_line(line, &r))
            records.push_back(r);
    }
    return records;
}

std::vector<chunk> make_chunks(const std::vector<record> &records)
{
    std::vector<chunk> chunks;
    bool marked = false;
    for (auto &r : records)
        marked |= r.wait;
    long last_sent_ms = -1000000;
    for (size_t i = 0; i < records.size(); i++) {
        if (!records[i].sent)
            continue;
        reply_parser want;
        int want_replies = 0;
        bool wait = false;
        for (size_t j = i + 1; j < records.size() && !records[j].sent; j++) {
            if (records[j].wait) {
                wait = true;
                continue;
            }
            for (char c : records[j].bytes)
                want_replies += want.feed(c);
        }
        // A recording without marks (made by hand at the interactive panel):
        // a display poll well after the panel's last frame counts as a wait.
        if (!marked)
            wait = only_polls(records[i].bytes) && records[i].ms - last_sent_ms >= 150;
        last_sent_ms = records[i].ms;
        chunks.push_back({i, want.shown, want_replies, wait && want_replies > 0, has_encoder_step(records[i].bytes)});
    }
    return chunks;
}

// The stretches between points where the panel waited: the recorded states
// of each, from the state where it last waited to the next one.
struct stretch {
    std::vector<display> states;
    size_t at = 0;
    bool knob = false;
    size_t end = 0;  // the chunk that ends the current stretch

    void begin(const std::vector<chunk> &chunks, size_t from, const display *settled)
    {
        states.clear();
        at = 0;
        knob = false;
        if (settled)
            states.push_back(*settled);
        for (size_t n = from; n < chunks.size(); n++) {
            if (chunks[n].replies)
                states.push_back(chunks[n].expected);
            knob |= chunks[n].knob;
            end = n;
            if (chunks[n].wait)
                break;
        }
    }
};

// Sends a chunk's bytes and waits for its replies, however busy the machine
// is (the bound only ends a replay into a plugin that stopped). Where the
// recorded panel waited for the plugin to act, so does the replay, asking
// again until the plugin shows the recorded state (or plainly never will).
// Returns true when it had to wait so.
bool send_chunk(const chunk &c, const record &r)
{
    int before = parser.shown.replies;
    send_bytes(r.bytes);
    auto until = clock_type::now() + std::chrono::seconds(10);
    while (parser.shown.replies - before < c.replies && clock_type::now() < until)
        pump(50);
    if (!c.wait || same_shown(parser.shown, c.expected))
        return false;
    auto settle_until = clock_type::now() + std::chrono::seconds(2);
    while (!same_shown(parser.shown, c.expected) && clock_type::now() < settle_until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        send_bytes("\x02\x03");
        const int asked = parser.shown.replies;
        auto reply_until = clock_type::now() + std::chrono::seconds(10);
        while (parser.shown.replies == asked && clock_type::now() < reply_until)
            pump(50);
    }
    return true;
}

// How the display GOT after chunk C fits the recording.
fit judge(const chunk &c, stretch *s, const display &got)
{
    if (same_shown(got, c.expected)) {
        // Its own recorded state: the replay has reached it.
        for (size_t q = s->at; q < s->states.size(); q++)
            if (same_shown(s->states[q], got)) {
                s->at = q;
                break;
            }
        return fit::same;
    }
    if (c.wait)
        return fit::differs;  // a settled state must be the recorded one
    const fit f = fit_reply(s->states, &s->at, s->knob, got);
    return f == fit::same ? fit::in_order : f;  // the state before it, shown late
}

int replay(const std::string &text, bool check)
{
    const std::vector<record> records = read_records(text);
    const std::vector<chunk> chunks = make_chunks(records);
    stretch s;
    s.begin(chunks, 0, nullptr);
    int mismatches = 0, compared = 0, in_order = 0, intermediate = 0, waited = 0;
    auto start = clock_type::now();
    for (size_t k = 0; k < chunks.size(); k++) {
        const chunk &c = chunks[k];
        const record &r = records[c.record];
        std::this_thread::sleep_until(start + std::chrono::milliseconds(r.ms));
        waited += send_chunk(c, r);
        const display got = parser.shown;
        std::printf("%s\n", render_line(got).c_str());
        if (c.replies) {
            compared++;
            const fit f = judge(c, &s, got);
            in_order += f == fit::in_order;
            intermediate += f == fit::intermediate;
            if (f == fit::differs) {
                mismatches++;
                std::printf("  expected %s\n", render_line(c.expected).c_str());
            }
        }
        if (k == s.end)
            s.begin(chunks, k + 1, c.replies ? &c.expected : nullptr);
    }
    std::printf("replayed %d replies, %d differ (%d showed a recorded change early or late, %d a knob state between "
                "recorded ones; waited for %d)\n",
                compared, mismatches, in_order, intermediate, waited);
    return check && mismatches ? 1 : 0;
}

// Reads a script or a recording: a regular file only, opened without
// blocking (a FIFO or a device would hold the panel up or fill its memory).
// False with the system's reason, or what the file is.
bool read_input(const std::string &path, std::string *text, std::string *reason)
{
    return regular_file::read(path, text, reason);
}

std::string pty_name;  // the pseudo-terminal, when the panel made one

// One line per key the decoder hands on for WORD: the code and what the
// configuration in use assigns to it.
std::string keys_text(uint32_t word)
{
    std::string o;
    for (auto &k : key_view::event(word)) {
        char buf[200];
        std::snprintf(buf, sizeof buf, "%skey %04X: %s", o.empty() ? "" : ", ", static_cast<unsigned>(k.code),
                      k.assigned.c_str());
        o += buf;
    }
    return o.empty() ? "no key (a selector or mode change)" : o;
}

// The last LINES whole lines of the file at PATH (its last 8 KB at most).
std::vector<std::string> tail_lines(const std::string &path, size_t lines)
{
    std::vector<std::string> out;
    const int f = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (f < 0)
        return out;
    struct stat st { };
    if (fstat(f, &st) == 0 && S_ISREG(st.st_mode)) {
        const off_t from = st.st_size > 8192 ? st.st_size - 8192 : 0;
        std::string text(static_cast<size_t>(st.st_size - from), '\0');
        const ssize_t n = pread(f, text.data(), text.size(), from);
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        if (from > 0 && !out.empty())
            out.erase(out.begin());  // cut in the middle
        if (out.size() > lines)
            out.erase(out.begin(), out.end() - static_cast<long>(lines));
    }
    close(f);
    return out;
}

// The interactive panel's keys: what each one does.
enum class key_does { radio, ap_next, switch_next, turn, click, number, help, quit };

struct key_binding {
    char key;
    key_does does;
    int arg;  // the radio position, the control turned or clicked, or the number's use
};

const key_binding KEYS[] = {
    {'1', key_does::radio, 0},
    {'2', key_does::radio, 1},
    {'3', key_does::radio, 2},
    {'4', key_does::radio, 3},
    {'5', key_does::radio, 4},
    {'6', key_does::radio, 5},
    {'7', key_does::radio, 6},
    {'8', key_does::radio, 7},
    {'9', key_does::radio, 8},
    {'a', key_does::ap_next, 0},
    {'w', key_does::switch_next, 0},
    {'>', key_does::turn, CTL_RADIO_UP},
    {'=', key_does::turn, CTL_RADIO_UP},
    {'<', key_does::turn, CTL_RADIO_DOWN},
    {'-', key_does::turn, CTL_RADIO_DOWN},
    {']', key_does::turn, CTL_AP_UP},
    {'[', key_does::turn, CTL_AP_DOWN},
    {'s', key_does::click, CTL_STEP},
    {'m', key_does::click, CTL_SUBMODE},
    {'p', key_does::click, CTL_AP_BUTTON},
    {'b', key_does::number, 'b'},  // click button N
    {'d', key_does::number, 'd'},  // hold button N down
    {'u', key_does::number, 'u'},  // release button N
    {'?', key_does::help, 0},
    {'q', key_does::quit, 0},
};

// A button number being typed after b, d or u: digits, then Enter.
struct number_entry {
    char kind = 0;  // 'b', 'd' or 'u' while a number is typed
    std::string digits;
};

// What the interactive panel shows besides the display.
struct screen {
    std::string config_file;
    bool help = true;
    bool answered = false;  // a reply has come since the start
    bool silent = false;    // and none for a while
    std::string status = "ready", last_keys;
    std::vector<int> held;  // buttons held down
    number_entry entry;
    std::string show_file;                 // another program's file shown under the panel
    std::vector<std::string> shown_lines;  // its last lines
};

// Takes key K into the number being typed; buttons to press or release go to
// WORDS. Anything but a digit, Enter after digits, or a backspace leaves the
// entry.
void number_key(char k, screen *sc, std::vector<uint32_t> *words)
{
    number_entry &e = sc->entry;
    if (k >= '0' && k <= '9' && e.digits.size() < 5) {
        e.digits += k;
    } else if ((k == '\n' || k == '\r') && !e.digits.empty()) {
        const int c = std::atoi(e.digits.c_str()) & 0xFFFF;
        if (e.kind != 'u')
            words->push_back(press_word(c));
        if (e.kind != 'd')
            words->push_back(release_word(c));
        if (e.kind == 'd' && std::find(sc->held.begin(), sc->held.end(), c) == sc->held.end())
            sc->held.push_back(c);
        if (e.kind == 'u')
            sc->held.erase(std::remove(sc->held.begin(), sc->held.end(), c), sc->held.end());
        e = {};
    } else if (k == 0x7f || k == '\b') {
        if (!e.digits.empty())
            e.digits.pop_back();
    } else {
        e = {};
    }
}

// Does what the key table binds to K; events to send go to WORDS. True when
// the screen changes by itself (not by an event sent).
bool control_key(char k, selectors *s, screen *sc, std::vector<uint32_t> *words)
{
    const key_binding *b = nullptr;
    for (auto &kb : KEYS)
        if (kb.key == k)
            b = &kb;
    if (!b)
        return false;
    switch (b->does) {
    case key_does::radio:
        s->radio = b->arg;
        words->push_back(selector_word(*s));
        return false;
    case key_does::ap_next:
        s->ap = (s->ap + 1) % 9;
        words->push_back(selector_word(*s));
        return false;
    case key_does::switch_next:
        s->sw = (s->sw + 1) % 4;
        words->push_back(selector_word(*s));
        return false;
    case key_does::turn:
        words->push_back(encoder_word(b->arg));
        return false;
    case key_does::click:
        words->push_back(press_word(b->arg));
        words->push_back(release_word(b->arg));
        return false;
    case key_does::number:
        sc->entry = {static_cast<char>(b->arg), ""};
        return true;
    case key_does::help:
        sc->help = !sc->help;
        return true;
    case key_does::quit:
        interrupted = 1;
        return false;
    }
    return false;
}

// The keys typed, N of them: a number being typed takes each key, the arrow
// keys' escape sequences turn the radio knob, the rest go by the key table.
// True when the screen changes by itself.
bool typed(const char *keys, ssize_t n, selectors *s, screen *sc, std::vector<uint32_t> *words)
{
    bool dirty = false;
    for (ssize_t i = 0; i < n; i++) {
        char k = keys[i];
        if (sc->entry.kind) {
            number_key(k, sc, words);
            dirty = true;
            continue;
        }
        if (k == '\x1b' && i + 2 < n && keys[i + 1] == '[') {
            k = keys[i + 2] == 'C' ? '>' : keys[i + 2] == 'D' ? '<' : 0;
            i += 2;
        }
        dirty |= control_key(k, s, sc, words);
    }
    return dirty;
}

// Draws the whole screen: where the panel is, the display, the configuration
// and what the decoder holds, the last event sent, help, the number typed.
void draw(const screen &sc)
{
    const std::string &config_file = sc.config_file;
    const int board = key_view::board();
    std::string where = board == 1 ? "" : "board " + std::to_string(board) + (pty_name.empty() ? "   " : ", ");
    if (!pty_name.empty())
        where += "pseudo-terminal " + pty_name + "   ";
    std::string cfg = config_file.empty() ? "no configuration given (--config FILE shows what each key does)"
                      : key_view::records() < 0
                          ? "configuration " + config_file + " not readable yet"
                          : "configuration " + config_file + ", " + std::to_string(key_view::records()) +
                                (key_view::records() == 1 ? " key record" : " key records") +
                                (board == 1 ? "" : " of board " + std::to_string(board));
    std::string answer = !sc.silent    ? ""
                         : sc.answered ? "   no answer from the plugin: its replies stopped"
                                       : "   no answer from the plugin yet";
    std::string held_text;
    for (int h : sc.held) {
        held_text += ' ';
        held_text += std::to_string(h);
    }
    std::printf("\x1b[H\x1b[2J%s%s\n%s\n%s\nstate: %s%s\n%s\n%s\n", where.c_str(), answer.c_str(),
                render(parser.shown).c_str(), cfg.c_str(), key_view::state_text().c_str(),
                held_text.empty() ? "" : ("   held down:" + held_text).c_str(), sc.status.c_str(),
                sc.last_keys.c_str());
    if (sc.help) {
        std::printf("%s\nwhat the controls do here:\n", help_text().c_str());
        for (auto &l : key_view::labels())
            std::printf("  %s\n", l.c_str());
    } else {
        std::printf("press ? for help\n");
    }
    if (!sc.show_file.empty()) {
        std::printf("the last lines of %s:\n", sc.show_file.c_str());
        for (auto &l : sc.shown_lines)
            std::printf("  %s\n", l.c_str());
    }
    const char kind = sc.entry.kind;
    if (kind)
        std::printf("%s button number: %s",
                    kind == 'b'   ? "click"
                    : kind == 'd' ? "hold"
                                  : "release",
                    sc.entry.digits.c_str());
    std::fflush(stdout);
}

// The terminal's keys one at a time, unechoed; false when standard input is
// no terminal. What it was is kept in *SAVED.
bool keys_raw(termios *saved)
{
    if (tcgetattr(0, saved) != 0)
        return false;
    termios r = *saved;
    r.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    r.c_cc[VMIN] = 0;
    r.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &r);
    return true;
}

// The files the screen follows, and when each was last looked at.
struct followed {
    std::string config_file, show_file;
    clock_type::time_point last_look, last_show;
    long long shown_size = -2;
};

// Looks at the followed files again when their time has come; true when
// what the screen shows of them changed.
bool look_at_files(followed &f, screen &sc, clock_type::time_point now)
{
    bool dirty = false;
    // The configuration may appear or change while the panel runs.
    if (now - f.last_look > std::chrono::seconds(1)) {
        f.last_look = now;
        const int before = key_view::records();
        key_view::load(f.config_file);
        dirty |= key_view::records() != before;
    }
    // What another program writes (the host's trace of its writes and
    // commands), shown as it grows.
    if (!f.show_file.empty() && now - f.last_show > std::chrono::milliseconds(200)) {
        f.last_show = now;
        struct stat st { };
        const long long size = stat(f.show_file.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
        if (size != f.shown_size) {
            f.shown_size = size;
            sc.shown_lines = tail_lines(f.show_file, 8);
            dirty = true;
        }
    }
    return dirty;
}

// The N KEYS typed: the events they make are sent. True when the screen
// changed.
bool keys_typed(const char *keys, ssize_t n, selectors *s, screen *sc)
{
    std::vector<uint32_t> words;
    bool dirty = typed(keys, n, s, sc, &words);
    for (uint32_t w : words) {
        send_bytes(event_frame(w));
        char text[32];
        std::snprintf(text, sizeof text, "sent %08X", w);
        sc->status = text;
        sc->last_keys = keys_text(w);
        dirty = true;
    }
    return dirty;
}

// The panel at the terminal: keys typed become events, the display is asked
// for every 200 ms, and the screen is drawn again whenever it changes.
int interactive(const std::string &config_file, const std::string &show_file)
{
    termios saved{};
    const bool tty = keys_raw(&saved);
    selectors s;
    screen sc;
    sc.config_file = config_file;
    bool dirty = true;
    const auto started = clock_type::now();
    auto last_refresh = started, last_reply = started;
    sc.show_file = show_file;
    followed files{config_file, show_file, started - std::chrono::seconds(1), started - std::chrono::seconds(1)};
    while (!interrupted) {
        const auto now = clock_type::now();
        dirty |= look_at_files(files, sc, now);
        // Replies stop: say so until they come back.
        const bool quiet_now = now - last_reply > std::chrono::milliseconds(1000);
        if (quiet_now != sc.silent) {
            sc.silent = quiet_now;
            dirty = true;
        }
        if (dirty) {
            draw(sc);
            dirty = false;
        }
        pollfd p[2] = {{0, POLLIN, 0}, {fd, POLLIN, 0}};
        poll(p, 2, 50);
        if ((p[1].revents & POLLIN) && pump(0)) {
            dirty = true;
            sc.answered = true;
            last_reply = clock_type::now();
        }
        if (clock_type::now() - last_refresh > std::chrono::milliseconds(200)) {
            send_bytes("\x02\x03");
            last_refresh = clock_type::now();
        }
        if (!(p[0].revents & (POLLIN | POLLHUP)))
            continue;
        char keys[8];
        ssize_t n = read(0, keys, sizeof keys);
        if (n <= 0)
            break;
        dirty |= keys_typed(keys, n, &s, &sc);
    }
    if (tty)
        tcsetattr(0, TCSANOW, &saved);
    std::printf("\n");
    return 0;
}

}  // namespace

namespace {

// What the command line asks for.
struct panel_options {
    std::string port, link, script, run, record_path, replay_path, config_file, show_file;
    bool make_pty = false, check = false;
    int board = 1;
    double ready = 10;
    int gap = 100;
};

// The status the options end the panel with; GO_ON when it goes on.
constexpr int GO_ON = -1;

int parse_options(int argc, char **argv, panel_options *o)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tavu-panel: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--pty")
            o->make_pty = true;
        else if (a == "--link")
            o->link = next();
        else if (a == "--port")
            o->port = next();
        else if (a == "--board") {
            const std::string v = next();
            if (v.size() != 1 || v[0] < '1' || v[0] > '0' + CONFIG_BOARDS) {
                std::fprintf(stderr, "tavu-panel: --board wants a board from 1 to %d, not \"%s\"\n", CONFIG_BOARDS,
                             v.c_str());
                return 2;
            }
            o->board = v[0] - '0';
        } else if (a == "--script")
            o->script = next();
        else if (a == "--run")
            o->run = next();
        else if (a == "--wait-ready")
            o->ready = std::atof(next().c_str());
        else if (a == "--gap")
            o->gap = std::atoi(next().c_str());
        else if (a == "--record")
            o->record_path = next();
        else if (a == "--replay")
            o->replay_path = next();
        else if (a == "--check")
            o->check = true;
        else if (a == "--config")
            o->config_file = next();
        else if (a == "--show")
            o->show_file = next();
        else if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (a == "--version") {
            std::puts("tavu-panel " TAVU_VERSION);
            return 0;
        } else {
            std::fprintf(stderr, "tavu-panel: unknown option %s\n", a.c_str());
            usage();
            return 2;
        }
    }
    return GO_ON;
}

// What the panel is to do, read and checked before it opens a line or waits
// for the plugin: a mistake is told at once. The script's lines in *LINES,
// the recording to replay in *REPLAY_TEXT, the file to record to in *RECORD_FILE.
int read_inputs(const panel_options &o, std::vector<std::string> *lines, std::string *replay_text,
                std::FILE **record_file)
{
    std::string text, reason;
    if (!o.run.empty()) {
        std::stringstream ss(o.run);
        for (std::string l; std::getline(ss, l, ';');)
            lines->push_back(l.substr(l.find_first_not_of(' ') == std::string::npos ? 0 : l.find_first_not_of(' ')));
    } else if (o.script == "-") {
        for (std::string l; std::getline(std::cin, l);)
            lines->push_back(l);
    } else if (!o.script.empty()) {
        if (!read_input(o.script, &text, &reason)) {
            std::fprintf(stderr, "tavu-panel: cannot read the script %s: %s\n", o.script.c_str(), reason.c_str());
            return 2;
        }
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);)
            lines->push_back(l);
    }
    selectors s;
    for (auto &l : *lines) {
        std::vector<step> steps;
        std::string error;
        if (!parse_script_line(l, &s, &steps, &error)) {
            std::fprintf(stderr, "tavu-panel: %s\n", error.c_str());
            return 2;
        }
    }
    if (!o.replay_path.empty() && !read_input(o.replay_path, replay_text, &reason)) {
        std::fprintf(stderr, "tavu-panel: cannot read the recording %s: %s\n", o.replay_path.c_str(), reason.c_str());
        return 2;
    }
    if (!o.record_path.empty() && !(*record_file = std::fopen(o.record_path.c_str(), "w"))) {
        std::fprintf(stderr, "tavu-panel: cannot write %s: %s\n", o.record_path.c_str(), std::strerror(errno));
        return 2;
    }
    return GO_ON;
}

// Opens the line: a pseudo-terminal of our own (its other side kept open in
// *KEEP_SLAVE, named by a link when asked), or the port named.
int open_line(const panel_options &o, int *keep_slave)
{
    if (o.make_pty) {
        std::string name;
        if (!raw_pty::open(&fd, keep_slave, &name)) {  // no echo before the plugin sets the line up itself
            std::perror("tavu-panel: openpty");
            return 2;
        }
        raw(*keep_slave);  // at the panel's speed
        if (o.board == 1)
            std::printf("tavu-panel: pseudo-terminal %s (put it as [serial] port)\n", name.c_str());
        else
            std::printf("tavu-panel: board %d: pseudo-terminal %s (put it as [serial%d] port)\n", o.board, name.c_str(),
                        o.board);
        pty_name = o.link.empty() ? name : name + " (link " + o.link + ")";
        if (!o.link.empty()) {
            unlink(o.link.c_str());
            if (symlink(name.c_str(), o.link.c_str()) != 0)
                std::perror("tavu-panel: symlink");
        }
        std::fflush(stdout);
    } else if (!o.port.empty()) {
        fd = open(o.port.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) {
            std::fprintf(stderr, "tavu-panel: cannot open %s: %s\n", o.port.c_str(), std::strerror(errno));
            return 2;
        }
        raw(fd);
    } else {
        usage();
        return 2;
    }
    return GO_ON;
}

}  // namespace

int main(int argc, char **argv)
{
    panel_options o;
    if (int r = parse_options(argc, argv, &o); r != GO_ON)
        return r;
    key_view::set_board(o.board);
    std::vector<std::string> lines;
    std::string replay_text;
    std::FILE *record_file = nullptr;
    if (int r = read_inputs(o, &lines, &replay_text, &record_file); r != GO_ON)
        return r;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    int keep_slave = -1;
    if (int r = open_line(o, &keep_slave); r != GO_ON)
        return r;
    int rc = 0;
    const bool scripted = !o.script.empty() || !o.run.empty();
    if (scripted || !o.replay_path.empty()) {
        if (!wait_ready(o.ready)) {
            std::fprintf(stderr, "tavu-panel: no answer from the plugin\n");
            return 1;
        }
    }
    // The recording starts once the plugin answers, so that a replay into a
    // freshly started plugin meets the same state.
    t0 = clock_type::now();
    recording = record_file;
    if (!o.replay_path.empty())
        rc = replay(replay_text, o.check);
    else if (scripted)
        rc = run_script(lines, o.gap);
    else
        rc = interactive(o.config_file, o.show_file);
    if (recording)
        std::fclose(recording);
    if (!o.link.empty())
        unlink(o.link.c_str());
    if (keep_slave >= 0)
        close(keep_slave);
    close(fd);
    return rc;
}
