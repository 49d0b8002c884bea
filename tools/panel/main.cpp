// tavu-panel: a virtual panel set on a serial device or a pseudo-terminal of
// its own. Interactive in a terminal, or driven by a script; it can record
// the serial stream in both directions and replay a recording.
#include "key_view.h"
#include "panel_proto.h"
#include "tavu_version.h"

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
void on_signal(int) { interrupted = 1; }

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
    auto until = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - clock_type::now()).count());
        if (left < 0 || got)
            left = 0;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0 || !(p.revents & POLLIN))
            return got;
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return got;
        note(false, std::string(buf, static_cast<size_t>(n)));
        for (ssize_t i = 0; i < n; i++)
            got |= parser.feed(buf[i]);
    }
}

// Sends BYTES and waits up to a second for the reply.
bool exchange(const std::string &bytes)
{
    send_bytes(bytes);
    auto until = clock_type::now() + std::chrono::seconds(1);
    while (clock_type::now() < until)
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
    std::puts(
        "usage: tavu-panel (--pty [--link PATH] | --port PATH) [options]\n"
        "  --pty             create a pseudo-terminal and print its path for the configuration\n"
        "  --link PATH       also make PATH a symbolic link to it\n"
        "  --port PATH       use an existing serial device\n"
        "  --script FILE     run the controls of FILE ('-' for standard input) and print each reply\n"
        "  --run \"A; B\"      run controls given on the command line\n"
        "  --wait-ready N    first wait up to N seconds for the plugin to answer (default 10)\n"
        "  --gap MS          pause after each control before the display is read (default 100)\n"
        "  --record FILE     record the serial stream in both directions with timestamps\n"
        "  --replay FILE     send the panel's side of a recording with its timing, print the replies\n"
        "  --check           with --replay: exit 1 unless every reply equals the recorded one (a change\n"
        "                    shown one reply early or late, as the simulator's timing allows, passes)\n"
        "  --config FILE     the configuration the plugin uses: the interactive panel shows what each\n"
        "                    control does with it (read again whenever it changes)\n"
        "  --version         print the version and exit\n"
        "without --script, --run or --replay the panel is interactive (press ? for help)\n"
        "script controls: radio COM1|COM2|NAV1|NAV2|ADF|DME|XPDR|CRS|NONE, ap ALT|IAS|VS|HDG|CRS|AP5|AP6|AP7|NONE,\n"
        "  switch N, turn radio|ap [+-]N, press N, release N, click N, step, submode, event HEX,\n"
        "  wait MS, refresh, print");
}

const char *HELP =
    "1-8 radio selector COM1..CRS  9 none | a autopilot selector | w switch mode\n"
    "<- -> radio knob  [ ] autopilot knob | s step (2)  m submode (3)  p autopilot button (58)\n"
    "b N Enter click button N  d N Enter hold button N down  u N Enter release it | ? help  q quit";

