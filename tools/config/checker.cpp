#include "checker.h"

#include "config/config.h"
#include "config/key_table.h"
#include "core/tavu.h"
#include "panel/formal_logic.h"
#include "support/logger.h"

#include <ini.h>

#include "../utf8_paths.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- key codes

const char *const radio_names[9] = {"COM1", "COM2", "NAV1", "NAV2", "ADF", "DME", "XPDR", "CRS", "settings"};
const char *const ap_names[9] = {"ALT", "IAS", "VS", "HDG", "CRS", "position 5", "position 6", "position 7",
                                 "no position"};

struct origin {
    uint32_t event;
    int32_t mode, submode, step, state;
    int rb, ap, sw;  // the panel state that produced it
};

std::map<int32_t, origin> producible;  // every key code the decoder can hand on
origin current_origin;
bool capturing_one = false;
std::vector<origin> captured;

void capture(uint32_t event, int32_t mode, int32_t submode, int32_t step, int32_t state)
{
    origin o = current_origin;
    o.event = event;
    o.mode = mode;
    o.submode = submode;
    o.step = step;
    o.state = state;
    if (capturing_one) {
        captured.push_back(o);
        return;
    }
    producible.emplace(make_key_code(event, mode, submode, step), o);
}

// Runs the decoder itself over every panel state and every control.
void learn_producible_codes()
{
    set_key_sink(capture);
    for (int rb = 0; rb <= 8; rb++)
        for (int sub = 0; sub < 2; sub++)
            for (int step = 0; step < 4; step++)
                for (int ap = 0; ap <= 8; ap++)
                    for (int sw = 0; sw < 4; sw++)
                        for (uint32_t cls : {0x20000000u, 0x80000000u, 0x40000000u})
                            for (uint32_t control = 0; control < 64; control++) {
                                current_origin = {0, 0, 0, 0, 0, rb, ap, sw};
                                panel_state_set(rb, sub, step, 0, ap, sw);
                                on_input_event(cls | control);
                            }
    set_key_sink(nullptr);
}

std::string control_text(const origin &o)
{
    const uint32_t control = o.event & 0xFFFF;
    const uint32_t cls = o.event >> 28;
    char buf[200];
    const char *action = cls == 2 ? "turned" : cls == 8 ? "pressed" : "released";
    if (cls == 2 && control <= 1)
        std::snprintf(buf, sizeof buf, "radio knob %s, radio selector %s, step %d, submode %d",
                      control ? "up" : "down", radio_names[o.rb], o.step, o.submode);
    else if (cls == 2)
        std::snprintf(buf, sizeof buf, "autopilot knob %s, autopilot selector %s", control == 57 ? "up" : "down",
                      ap_names[o.ap]);
    else if (control == 3)
        std::snprintf(buf, sizeof buf, "submode button %s, radio selector %s", action, radio_names[o.rb]);
    else if (control == 58)
        std::snprintf(buf, sizeof buf, "autopilot button %s, autopilot selector %s", action, ap_names[o.ap]);
    else if (o.mode != 0 || control == 8 || control == 9 || control == 10 || control == 13 || control == 22)
        std::snprintf(buf, sizeof buf, "button %u (hex %02X) %s, switch mode %d", control, control, action, o.mode);
    else
        std::snprintf(buf, sizeof buf, "button %u (hex %02X) %s", control, control, action);
    return buf;
}

// Why no panel event forms CODE.
std::string why_unproducible(int32_t code)
{
    if (code < 0 || code > 0xFFFF)
        return "a key code has four hexadecimal digits; this one is above FFFF";
    if (code & 0x0800)
        return "the second hexadecimal digit of a key code is 0 to 7 (step 0-3, plus 4 for the submode bit)";
    const int control = code & 0xFF, mode = code >> 12, step = (code >> 8) & 3, sub = (code >> 10) & 1;
    char buf[240];
    if (control <= 1)
        std::snprintf(buf, sizeof buf,
                      "the radio knob in radio mode %d does not send step %d with submode bit %d "
                      "(the mode's masks clear them)",
                      mode, step, sub);
    else if (control >= 64)
        std::snprintf(buf, sizeof buf, "control %d is above 63: the panel's buttons are 0 to 63", control);
    else if (step || sub)
        std::snprintf(buf, sizeof buf, "only the radio knob carries a step or submode; control %d does not", control);
    else
        std::snprintf(buf, sizeof buf, "control %d is not sent with mode %d (or is never handed on)", control, mode);
    return buf;
}

// ---------------------------------------------------------------- near names

// Edit distance (insertions, deletions, substitutions), capped at LIMIT + 1.
int distance(const std::string &a, const std::string &b, int limit)
{
    if (std::abs(static_cast<int>(a.size()) - static_cast<int>(b.size())) > limit)
        return limit + 1;
    std::vector<int> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++)
        row[j] = static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); i++) {
        int diag = row[0], best = ++row[0];
        for (size_t j = 1; j <= b.size(); j++) {
            int up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1])});
            diag = up;
            best = std::min(best, row[j]);
        }
        if (best > limit)
            return limit + 1;
    }
    return row[b.size()];
}

