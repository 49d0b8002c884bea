#include "key_view.h"

#include "config/config.h"
#include "config/config_value.h"
#include "config/key_table.h"
#include "core/tavu.h"
#include "panel/controls.h"
#include "panel/decoder.h"
#include "support/logger.h"
#include "support/platform.h"

#include <ini.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace key_view {

namespace {

// A selector's position as the view names it: the control table's name,
// shorter: the last position (none selected) is "none", and a position
// without a label (the table's "6th position") is its number from 0.
const char *view_position(const char *const (&names)[PANEL_POSITIONS], int m)
{
    static const char *const numbers[PANEL_POSITIONS] = {"0", "1", "2", "3", "4", "5", "6", "7", "8"};
    if (m < 0 || m >= PANEL_POSITIONS)
        return "?";
    if (m == PANEL_POSITIONS - 1)
        return "none";
    constexpr char unlabelled[] = " position";
    const char *name = names[m];
    const size_t n = std::strlen(name), u = sizeof unlabelled - 1;
    return n > u && std::strcmp(name + n - u, unlabelled) == 0 ? numbers[m] : name;
}

// The mirrored panel: the same record the plugin keeps for each board; and
// the configuration in use, as the plugin's record holds it.
panel_mode mirror;
std::unique_ptr<config_state> in_use = std::make_unique<config_state>();

int view_board = 1;
bool loaded = false;
std::string loaded_file;
struct timespec loaded_mtime = {};
off_t loaded_size = -1;

// The last part of a simulator name: enough to tell keys apart on screen.
std::string short_name(const char *name)
{
    const char *slash = std::strrchr(name, '/');
    return slash ? slash + 1 : name;
}

// The board's records in force.
const key_table_state *board_keys()
{
    return config_board_keys(in_use.get(), view_board);
}

std::string assigned_to(int32_t code)
{
    if (!loaded)
        return "no configuration given";
    std::string o;
    const int n = key_table_count(board_keys());
    for (int i = 0; i < n; i++) {
        const key_record &r = key_table_records(board_keys())[i];
        if (r.code != code || r.mode == MODE_DATAREF_POLL)
            continue;
        if (!o.empty())
            o += "; ";
        o += std::string(mode_name(r.mode)) + " " + short_name(r.name);
        if (r.mode == MODE_COMMAND_TOGGLE)
            o += " / " + short_name(r.command_1_name);
    }
    return o.empty() ? "nothing assigned" : o;
}

// The key the plugin's decoder hands on (none, or one).
std::vector<key> keys_of(const panel_decoded &d)
{
    std::vector<key> keys;
    if (d.has_key)
        keys.push_back({d.key_code, assigned_to(d.key_code)});
    return keys;
}

// What WORD would do now, the mirrored state left as it is.
std::vector<key> try_event(uint32_t word)
{
    return keys_of(panel_decode(panel_state_replied(panel_state_get(&mirror)), word));
}

// A key's code as a label shows it: board 1's as the code alone ("0005"),
// another board's as the section the file names it by ("Board2.Key0005").
std::string code_text(int32_t code)
{
    char buf[32];
    if (view_board == 1)
        std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(code));
    else
        std::snprintf(buf, sizeof buf, "Board%d.Key%04X", view_board, static_cast<unsigned>(code));
    return buf;
}

}  // namespace

void set_board(int b)
{
    if (b == view_board)
        return;
    view_board = b;
    forget();
}

int board()
{
    return view_board;
}

void forget()
{
    loaded = false;
    loaded_file.clear();
    loaded_mtime = {};
    loaded_size = -1;
}