bool wait_ready(double seconds)
{
    auto until = clock_type::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (clock_type::now() < until && !interrupted) {
        send_bytes("\x02\x03");
        if (pump(200)) {
            // Answered: give the simulator side a moment to enable the plugin.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            pump(50);
            return true;
        }
    }
    return false;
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
                exchange(event_frame(st.word));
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
                exchange("\x02\x03");
                std::printf("%s", render(parser.shown).c_str());
                break;
            }
        }
        if (sent) {
            // A reply shows the state before its frame's event: let the
            // simulator act, then ask again.
            std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
            exchange("\x02\x03");
            std::printf("%-16s %s\n", label.c_str(), render_line(parser.shown).c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}

int replay(const std::string &path, bool check)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "tavu-panel: cannot read %s\n", path.c_str());
        return 2;
    }
    std::vector<record> records;
    for (std::string line; std::getline(in, line);) {
        record r;
        if (parse_record_line(line, &r))
            records.push_back(r);
    }
    // Each sent chunk is answered by what the recording received until the
    // next sent chunk; compare reply by reply.
    struct chunk {
        size_t record;
        std::string expected;  // rendered; empty when the recording got no reply
        int replies;
    };
    std::vector<chunk> chunks;
    for (size_t i = 0; i < records.size(); i++) {
        if (!records[i].sent)
            continue;
        reply_parser want;
        int want_replies = 0;
        for (size_t j = i + 1; j < records.size() && !records[j].sent; j++)
            for (char c : records[j].bytes)
                want_replies += want.feed(c);
        chunks.push_back({i, want_replies ? render_line(want.shown) : "", want_replies});
    }
    // Whether the simulator's cycle ran just before or just after a frame is
    // a matter of a millisecond, so a change may show one reply early or
    // late: a reply that shows the neighbour's recorded state where the
    // recording changes state there (and the new state lasts) counts as a
    // timing skew, not a difference. A reply unlike both neighbours must match.
    auto neighbour = [&](size_t k, int dir) -> const std::string * {
        for (size_t n = k; dir < 0 ? n-- > 0 : ++n < chunks.size();)
            if (chunks[n].replies)
                return &chunks[n].expected;
        return nullptr;
    };
    auto skew = [&](size_t k, const std::string &got) {
        const std::string *prev = neighbour(k, -1), *next = neighbour(k, 1);
        const std::string &want = chunks[k].expected;
        const bool late = prev && next && got == *prev && *next == want;
        const bool early = prev && next && got == *next && *prev == want;
        return late || early;
    };
    int mismatches = 0, compared = 0, skewed = 0;
    auto start = clock_type::now();
    for (size_t k = 0; k < chunks.size(); k++) {
        const record &r = records[chunks[k].record];
        std::this_thread::sleep_until(start + std::chrono::milliseconds(r.ms));
        int before = parser.shown.replies;
        send_bytes(r.bytes);
        auto until = clock_type::now() + std::chrono::seconds(1);
        while (parser.shown.replies - before < chunks[k].replies && clock_type::now() < until)
            pump(50);
        const std::string got = render_line(parser.shown);
        std::printf("%s\n", got.c_str());
        if (!chunks[k].replies)
            continue;
        compared++;
        if (got == chunks[k].expected)
            continue;
        if (skew(k, got)) {
            skewed++;
            continue;
        }
        mismatches++;
        std::printf("  expected %s\n", chunks[k].expected.c_str());
    }
    std::printf("replayed %d replies, %d differ (%d of them a frame early or late)\n", compared, mismatches, skewed);
    return check && mismatches ? 1 : 0;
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