// " (did you mean A, B?)" with up to three of CANDIDATES closest to WORD, or "".
std::string did_you_mean(const std::string &word, const std::vector<std::string> &candidates)
{
    const int limit = std::max(2, static_cast<int>(word.size()) / 3);
    std::vector<std::pair<int, std::string>> near;
    for (auto &c : candidates) {
        std::string lw = word, lc = c;
        for (auto &ch : lw) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (auto &ch : lc) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // A difference of letter case alone is the nearest of all.
        int d = lw == lc ? 0 : distance(word, c, limit) + 1;
        if (d <= limit + 1 && c != word)
            near.emplace_back(d, c);
    }
    std::stable_sort(near.begin(), near.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    if (near.empty())
        return "";
    // Only the nearest: a case slip hides every other candidate.
    const int best = near.front().first;
    near.erase(std::find_if(near.begin(), near.end(), [&](const auto &n) { return n.first > best; }), near.end());
    std::string o = " (did you mean ";
    for (size_t i = 0; i < near.size() && i < 3; i++)
        o += (i ? ", " : "") + near[i].second;
    return o + "?)";
}

std::vector<std::string> table_names(const name_value *table)
{
    std::vector<std::string> v;
    for (int i = 0; table[i].name[0]; i++)
        v.push_back(table[i].name);
    return v;
}

// ---------------------------------------------------------------- reading

struct problem {
    std::string file;  // "" for the file being checked, else the earlier file's path
    int line;
    bool error;  // false: a warning
    std::string text;
};

struct line_reader {
    std::FILE *file;
    int line = 0;          // the line the parser is on
    bool at_line_start = true;
};

char *read_piece(char *str, int num, void *stream)
{
    auto *r = static_cast<line_reader *>(stream);
    char *got = std::fgets(str, num, r->file);
    if (!got)
        return nullptr;
    if (r->at_line_start)
        r->line++;
    size_t len = std::strlen(str);
    r->at_line_start = len > 0 && str[len - 1] == '\n';
    return got;
}

// Where each line of one record stands in its file (0: not given).
struct record_lines {
    int mode = 0, name = 0, name_1 = 0, type = 0, min = 0, max = 0, increment = 0, index = 0;
    std::map<std::string, int> before_type;  // value keys read before the type line
};

// One file's load: its lines and the records it opened.
struct file_check {
    std::string path, label;  // label: "" for the checked file, its path for the earlier one
    line_reader reader;
    std::map<std::string, int> settings_seen;  // "section.key" -> line
    record_lines rec[KEY_TABLE_SIZE];
    int opened = 0;  // records this load opened: 0 to opened - 1
    bool full = false;
};

std::vector<problem> problems;
file_check *cur;

void add(int line, bool error, const std::string &text)
{
    problems.push_back({cur->label, line, error, text});
}

const char *const key_section_keys[] = {"mode", "command", "dataref", "array", "command_0", "command_1", "type",
                                        "min", "max", "increment", "0", "1", "index", "digits_number"};
const char *const setting_keys[] = {"log", "port", "keyinfo", "reload_key", "indication", "reconnect"};

bool is_name_key(const std::string &k)
{
    return k == "command" || k == "dataref" || k == "array" || k == "command_0";
}

bool is_value_key(const std::string &k)
{
    return k == "min" || k == "max" || k == "increment" || k == "0" || k == "1";
}

std::string lower(std::string s)
{
    for (auto &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Settings that the plugin reads as a switch or a selection.
void check_setting_value(int line, const std::string &section, const std::string &key, const std::string &value)
{
    const std::string v = lower(value);
    const bool off_word = v.empty() || v == "off" || v == "no" || v == "false" || v == "0";
    if (key == "log" && value != "on" && value != "ON" && !off_word)
        add(line, false, "log = " + value + " leaves the event log off: only on or ON switch it on");
    else if (key == "keyinfo" && value != "on" && !off_word)
        add(line, false, "keyinfo = " + value + " leaves the key lines off: only on, in lower case, switches them on");
    else if (key == "reconnect" && value != "on" && !off_word)
        add(line, false, "reconnect = " + value + " leaves reconnecting off: only on, in lower case, switches it on");
    else if (key == "indication" && !value.empty() && value != "CUSTOM_INDICATION")
        add(line, false, "indication = " + value + " selects nothing: only CUSTOM_INDICATION, exactly so, selects "
                                                   "the custom indication; the simulator's autopilot is shown");
    (void)section;
}

void check_key_line(const char *section, const std::string &k, const char *value, int line)
{
    int32_t code;
    if (!parse_hex_code(section + 3, &code)) {
        add(line, true, "section [" + std::string(section) + "] has no hexadecimal code after its prefix: "
                                                              "its lines are ignored");
        return;
    }
    if (k == "mode") {
        if (cfg_item + 1 >= KEY_TABLE_SIZE) {
            if (!cur->full)
                add(line, true, "more than 256 records: this mode line and every key line after it are ignored");
            cur->full = true;
            return;
        }
        if (find_key(modes, value) == -1)
            add(line, true, "unknown mode \"" + std::string(value) + "\"" +
                                (did_you_mean(value, table_names(modes)).empty()
                                     ? " (modes: nop, datarefPoll, dataref-poll, loop, dataref, command, "
                                       "command-toggle; names are case-sensitive)"
                                     : did_you_mean(value, table_names(modes))));
        cur->rec[cfg_item + 1] = record_lines();
        cur->rec[cfg_item + 1].mode = line;
        cur->opened = cfg_item + 2;
        return;
    }
    if (std::find(std::begin(key_section_keys), std::end(key_section_keys), k) == std::end(key_section_keys)) {
        add(line, false, "key " + k + " means nothing in a key section; the line is ignored" +
                             did_you_mean(k, {std::begin(key_section_keys), std::end(key_section_keys)}));
        return;
    }
    if (cfg_item < 0) {
        add(line, true, k + " comes before the first mode line of the file: no record is open, the line is ignored");
        return;
    }
    if (cur->full)
        return;
    record_lines &rl = cur->rec[cfg_item];
    if (k == "type") {
        rl.type = line;
        int32_t t = find_key(types, value);
        if (t == -1)
            add(line, true, "unknown type \"" + std::string(value) + "\" (types: int, float)");
        else if (t != key_config[cfg_item].type)
            for (auto &early : rl.before_type)
                add(early.second, true, early.first + " is given before type = " + value + ": it was stored in the " +
                                            (t == TYPE_FLOAT ? "int" : "float") + " field and is lost");
        rl.before_type.clear();
        return;
    }
    if (is_value_key(k) && !rl.type)
        rl.before_type[k] = line;
    if (k == "min") rl.min = line;
    if (k == "max" || k == "digits_number") rl.max = line;
    if (k == "increment") rl.increment = line;
    if (k == "index") rl.index = line;
    if (is_name_key(k) || k == "command_1") {
        (k == "command_1" ? rl.name_1 : rl.name) = line;
        if (std::strlen(value) >= KEY_NAME_SIZE)
            add(line, true, k + " is " + std::to_string(std::strlen(value)) +
                                " characters long; names hold at most 79: the name is left empty");
    }
}

int checker_cb(void *user, const char *section, const char *key, const char *value)
{
    const int line = cur->reader.line;
    if (config_is_setting(section, key)) {
        std::string id = std::string(section) + "." + key;
        auto it = cur->settings_seen.find(id);
        if (it != cur->settings_seen.end()) {
            char text[200];
            std::snprintf(text, sizeof text, "[%s] %s is given again (first on line %d); this later value wins",
                          section, key, it->second);
            add(line, false, text);
        }
        cur->settings_seen[id] = line;
        check_setting_value(line, section, key, value);
    } else if (config_is_settings_section(section)) {
        std::vector<std::string> near;
        for (const char *k : setting_keys)
            if (config_is_setting(section, k))
                near.push_back(k);
        add(line, false, "[" + std::string(section) + "] has no setting " + key + "; the line is ignored" +
                             did_you_mean(key, near));
    }
    if (config_is_key_section(section))
        check_key_line(section, key, value, line);
    int r = config_cb(user, section, key, value);
    log_set_switch("");  // the checker writes no event log, wherever it runs
    return r;
}

// A section header that is neither a settings section nor a key section.
void check_section_name(int line, const std::string &name)
{
    if (config_is_key_section(name.c_str()) || config_is_settings_section(name.c_str()))
        return;
    int32_t code;
    const std::string l = lower(name);
    std::string meant;
    if (l.compare(0, 3, "key") == 0 && parse_hex_code(name.c_str() + 3, &code))
        meant = "Key" + name.substr(3);
    else if (l.compare(0, 3, "led") == 0 && parse_hex_code(name.c_str() + 3, &code))
        meant = "LED" + name.substr(3);
    else if (l.compare(0, 3, "ind") == 0 && parse_hex_code(name.c_str() + 3, &code))
        meant = "IND" + name.substr(3);
    else if (!name.empty() && parse_hex_code(name.c_str(), &code) &&
             name.find_first_not_of("0123456789abcdefABCDEFxX ") == std::string::npos)
        meant = "Key" + name;
    if (!meant.empty()) {
        add(line, true, "section [" + name + "] is not a key section (they begin with Key, LED or IND, in that "
                                             "case): its lines are ignored (did you mean [" + meant + "]?)");
        return;
    }
    std::vector<std::string> known = {"mode", "serial", "debug", "operation"};
    add(line, false, "section [" + name + "] is neither a settings section nor a key section: its lines are ignored" +
                         did_you_mean(name, known));
}

// Lines inih skips as malformed (a header without "]", a line without = or :),
// and section names that the plugin does not know.
void scan_lines(const std::string &path)
{
    std::ifstream in(tool_utf8::path(path));
    std::string text;
    int n = 0;
    bool in_section_value = false;
    while (std::getline(in, text)) {
        n++;
        if (n == 1 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
            text = text.substr(3);
        size_t start = text.find_first_not_of(" \t\r");
        if (start == std::string::npos || text[start] == ';' || text[start] == '#')
            continue;
        std::string body = text.substr(start);
        if (body[0] == '[') {
            size_t close = body.find(']');
            if (close == std::string::npos)
                add(n, true, "section header without \"]\": inih skips the line");
            else
                check_section_name(n, body.substr(1, close - 1));
            in_section_value = false;
            continue;
        }
        if (start > 0 && in_section_value)
            continue;  // a continuation line: a further value of the last name
        size_t comment = body.find(" ;");
        std::string before = body.substr(0, comment);
        if (before.find('=') == std::string::npos && before.find(':') == std::string::npos) {
            add(n, true, "line without \"=\" or \":\": inih skips it");
            in_section_value = false;
        } else {
            in_section_value = true;
        }
    }
}

// Loads PATH on top of what the table and the settings hold, as the plugin does.
bool load_checked(file_check *fc)
{
    std::FILE *f = tool_utf8::open_file(fc->path, "r");
    if (!f)
        return false;
    cur = fc;
    fc->reader.file = f;
    config_begin_load();
    ini_parse_stream(read_piece, &fc->reader, checker_cb, &config);  // every malformed line is found below
    config_finish_load();
    std::fclose(f);
    scan_lines(fc->path);
    return true;
}

// ---------------------------------------------------------------- names

struct name_entry {
    bool writable;
    std::string type;  // DataRefs.txt's type column: int, float, double, int[8], byte[260], ...
};

struct name_list {
    bool loaded = false;
    std::map<std::string, name_entry> names;
    std::vector<std::string> all, writable;
};

bool read_list(const std::string &path, name_list *list, bool datarefs)
{
    std::ifstream in(tool_utf8::path(path));
    if (!in)
        return false;
    list->loaded = true;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string name, type, w;
        ss >> name >> type >> w;
        if (name.find('/') == std::string::npos)
            continue;  // header lines
        name_entry e{datarefs ? w == "y" : true, datarefs ? type : ""};
        list->names[name] = e;
        list->all.push_back(name);
        if (e.writable)
            list->writable.push_back(name);
    }
    return true;
}

name_list drefs, cmds;

void check_command(const char *name, int line)
{
    if (!cmds.loaded || !name[0] || cmds.names.count(name))
        return;
    const bool sim = std::strncmp(name, "sim/", 4) == 0;
    add(line, sim, std::string("the simulator has no command ") + name +
                       (sim ? "" : " in Commands.txt (an aircraft's or plugin's own command is not listed there)") +
                       did_you_mean(name, cmds.all));
}

void check_dataref(const key_record &r, const record_lines &rl, bool written)
{
    const int line = rl.name ? rl.name : rl.mode;
    if (!drefs.loaded || !r.name[0])
        return;
    auto it = drefs.names.find(r.name);
    if (it == drefs.names.end()) {
        const bool sim = std::strncmp(r.name, "sim/", 4) == 0;
        add(line, sim, std::string("the simulator has no dataref ") + r.name +
                           (sim ? "" : " in DataRefs.txt (an aircraft's or plugin's own dataref is not listed there)") +
                           did_you_mean(r.name, drefs.all));
        return;
    }
    const name_entry &e = it->second;
    if (written && !e.writable)
        add(line, true, std::string("the simulator's dataref ") + r.name + " is not writable" +
                            did_you_mean(r.name, drefs.writable));
    const size_t bracket = e.type.find('[');
    const std::string base = e.type.substr(0, bracket);
    const char *mine = r.type == TYPE_FLOAT ? "float" : "int";
    const int type_line = rl.type ? rl.type : line;
    const std::string no_type_line = rl.type ? "" : " (this record has no type line)";
    if (base != "int" && base != "float" && base != "double")
        add(line, true, std::string(r.name) + " is of type " + e.type + ", which the plugin cannot read or write");
    else if ((r.type == TYPE_FLOAT) != (base != "int"))
        add(type_line, true, std::string("type ") + mine + " does not fit " + r.name + ", which DataRefs.txt lists as " +
                                 e.type + ": the record does nothing" + no_type_line);
    else if (r.type == TYPE_FLOAT && base == "double")
        add(type_line, false, std::string(r.name) + " is listed as double; a float record works only where the "
                                                    "simulator also offers it as float");
    const int index_line = rl.index ? rl.index : line;
    if (bracket != std::string::npos) {
        const long size = std::strtol(e.type.c_str() + bracket + 1, nullptr, 10);
        if (r.index_plus_one <= 0)
            add(line, true, std::string(r.name) + " is an array (" + e.type +
                                "): give an index line, or the record reads and writes nothing");
        else if (size > 0 && r.index_plus_one > size)
            add(index_line, true, "index " + std::to_string(r.index_plus_one - 1) + " is beyond the end of " +
                                      r.name + " (" + e.type + ", indexes 0 to " + std::to_string(size - 1) + ")");
    } else if (r.index_plus_one > 0) {
        add(index_line, true, std::string(r.name) + " is a single " + e.type +
                                  ", not an array: with an index the record reads and writes nothing");
    }
}

// ---------------------------------------------------------------- records

// The checks of the records FC opened, against the table as it now stands.
void check_records(file_check *fc, int count)
{
    cur = fc;
    for (int i = 0; i < fc->opened; i++) {
        const key_record &r = key_config[i];
        const record_lines &rl = fc->rec[i];
        if (i == count && count + 1 < fc->opened)
            add(rl.mode, true, "this record's mode is 0 (nop or an unknown mode): the table ends here and the " +
                                   std::to_string(fc->opened - count - 1) + " records after it are never used");
        else if (i > count)
            add(rl.mode, false, "this record is never used: the table ends before it, on line " +
                                    std::to_string(fc->rec[count].mode));
        if (r.mode == MODE_NOP)
            continue;
        if (r.mode == MODE_DATAREF_POLL) {
            if (r.code < 0 || r.code > 31)
                add(rl.mode, true, "a polling record's code is its indication slot, 0 to 31; this one is never polled");
        } else if (!producible.count(r.code)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%04X", r.code);
            add(rl.mode, true, std::string("no panel event produces key code ") + buf + ": " +
                                   why_unproducible(r.code));
        }
        const bool needs_name = r.mode != MODE_NOP;
        if (needs_name && !r.name[0])
            add(rl.mode, true, std::string("this ") + mode_name(r.mode) + " record names no " +
                                   (r.mode >= MODE_COMMAND ? "command" : "dataref") + ": it does nothing");
        if (r.mode == MODE_COMMAND_TOGGLE && !r.command_1_name[0])
            add(rl.mode, true, "this command-toggle record has no command_1 line: its second command does nothing");
        if (r.mode == MODE_LOOP) {
            const bool f = r.type == TYPE_FLOAT;
            if (f ? r.float_min > r.float_max : r.int_min > r.int_max)
                add(rl.max ? rl.max : rl.min ? rl.min : rl.mode, true, "the loop's minimum is above its maximum");
            if (f ? r.float_increment == 0.0f : r.int_increment == 0)
                add(rl.increment ? rl.increment : rl.mode, false, "the loop's increment is 0: the value never changes");
        }
        if (r.mode == MODE_COMMAND || r.mode == MODE_COMMAND_TOGGLE)
            check_command(r.name, rl.name ? rl.name : rl.mode);
        if (r.mode == MODE_COMMAND_TOGGLE)
            check_command(r.command_1_name, rl.name_1 ? rl.name_1 : rl.mode);
        if (r.mode == MODE_LOOP || r.mode == MODE_DATAREF || r.mode == MODE_DATAREF_POLL)
            check_dataref(r, rl, r.mode != MODE_DATAREF_POLL);
    }
}

// What an aircraft's file takes over from the earlier file without saying so.
void check_merge(file_check *later, const file_check &earlier, int count)
{
    cur = later;
    for (int i = 0; i < later->opened && i < earlier.opened && i < count; i++) {
        const key_record &r = key_config[i];
        const record_lines &rl = later->rec[i], &el = earlier.rec[i];
        const std::string from = " from " + earlier.path + " line ";
        if (!rl.type && r.type != TYPE_INT)
            add(rl.mode, false, "no type line: this record keeps type float" + from +
                                    std::to_string(el.type ? el.type : el.mode));
        if (!rl.index && r.index_plus_one > 0)
            add(rl.mode, false, "no index line: this record keeps index " + std::to_string(r.index_plus_one - 1) +
                                    from + std::to_string(el.index ? el.index : el.mode));
        if (!rl.name && r.name[0])
            add(rl.mode, false, std::string("no dataref or command line: this record keeps ") + r.name + from +
                                    std::to_string(el.name ? el.name : el.mode));
    }
    if (count > later->opened) {
        const int first = later->opened;
        char text[400];
        std::snprintf(text, sizeof text,
                      "%d record%s of %s (lines %d to %d) stay in force after this file's last record: "
                      "end this file with a record whose mode is nop to stop them",
                      count - first, count - first == 1 ? "" : "s", earlier.path.c_str(), earlier.rec[first].mode,
                      earlier.rec[count - 1].mode);
        add(later->opened ? later->rec[later->opened - 1].mode : 0, false, text);
    }
}
// ---------------------------------------------------------------- output

std::string json_escape(const std::string &s)
{
    std::string o;
    for (char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
        } else {
            o += c;
        }
    }
    return o;
}

std::string code_parts(int32_t code)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "mode %d, submode bit %d, step %d, control %d (hex %02X)", (code >> 12) & 0xF,
                  (code >> 10) & 1, (code >> 8) & 3, code & 0xFF, code & 0xFF);
    return buf;
}

