#include "learn.h"

#include "input.h"
#include "key_codes.h"

#include <cstdint>
#include <set>
#include <sstream>

namespace {

void print_section(std::FILE *out, int32_t code, const std::string &what)
{
    std::fprintf(out, "key code %04X: %s\n  (%s)\n[Key%04X]\nmode = command\ncommand = sim/none/none\n\n",
                 static_cast<unsigned>(code), what.c_str(), code_parts(code).c_str(), static_cast<unsigned>(code));
}

}  // namespace

int learn_key(std::FILE *out, const std::string &event, const std::string &state)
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
    print_section(out, o.decoded.key_code, what);
    return 0;
}

int learn_log(std::FILE *out, const std::string &path)
{
    std::string text, why;
    if (!input_read(path, &text, &why)) {
        std::fprintf(out, "tavu-config: cannot read %s: %s\n", path.c_str(), why.c_str());
        return 2;
    }
    std::set<int32_t> seen;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find(" Key");
        unsigned code;
        int state;
        if (at == std::string::npos || std::sscanf(line.c_str() + at, " Key%4X: %d", &code, &state) != 2)
            continue;
        if (!seen.insert(static_cast<int32_t>(code)).second)
            continue;
        std::string what = state == -1 ? "an encoder step" : state ? "a press" : "a release";
        key_origin o;
        if (key_origin_of(static_cast<int32_t>(code), state, &o))
            what += ", " + control_text(o);
        print_section(out, static_cast<int32_t>(code), what);
    }
    if (seen.empty())
        std::fprintf(out, "no diagnostic lines in %s (set [debug] keyinfo = on and [mode] log = on)\n", path.c_str());
    return 0;
}