int interactive(const std::string &config_file)
{
    termios saved{};
    bool tty = tcgetattr(0, &saved) == 0;
    if (tty) {
        termios r = saved;
        r.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        r.c_cc[VMIN] = 0;
        r.c_cc[VTIME] = 0;
        tcsetattr(0, TCSANOW, &r);
    }
    selectors s;
    bool help = true, dirty = true;
    const auto started = clock_type::now();
    auto last_refresh = started, last_reply = started, last_look = started - std::chrono::seconds(1);
    bool answered = false, silent = false;
    std::string status = "ready", last_keys;
    std::vector<int> held;
    char entry_kind = 0;  // 'b', 'd' or 'u' while a button number is typed
    std::string entry;
    while (!interrupted) {
        const auto now = clock_type::now();
        // The configuration may appear or change while the panel runs.
        if (now - last_look > std::chrono::seconds(1)) {
            last_look = now;
            const int before = key_view::records();
            key_view::load(config_file);
            dirty |= key_view::records() != before;
        }
        // Replies stop: say so until they come back.
        const bool quiet_now = now - last_reply > std::chrono::milliseconds(1000);
        if (quiet_now != silent) {
            silent = quiet_now;
            dirty = true;
        }
        if (dirty) {
            std::string where = pty_name.empty() ? "" : "pseudo-terminal " + pty_name + "   ";
            std::string cfg = config_file.empty() ? "no configuration given (--config FILE shows what each key does)"
                              : key_view::records() < 0
                                  ? "configuration " + config_file + " not readable yet"
                                  : "configuration " + config_file + ", " + std::to_string(key_view::records()) +
                                        " key records";
            std::string answer = !silent ? "" : answered ? "   no answer from the plugin: its replies stopped"
                                                         : "   no answer from the plugin yet";
            std::string held_text;
            for (int h : held)
            {
                held_text += ' ';
                held_text += std::to_string(h);
            }
            std::printf("\x1b[H\x1b[2J%s%s\n%s\n%s\nstate: %s%s\n%s\n%s\n", where.c_str(), answer.c_str(),
                        render(parser.shown).c_str(), cfg.c_str(), key_view::state_text().c_str(),
                        held_text.empty() ? "" : ("   held down:" + held_text).c_str(), status.c_str(),
                        last_keys.c_str());
            if (help) {
                std::printf("%s\nwhat the controls do here:\n", HELP);
                for (auto &l : key_view::labels())
                    std::printf("  %s\n", l.c_str());
            } else {
                std::printf("press ? for help\n");
            }
            if (entry_kind)
                std::printf("%s button number: %s", entry_kind == 'b' ? "click" : entry_kind == 'd' ? "hold" : "release",
                            entry.c_str());
            std::fflush(stdout);
            dirty = false;
        }
        pollfd p[2] = {{0, POLLIN, 0}, {fd, POLLIN, 0}};
        poll(p, 2, 50);
        if ((p[1].revents & POLLIN) && pump(0)) {
            dirty = true;
            answered = true;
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
        std::vector<uint32_t> words;
        for (ssize_t i = 0; i < n; i++) {
            char k = keys[i];
            if (entry_kind) {
                // A button number being typed: digits, then Enter.
                if (k >= '0' && k <= '9' && entry.size() < 5) {
                    entry += k;
                } else if ((k == '\n' || k == '\r') && !entry.empty()) {
                    const int c = std::atoi(entry.c_str()) & 0xFFFF;
                    if (entry_kind != 'u')
                        words.push_back(press_word(c));
                    if (entry_kind != 'd')
                        words.push_back(release_word(c));
                    if (entry_kind == 'd' && std::find(held.begin(), held.end(), c) == held.end())
                        held.push_back(c);
                    if (entry_kind == 'u')
                        held.erase(std::remove(held.begin(), held.end(), c), held.end());
                    entry_kind = 0;
                    entry.clear();
                } else if (k == 0x7f || k == '\b') {
                    if (!entry.empty())
                        entry.pop_back();
                } else {
                    entry_kind = 0;  // anything else leaves the entry
                    entry.clear();
                }
                dirty = true;
                continue;
            }
            if (k == '\x1b' && i + 2 < n && keys[i + 1] == '[') {
                k = keys[i + 2] == 'C' ? '>' : keys[i + 2] == 'D' ? '<' : 0;
                i += 2;
            }
            auto click = [&](int c) {
                words.push_back(press_word(c));
                words.push_back(release_word(c));
            };
            if (k >= '1' && k <= '8') { s.radio = k - '1'; words.push_back(selector_word(s)); }
            else if (k == '9') { s.radio = 8; words.push_back(selector_word(s)); }
            else if (k == 'a') { s.ap = (s.ap + 1) % 9; words.push_back(selector_word(s)); }
            else if (k == 'w') { s.sw = (s.sw + 1) % 4; words.push_back(selector_word(s)); }
            else if (k == '>' || k == '=') words.push_back(encoder_word(CTL_RADIO_UP));
            else if (k == '<' || k == '-') words.push_back(encoder_word(CTL_RADIO_DOWN));
            else if (k == ']') words.push_back(encoder_word(CTL_AP_UP));
            else if (k == '[') words.push_back(encoder_word(CTL_AP_DOWN));
            else if (k == 's') click(CTL_STEP);
            else if (k == 'm') click(CTL_SUBMODE);
            else if (k == 'p') click(CTL_AP_BUTTON);
            else if (k == 'b' || k == 'd' || k == 'u') { entry_kind = k; entry.clear(); dirty = true; }
            else if (k == '?') { help = !help; dirty = true; }
            else if (k == 'q') interrupted = 1;
        }
        for (uint32_t w : words) {
            send_bytes(event_frame(w));
            char text[32];
            std::snprintf(text, sizeof text, "sent %08X", w);
            status = text;
            last_keys = keys_text(w);
            dirty = true;
        }
    }
    if (tty)
        tcsetattr(0, TCSANOW, &saved);
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string port, link, script, run, record_path, replay_path, config_file;
    bool make_pty = false, check = false;
    double ready = 10;
    int gap = 100;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tavu-panel: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--pty") make_pty = true;
        else if (a == "--link") link = next();
        else if (a == "--port") port = next();
        else if (a == "--script") script = next();
        else if (a == "--run") run = next();
        else if (a == "--wait-ready") ready = std::atof(next().c_str());
        else if (a == "--gap") gap = std::atoi(next().c_str());
        else if (a == "--record") record_path = next();
        else if (a == "--replay") replay_path = next();
        else if (a == "--check") check = true;
        else if (a == "--config") config_file = next();
        else if (a == "--help" || a == "-h") { usage(); return 0; }
        else if (a == "--version") { std::puts("tavu-panel " TAVU_VERSION); return 0; }
        else { std::fprintf(stderr, "tavu-panel: unknown option %s\n", a.c_str()); usage(); return 2; }
    }
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    int keep_slave = -1;
    if (make_pty) {
        char name[256];
        if (openpty(&fd, &keep_slave, name, nullptr, nullptr) != 0) {
            std::perror("tavu-panel: openpty");
            return 2;
        }
        raw(keep_slave);  // no echo before the plugin sets the line up itself
        std::printf("tavu-panel: pseudo-terminal %s (put it as [serial] port)\n", name);
        pty_name = link.empty() ? std::string(name) : std::string(name) + " (link " + link + ")";
        if (!link.empty()) {
            unlink(link.c_str());
            if (symlink(name, link.c_str()) != 0)
                std::perror("tavu-panel: symlink");
        }
        std::fflush(stdout);
    } else if (!port.empty()) {
        fd = open(port.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) {
            std::fprintf(stderr, "tavu-panel: cannot open %s: %s\n", port.c_str(), std::strerror(errno));
            return 2;
        }
        raw(fd);
    } else {
        usage();
        return 2;
    }
    int rc = 0;
    const bool scripted = !script.empty() || !run.empty();
    if (scripted || !replay_path.empty()) {
        if (!wait_ready(ready)) {
            std::fprintf(stderr, "tavu-panel: no answer from the plugin\n");
            return 1;
        }
    }
    // The recording starts once the plugin answers, so that a replay into a
    // freshly started plugin meets the same state.
    t0 = clock_type::now();
    if (!record_path.empty()) {
        recording = std::fopen(record_path.c_str(), "w");
        if (!recording) {
            std::fprintf(stderr, "tavu-panel: cannot write %s\n", record_path.c_str());
            return 2;
        }
    }
    if (!replay_path.empty()) {
        rc = replay(replay_path, check);
    } else if (scripted) {
        std::vector<std::string> lines;
        if (!run.empty()) {
            std::stringstream ss(run);
            for (std::string l; std::getline(ss, l, ';');)
                lines.push_back(l.substr(l.find_first_not_of(' ') == std::string::npos ? 0 : l.find_first_not_of(' ')));
        } else {
            std::ifstream file(script);
            std::istream &in = script == "-" ? std::cin : file;
            for (std::string l; std::getline(in, l);)
                lines.push_back(l);
        }
        rc = run_script(lines, gap);
    } else {
        rc = interactive(config_file);
    }
    if (recording)
        std::fclose(recording);
    if (!link.empty())
        unlink(link.c_str());
    if (keep_slave >= 0)
        close(keep_slave);
    close(fd);
    return rc;
}