std::string record_text(const key_record &r)
{
    std::ostringstream o;
    o << mode_name(r.mode);
    if (r.mode == MODE_COMMAND || r.mode == MODE_COMMAND_TOGGLE)
        o << " " << r.name;
    if (r.mode == MODE_COMMAND_TOGGLE)
        o << " / " << r.command_1_name;
    if (r.mode == MODE_LOOP || r.mode == MODE_DATAREF || r.mode == MODE_DATAREF_POLL) {
        o << " " << r.name << " " << (r.type == TYPE_FLOAT ? "float" : "int");
        if (r.index_plus_one > 0)
            o << " [" << r.index_plus_one - 1 << "]";
    }
    if (r.mode == MODE_LOOP) {
        if (r.type == TYPE_FLOAT)
            o << " from " << r.float_min << " to " << r.float_max << " by " << r.float_increment;
        else
            o << " from " << r.int_min << " to " << r.int_max << " by " << r.int_increment;
    }
    if (r.mode == MODE_DATAREF) {
        if (r.type == TYPE_FLOAT)
            o << " press " << r.float_value_1 << " release " << r.float_value_0;
        else
            o << " press " << r.int_value_1 << " release " << r.int_value_0;
    }
    return o.str();
}

void usage(std::FILE *out)
{
    std::fputs("usage: tavu-config FILE [--base FILE] [--datarefs DataRefs.txt] [--commands Commands.txt] [--json]\n"
               "       tavu-config --key EVENT [--state RADIO,SUBMODE,STEP,AP,SWITCH]\n"
               "       tavu-config --learn LOGFILE\n"
               "Checks a tavu_quintrel.ini; exit status 0 when it has no errors, 1 when it has, 2 when it\n"
               "cannot be read. --base checks an aircraft's file as the plugin uses it: loaded after the\n"
               "plugins folder's file. --key prints the key code an event word (hexadecimal) gives in a\n"
               "panel state, with a key section to start from; the state's radio and autopilot positions\n"
               "are numbers or names (COM1,0,1,HDG,0). --learn does the same for every diagnostic line of\n"
               "an event log.\n",
               out);
}

