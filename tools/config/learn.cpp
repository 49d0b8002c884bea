#include "learn.h"

#include "checks.h"
#include "config/config.h"
#include "input.h"
#include "key_codes.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>
#include <sstream>

namespace {

// "key code 0101" for board 1, "key code 0101 of board 2" for another.
std::string code_heading(int board, int32_t code)
{
    char text[48];
    std::snprintf(text, sizeof text, "key code %04X", static_cast<unsigned>(code));
    return board > 1 ? text + std::string(" of board ") + std::to_string(board) : text;
}

void print_section(std::FILE *out, int board, int32_t code, const std::string &what)
{
    std::fprintf(out, "%s: %s\n  (%s)\n%s\nmode = command\ncommand = sim/none/none\n\n",
                 code_heading(board, code).c_str(), what.c_str(), code_parts(code).c_str(),
                 check_section_name(board, code).c_str());
}

// The configuration the learned codes are compared with, loaded as the
// plugin loads it: the sections and lines of its records, board by board.
struct bound_records {
    check_run run;  // its main file is the configuration
    bool loaded = false;
    const std::string &path() const { return run.main->path; }

    // "[Key0101] on line 14" for every record of board BOARD in force whose
    // code is CODE (a polling record's slot is not a key code).
    std::vector<std::string> of(int board, int32_t code)
    {
        std::vector<std::string> out;
        if (!loaded)
            return out;
        key_table_state *kt = check_keys(run, board);
        const int count = key_table_count(kt);
        for (int i = 0; i < count; i++) {
            const key_record &r = key_table_records(kt)[i];
            if (r.code != code || r.mode == MODE_DATAREF_POLL)
                continue;
            const int line = key_table_origin_line(kt, i);
            const auto &headers = run.main->headers;
            auto it = headers.upper_bound(line);
            const std::string section = it == headers.begin() ? "?" : std::prev(it)->second;
            out.push_back("[" + section + "] on line " + std::to_string(line) + " (" + mode_name(r.mode) + " " +
                          r.name + ")");
        }
        return out;
    }
};

void print_bound(std::FILE *out, bound_records &b, int board, int32_t code)
{
    for (const std::string &where : b.of(board, code))
        std::fprintf(out, "  already bound in %s: %s\n", b.path().c_str(), where.c_str());
}

// An encoder's two directions: their codes differ in the lowest bit, the up
// step's set. One loop record each, stepping the same dataref both ways.
void print_knob(std::FILE *out, int board, int32_t code, const std::string &what, bound_records &b)
{
    const int32_t up = code | 1, down = code & ~1;
    std::fprintf(out, "%s: %s\n  (%s)\n  the knob's other direction is key code %04X\n",
                 code_heading(board, code).c_str(), what.c_str(), code_parts(code).c_str(),
                 static_cast<unsigned>(code == up ? down : up));
    print_bound(out, b, board, up);
    print_bound(out, b, board, down);
    for (int32_t c : {up, down})
        std::fprintf(out,
                     "%s\nmode = loop\ndataref = sim/none/none\ntype = int\nmin = 0\nmax = 100\n"
                     "increment = %d\n",
                     check_section_name(board, c).c_str(), c == up ? 1 : -1);
    std::fputs("\n", out);
}

void print_button(std::FILE *out, int board, int32_t code, const std::string &what, bound_records &b)
{
    std::fprintf(out, "%s: %s\n  (%s)\n", code_heading(board, code).c_str(), what.c_str(), code_parts(code).c_str());
    print_bound(out, b, board, code);
    std::fprintf(out, "%s\nmode = command\ncommand = sim/none/none\n\n", check_section_name(board, code).c_str());
}

// One key line of the event log: "Key0101: 1 (...)" of board 1, or
// "Board2.Key0101: 1 (...)" of board 2, after the line's time. Returns
// false for any other line.
bool key_line_of(const std::string &line, int *board, int32_t *code, int *state)
{
    for (size_t at = line.find(' '); at != std::string::npos; at = line.find(' ', at + 1)) {
        const char *p = line.c_str() + at + 1;
        int b = 1;
        if (std::strncmp(p, "Board", 5) == 0 && p[5] >= '1' && p[5] <= '0' + CONFIG_BOARDS && p[6] == '.') {
            b = p[5] - '0';
            p += 7;
        }
        unsigned c;
        if (std::strncmp(p, "Key", 3) == 0 && std::sscanf(p, "Key%4X: %d", &c, state) == 2) {
            *board = b;
            *code = static_cast<int32_t>(c);
            return true;
        }
    }
    return false;
}

// The configuration beside the event log: the plugin writes its log into the
// folder it reads tavu_quintrel.ini from.
std::string beside(const std::string &log_path)
{
    // The separator is kept with the folder; a bare file name gives the configuration's bare name,
    // so the current folder is used.
    const size_t cut = log_path.find_last_of("/\\");
    return (cut == std::string::npos ? std::string() : log_path.substr(0, cut + 1)) + CONFIG_FILE_NAME;
}

}  // namespace