bool load(const std::string &file)
{
    struct stat st { };
    if (file.empty() || stat(file.c_str(), &st) != 0)
        return loaded;
    if (loaded && file == loaded_file && st.st_mtim.tv_sec == loaded_mtime.tv_sec &&
        st.st_mtim.tv_nsec == loaded_mtime.tv_nsec && st.st_size == loaded_size)
        return true;
    // Opened as the plugin opens its configuration: a regular file only, and
    // the open never waits (a FIFO or a device is no configuration, and the
    // one in use stays).
    std::FILE *f = plat_fopen_regular(file.c_str(), 0);
    if (!f)
        return loaded;
    std::string text;
    char piece[4096];
    for (size_t n; (n = std::fread(piece, 1, sizeof piece, f)) > 0;)
        text.append(piece, n);
    std::fclose(f);
    // Parsed as the plugin parses it, over no settings and no records, and
    // without a sink: this program writes no log.
    in_use = std::make_unique<config_state>();
    // Board 1's read takes the settings and board 1's records; another
    // board's records are read after it, over that board's table, as the
    // plugin reads them.
    auto value = std::make_unique<config_value>();
    config_parse(value.get(), text.data(), text.size(), "", config_current(in_use.get()), nullptr);
    config_apply(in_use.get(), value.get());
    if (view_board > 1) {
        key_table_state *kt = config_board_keys(in_use.get(), view_board);
        config_before own = config_current(in_use.get());
        own.records = key_table_records(kt);
        own.board = view_board;
        config_parse(value.get(), text.data(), text.size(), "", own, nullptr);
        key_table_apply(kt, value.get());
    }
    loaded = true;
    loaded_file = file;
    loaded_mtime = st.st_mtim;
    loaded_size = st.st_size;
    return true;
}

int records()
{
    return loaded ? key_table_count(board_keys()) : -1;
}

// The mirrored state as the plugin's decoder finds it: the panel's reply to
// every frame comes first, and the radio display moves the step off 0 in ADF.
std::vector<key> event(uint32_t word)
{
    const panel_decoded d = panel_decode(panel_state_replied(panel_state_get(&mirror)), word);
    panel_state_put(&mirror, d.after);
    return keys_of(d);
}

panel_mode *state()
{
    return &mirror;
}

std::string state_text()
{
    char buf[160];
    const panel_state s = panel_state_replied(panel_state_get(&mirror));
    const int rb = s.rb_mode, ap = s.ap_mode;
    std::snprintf(buf, sizeof buf, "radio %s submode %d step %d | autopilot %s | switch mode %d",
                  view_position(radio_position_names, rb), s.rb_submode, s.rb_step,
                  view_position(ap_position_names, ap), s.sw_mode);
    return buf;
}

std::vector<std::string> labels()
{
    std::vector<std::string> out;
    char buf[200];
    const struct {
        const char *name;
        uint32_t word;
    } knobs[] = {{"radio knob up", event_word(EVENT_ENCODER, CTL_RADIO_UP)},
                 {"radio knob down", event_word(EVENT_ENCODER, CTL_RADIO_DOWN)},
                 {"ap knob up", event_word(EVENT_ENCODER, CTL_AP_UP)},
                 {"ap knob down", event_word(EVENT_ENCODER, CTL_AP_DOWN)}};
    for (auto &k : knobs)
        for (auto &key : try_event(k.word)) {
            std::snprintf(buf, sizeof buf, "%s %s %s", k.name, code_text(key.code).c_str(), key.assigned.c_str());
            out.push_back(buf);
        }
    for (uint32_t c = 0; c < PANEL_CONTROLS; c++) {
        if (control_role_of(c) == ROLE_RADIO_KNOB || control_role_of(c) == ROLE_AP_KNOB)
            continue;  // the knobs above
        for (auto &key : try_event(event_word(EVENT_PRESS, c))) {
            if (key.assigned == "nothing assigned" || key.assigned == "no configuration given")
                continue;
            std::snprintf(buf, sizeof buf, "button %u %s %s", c, code_text(key.code).c_str(), key.assigned.c_str());
            out.push_back(buf);
        }
    }
    return out;
}

}  // namespace key_view