void print_section(std::FILE *out, int32_t code, const std::string &what)
{
    std::fprintf(out, "key code %04X: %s\n  (%s)\n[Key%04X]\nmode = command\ncommand = sim/none/none\n\n", code,
                 what.c_str(), code_parts(code).c_str(), code);
}

// One field of --state: a number from 0 to MAX, or one of NAMES (any case).
bool state_field(const std::string &text, int max, const char *const *names, int n_names, int *out)
{
    for (int i = 0; i < n_names; i++)
        if (lower(text) == lower(names[i])) {
            *out = i;
            return true;
        }
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *out = std::atoi(text.c_str());
    return *out <= max;
}

bool parse_state(const std::string &text, int v[5])
{
    std::vector<std::string> f;
    std::stringstream ss(text);
    for (std::string item; std::getline(ss, item, ',');)
        f.push_back(item.substr(item.find_first_not_of(' ') == std::string::npos ? item.size()
                                                                                 : item.find_first_not_of(' ')));
    if (f.size() != 5 || text.back() == ',')
        return false;
    return state_field(f[0], 8, radio_names, 9, &v[0]) && state_field(f[1], 7, nullptr, 0, &v[1]) &&
           state_field(f[2], 3, nullptr, 0, &v[2]) && state_field(f[3], 8, ap_names, 5, &v[3]) &&
           state_field(f[4], 3, nullptr, 0, &v[4]);
}