int learn_key(std::FILE *out, const std::string &event, const std::string &state, int board)
{
    uint32_t word;
    panel_state s;
    if (!parse_event(event, &word)) {
        std::fprintf(out,
                     "tavu-config: --key takes an event word of up to eight hexadecimal digits, such as "
                     "20000001; \"%s\" is not one\n",
                     event.c_str());
        return 2;
    }
    if (!parse_state(state, &s)) {
        std::fprintf(out,
                     "tavu-config: --state takes five values RADIO,SUBMODE,STEP,AP,SWITCH, such as "
                     "COM1,0,1,HDG,0: radio 0-8 or COM1 COM2 NAV1 NAV2 ADF DME XPDR CRS settings, submode "
                     "0-7, step 0-3, autopilot 0-8 or ALT IAS VS HDG CRS, switch 0-3; \"%s\" is not that\n",
                     state.c_str());
        return 2;
    }
    key_origin o;
    if (!key_from_event(word, s, &o)) {
        std::fprintf(out, "event %08X gives no key in that state (it only changes the panel state, or is ignored)\n",
                     word);
        return 1;
    }
    std::string what = control_text(o);
    if (o.state.rb_step != s.rb_step)
        what += " (the radio display shows ADF with step 1, not 0)";
    print_section(out, board, o.decoded.key_code, what);
    return 0;
}

int learn_log(std::FILE *out, const std::string &path, const std::string &config_path)
{
    std::string text, why;
    if (!input_read(path, &text, &why)) {
        std::fprintf(out, "tavu-config: cannot read %s: %s\n", path.c_str(), why.c_str());
        return 2;
    }
    // The codes already bound: in the file named, else in the one beside the
    // log when there is one.
    auto bound = std::make_unique<bound_records>();
    bound->run.main = std::make_unique<file_check>();
    file_check &fc = *bound->run.main;
    fc.path = config_path.empty() ? beside(path) : config_path;
    if (input_read(fc.path, &fc.text, &why)) {
        check_load(bound->run, fc);
        bound->loaded = true;
    } else if (!config_path.empty()) {
        std::fprintf(out, "tavu-config: cannot read %s: %s\n", config_path.c_str(), why.c_str());
        return 2;
    }
    std::set<std::pair<int, int32_t>> seen;  // (board, code)
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        int board, state;
        int32_t c;
        if (!key_line_of(line, &board, &c, &state) || !seen.insert({board, c}).second)
            continue;
        std::string what = state == -1 ? "an encoder step" : state ? "a press" : "a release";
        key_origin o;
        if (key_origin_of(c, state, &o))
            what += ", " + control_text(o);
        if (state == -1) {
            // One proposal per knob, whichever direction came first.
            seen.insert({board, c ^ 1});
            print_knob(out, board, c, what, *bound);
        } else {
            print_button(out, board, c, what, *bound);
        }
    }
    if (seen.empty())
        std::fprintf(out, "no diagnostic lines in %s (set [debug] keyinfo = on and [mode] log = on)\n", path.c_str());
    return 0;
}