bool parse_event(const std::string &text, uint32_t *word)
{
    std::string t = text;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        t = t.substr(2);
    if (t.empty() || t.size() > 8 || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    *word = static_cast<uint32_t>(std::strtoul(t.c_str(), nullptr, 16));
    return true;
}

int learn_key(std::FILE *out, const std::string &event, const std::string &state)
{
    int v[5] = {0, 0, 0, 0, 0};
    uint32_t word;
    if (!parse_event(event, &word)) {
        std::fprintf(out, "tavu-config: --key takes an event word of up to eight hexadecimal digits, such as "
                          "20000001; \"%s\" is not one\n", event.c_str());
        return 2;
    }
    if (!parse_state(state, v)) {
        std::fprintf(out, "tavu-config: --state takes five values RADIO,SUBMODE,STEP,AP,SWITCH, such as "
                          "COM1,0,1,HDG,0: radio 0-8 or COM1 COM2 NAV1 NAV2 ADF DME XPDR CRS settings, submode "
                          "0-7, step 0-3, autopilot 0-8 or ALT IAS VS HDG CRS, switch 0-3; \"%s\" is not that\n",
                     state.c_str());
        return 2;
    }
    capturing_one = true;
    captured.clear();
    set_key_sink(capture);
    current_origin = {0, 0, 0, 0, 0, v[0], v[3], v[4]};
    panel_state_set(v[0], v[1], v[2], 0, v[3], v[4]);
    on_input_event(word);
    set_key_sink(nullptr);
    if (captured.empty()) {
        std::fprintf(out, "event %08X gives no key in that state (it only changes the panel state, or is ignored)\n",
                     word);
        return 1;
    }
    for (auto &o : captured)
        print_section(out, make_key_code(o.event, o.mode, o.submode, o.step), control_text(o));
    return 0;
}

int learn_log(std::FILE *out, const std::string &path)
{
    std::ifstream in(tool_utf8::path(path));
    if (!in) {
        std::fprintf(out, "cannot read %s\n", path.c_str());
        return 2;
    }
    std::set<int32_t> seen;
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find(" Key");
        unsigned code;
        int state;
        if (at == std::string::npos || std::sscanf(line.c_str() + at, " Key%4X: %d", &code, &state) != 2)
            continue;
        if (!seen.insert(static_cast<int32_t>(code)).second)
            continue;
        print_section(out, static_cast<int32_t>(code), state == -1 ? "an encoder step" : state ? "a press" : "a release");
    }
    if (seen.empty())
        std::fprintf(out, "no diagnostic lines in %s (set [debug] keyinfo = on and [mode] log = on)\n", path.c_str());
    return 0;
}

std::string where(const problem &p)
{
    std::string o = p.file.empty() ? "" : p.file + " ";
    return p.line ? o + "line " + std::to_string(p.line) + ": " : o;
}

// "" when the checked file set the setting, else " (from FILE line N)".
std::string setting_origin(const file_check &main_fc, const file_check *base, const char *id)
{
    if (!base || main_fc.settings_seen.count(id) || !base->settings_seen.count(id))
        return "";
    return "   (from " + base->path + " line " + std::to_string(base->settings_seen.at(id)) + ")";
}

}  // namespace

int config_check_main(int argc, char **argv, std::FILE *out)
{
    std::string file, base_file, datarefs_path, commands_path, key, state = "0,0,0,0,0", learn;
    bool json = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--datarefs") datarefs_path = next();
        else if (a == "--commands") commands_path = next();
        else if (a == "--base") base_file = next();
        else if (a == "--json") json = true;
        else if (a == "--key") key = next();
        else if (a == "--state") state = next();
        else if (a == "--learn") learn = next();
        else if (a == "--help" || a == "-h") { usage(out); return 0; }
        else if (!a.empty() && a[0] == '-') { usage(out); return 2; }
        else file = a;
    }
    if (!key.empty())
        return learn_key(out, key, state);
    if (!learn.empty())
        return learn_log(out, learn);
    if (file.empty()) {
        usage(out);
        return 2;
    }

    // Each run starts from a freshly loaded plugin: empty table and settings.
    std::memset(static_cast<void *>(key_config), 0, sizeof key_config);
    config = settings_record{};
    problems.clear();
    drefs = name_list();
    cmds = name_list();
    auto main_fc = std::make_unique<file_check>();
    main_fc->path = file;
    std::unique_ptr<file_check> base_fc;
    cur = main_fc.get();
    if (!datarefs_path.empty() && !read_list(datarefs_path, &drefs, true))
        add(0, true, "cannot read the dataref list " + datarefs_path);
    if (!commands_path.empty() && !read_list(commands_path, &cmds, false))
        add(0, true, "cannot read the command list " + commands_path);

    learn_producible_codes();

    // The plugins folder's file is loaded first; the aircraft's file on top.
    if (!base_file.empty()) {
        base_fc = std::make_unique<file_check>();
        base_fc->path = base_file;
        base_fc->label = base_file;
        if (!load_checked(base_fc.get())) {
            std::fprintf(out, "tavu-config: cannot read %s\n", base_file.c_str());
            return 2;
        }
        check_records(base_fc.get(), key_table_count());
    }
    if (!load_checked(main_fc.get())) {
        std::fprintf(out, "tavu-config: cannot read %s\n", file.c_str());
        return 2;
    }
    const int count = key_table_count();
    check_records(main_fc.get(), count);
    if (base_fc)
        check_merge(main_fc.get(), *base_fc, count);
    cur = main_fc.get();

    if (config.reload_key[0]) {
        int32_t code;
        const file_check *fc = main_fc->settings_seen.count("operation.reload_key") || !base_fc ? main_fc.get()
                                                                                                 : base_fc.get();
        cur = const_cast<file_check *>(fc);
        int line = fc->settings_seen.count("operation.reload_key") ? fc->settings_seen.at("operation.reload_key") : 0;
        if (!parse_hex_code(config.reload_key, &code))
            add(line, true, "reload_key \"" + std::string(config.reload_key) + "\" is not a hexadecimal key code");
        else if (!producible.count(code))
            add(line, true, "no panel event produces the reload key " + std::string(config.reload_key) + ": " +
                                why_unproducible(code));
        cur = main_fc.get();
    }
    // The earlier file's problems first, then the checked file's, each by line.
    std::stable_sort(problems.begin(), problems.end(), [](const problem &a, const problem &b) {
        return a.file.empty() != b.file.empty() ? !a.file.empty() : a.line < b.line;
    });
    int errors = 0;
    for (auto &p : problems)
        errors += p.error;

    // Which file each record in force comes from.
    auto origin_of = [&](int i) -> std::pair<std::string, int> {
        if (i < main_fc->opened)
            return {file, main_fc->rec[i].mode};
        if (base_fc && i < base_fc->opened)
            return {base_file, base_fc->rec[i].mode};
        return {"", 0};
    };
    const bool custom = !std::strcmp(config.indication, "CUSTOM_INDICATION");
    const bool log_on = !std::strcmp(config.log, "on") || !std::strcmp(config.log, "ON");
    if (json) {
        std::fprintf(out, "{\n  \"file\": \"%s\",\n", json_escape(file).c_str());
        if (base_fc)
            std::fprintf(out, "  \"base\": \"%s\",\n", json_escape(base_file).c_str());
        std::fprintf(out, "  \"settings\": {\"port\": \"%s\", \"log\": %s, \"keyinfo\": %s, "
                          "\"reload_key\": \"%s\", \"reload_key_code\": %d, \"custom_indication\": %s},\n  \"records\": [\n",
                     json_escape(config.port).c_str(), log_on ? "true" : "false",
                     !std::strcmp(config.keyinfo, "on") ? "true" : "false", json_escape(config.reload_key).c_str(),
                     config.reload_key_code, custom ? "true" : "false");
        for (int i = 0; i < count; i++) {
            const key_record &r = key_config[i];
            auto o = origin_of(i);
            std::fprintf(out, "    {\"file\": \"%s\", \"line\": %d, \"code\": \"%04X\", \"mode\": \"%s\", \"text\": \"%s\"}%s\n",
                         json_escape(o.first).c_str(), o.second, static_cast<unsigned>(r.code), mode_name(r.mode),
                         json_escape(record_text(r)).c_str(), i + 1 < count ? "," : "");
        }
        std::fprintf(out, "  ],\n  \"problems\": [\n");
        for (size_t i = 0; i < problems.size(); i++) {
            auto &p = problems[i];
            std::fprintf(out, "    {\"file\": \"%s\", \"line\": %d, \"severity\": \"%s\", \"text\": \"%s\"}%s\n",
                         json_escape(p.file.empty() ? file : p.file).c_str(), p.line, p.error ? "error" : "warning",
                         json_escape(p.text).c_str(), i + 1 < problems.size() ? "," : "");
        }
        std::fprintf(out, "  ],\n  \"errors\": %d\n}\n", errors);
    } else {
        const file_check *b = base_fc.get();
        if (b)
            std::fprintf(out, "%s, loaded after %s\n\nsettings\n", file.c_str(), base_file.c_str());
        else
            std::fprintf(out, "%s\n\nsettings\n", file.c_str());
        std::fprintf(out, "  port        %s%s\n", config.port[0] ? config.port : "(none: the panel is not opened)",
                     setting_origin(*main_fc, b, "serial.port").c_str());
        std::fprintf(out, "  log         %s%s\n", log_on ? "on" : "off", setting_origin(*main_fc, b, "mode.log").c_str());
        std::fprintf(out, "  keyinfo     %s%s\n", !std::strcmp(config.keyinfo, "on") ? "on" : "off",
                     setting_origin(*main_fc, b, "debug.keyinfo").c_str());
        if (config.reload_key_code >= 0)
            std::fprintf(out, "  reload key  %04X%s\n", static_cast<unsigned>(config.reload_key_code),
                         setting_origin(*main_fc, b, "operation.reload_key").c_str());
        else
            std::fprintf(out, "  reload key  none\n");
        std::fprintf(out, "  indication  %s%s\n", custom ? "custom (polled datarefs)" : "the simulator's autopilot",
                     setting_origin(*main_fc, b, "operation.indication").c_str());
        std::fprintf(out, "\n%d key records in force\n", count);
        for (int i = 0; i < count; i++) {
            const key_record &r = key_config[i];
            auto it = producible.find(r.code);
            std::string what = r.mode == MODE_DATAREF_POLL ? "indication slot " + std::to_string(r.code)
                               : it != producible.end() ? control_text(it->second)
                                                        : "no panel event";
            auto o = origin_of(i);
            std::string at = "line " + std::to_string(o.second);
            if (b)
                at = (o.first == file ? "" : o.first + " ") + at;
            std::fprintf(out, "  %-9s %04X  %-40s %s\n", at.c_str(), static_cast<unsigned>(r.code),
                         record_text(r).c_str(), what.c_str());
        }
        std::fprintf(out, "\n");
        for (auto &p : problems)
            std::fprintf(out, "%s%s: %s\n", where(p).c_str(), p.error ? "error" : "warning", p.text.c_str());
        const int warnings = static_cast<int>(problems.size()) - errors;
        std::fprintf(out, "%d error%s, %d warning%s\n", errors, errors == 1 ? "" : "s", warnings,
                     warnings == 1 ? "" : "s");
    }
    cur = nullptr;
    return errors ? 1 : 0;
}
