#include "checker.h"

#include "config/config.h"
#include "config/key_table.h"
#include "core/tavu.h"
#include "panel/formal_logic.h"

#include <ini.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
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

// ---------------------------------------------------------------- reading

struct problem {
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

struct check_state {
    line_reader reader;
    std::vector<problem> problems;
    std::map<std::string, int> settings_seen;  // "section.key" -> line
    int record_line[KEY_TABLE_SIZE] = {};
    std::set<std::string> value_keys_before_type[KEY_TABLE_SIZE];
    bool type_seen[KEY_TABLE_SIZE] = {};
    bool full = false;
};

check_state *cs;

void add(int line, bool error, const std::string &text)
{
    cs->problems.push_back({line, error, text});
}

int checker_cb(void *user, const char *section, const char *key, const char *value)
{
    const int line = cs->reader.line;
    if (config_is_setting(section, key)) {
        std::string id = std::string(section) + "." + key;
        auto it = cs->settings_seen.find(id);
        if (it != cs->settings_seen.end()) {
            char text[200];
            std::snprintf(text, sizeof text, "[%s] %s is given again (first on line %d); this later value wins",
                          section, key, it->second);
            add(line, false, text);
        }
        cs->settings_seen[id] = line;
    }

    if (config_is_key_section(section)) {
        int32_t code;
        if (!parse_hex_code(section + 3, &code)) {
            add(line, true, "section [" + std::string(section) + "] has no hexadecimal code after its prefix: "
                                                                  "its lines are ignored");
        } else if (!std::strcmp(key, "mode")) {
            if (cfg_item + 1 >= KEY_TABLE_SIZE) {
                if (!cs->full)
                    add(line, true, "more than 256 records: this mode line and every key line after it are ignored");
                cs->full = true;
            } else {
                if (find_key(modes, value) == -1)
                    add(line, true, "unknown mode \"" + std::string(value) +
                                        "\" (modes: nop, datarefPoll, dataref-poll, loop, dataref, command, "
                                        "command-toggle; names are case-sensitive)");
                cs->record_line[cfg_item + 1] = line;
                cs->type_seen[cfg_item + 1] = false;
                cs->value_keys_before_type[cfg_item + 1].clear();
            }
        } else if (cfg_item < 0) {
            add(line, true, std::string(key) + " comes before the first mode line of the file: no record is open, "
                                               "the line is ignored");
        } else if (!cs->full) {
            const int r = cfg_item;
            const std::string k = key;
            if (k == "type") {
                int32_t t = find_key(types, value);
                if (t == -1)
                    add(line, true, "unknown type \"" + std::string(value) + "\" (types: int, float)");
                else if (t != key_config[r].type)
                    for (auto &early : cs->value_keys_before_type[r])
                        add(line, true, early + " was given before type = " + value + ": it was stored in the " +
                                            (t == TYPE_FLOAT ? "int" : "float") + " field and is lost");
                cs->type_seen[r] = true;
            } else if (!cs->type_seen[r] && (k == "min" || k == "max" || k == "increment" || k == "0" || k == "1")) {
                cs->value_keys_before_type[r].insert(k);
            } else if ((k == "command" || k == "dataref" || k == "array" || k == "command_0" || k == "command_1") &&
                       std::strlen(value) >= KEY_NAME_SIZE) {
                add(line, true, k + " is " + std::to_string(std::strlen(value)) +
                                    " characters long; names hold at most 79: the name is left empty");
            }
        }
    }
    return config_cb(user, section, key, value);
}

// Lines inih skips as malformed: a header without "]", a line without = or :.
void find_malformed(const std::string &path)
{
    std::ifstream in(path);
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
            if (body.find(']') == std::string::npos)
                add(n, true, "section header without \"]\": inih skips the line");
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

// ---------------------------------------------------------------- names

struct name_list {
    bool loaded = false;
    std::map<std::string, bool> writable;  // name -> writable
};

bool read_list(const std::string &path, name_list *list, bool datarefs)
{
    std::ifstream in(path);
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
        list->writable[name] = datarefs ? w == "y" : true;
    }
    return true;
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

const char *mode_name(int32_t m)
{
    for (int i = 0; modes[i].name[0]; i++)
        if (modes[i].value == m)
            return modes[i].name;
    return "?";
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
    std::fputs("usage: tavu-config FILE [--datarefs DataRefs.txt] [--commands Commands.txt] [--json]\n"
               "       tavu-config --key EVENT [--state RADIO,SUBMODE,STEP,AP,SWITCH]\n"
               "       tavu-config --learn LOGFILE\n"
               "Checks a tavu_quintrel.ini; exit status 0 when it has no errors, 1 when it has, 2 when it\n"
               "cannot be read. --key prints the key code an event word gives in a panel state, with a key\n"
               "section to start from; --learn does the same for every diagnostic line of an event log.\n",
               out);
}

void print_section(std::FILE *out, int32_t code, const std::string &what)
{
    std::fprintf(out, "key code %04X: %s\n  (%s)\n[Key%04X]\nmode = command\ncommand = sim/none/none\n\n", code,
                 what.c_str(), code_parts(code).c_str(), code);
}

int learn_key(std::FILE *out, const std::string &event, const std::string &state)
{
    int v[5] = {0, 0, 0, 0, 0};
    std::sscanf(state.c_str(), "%d,%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3], &v[4]);
    uint32_t word = static_cast<uint32_t>(std::strtoul(event.c_str(), nullptr, 16));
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
    std::ifstream in(path);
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

}  // namespace

int config_check_main(int argc, char **argv, std::FILE *out)
{
    std::string file, datarefs_path, commands_path, key, state = "0,0,0,0,0", learn;
    bool json = false;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--datarefs") datarefs_path = next();
        else if (a == "--commands") commands_path = next();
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

    std::FILE *f = std::fopen(file.c_str(), "r");
    if (!f) {
        std::fprintf(out, "tavu-config: cannot read %s\n", file.c_str());
        return 2;
    }
    check_state state_storage;
    cs = &state_storage;
    cs->reader.file = f;
    name_list drefs, cmds;
    if (!datarefs_path.empty() && !read_list(datarefs_path, &drefs, true))
        add(0, true, "cannot read the dataref list " + datarefs_path);
    if (!commands_path.empty() && !read_list(commands_path, &cmds, false))
        add(0, true, "cannot read the command list " + commands_path);

    config_begin_load();
    int parsed = ini_parse_stream(read_piece, &cs->reader, checker_cb, &config);
    config_finish_load();
    std::fclose(f);
    (void)parsed;  // every malformed line is found below, not only the first
    find_malformed(file);

    learn_producible_codes();

    // The records in force, and what is wrong with them.
    const int count = key_table_count();
    for (int i = count + 1; i <= cfg_item && i < KEY_TABLE_SIZE; i++)
        if (key_config[i].mode != MODE_NOP && cs->record_line[count]) {
            add(cs->record_line[count], true,
                "this record's mode is 0 (nop or an unknown mode): the table ends here and the " +
                    std::to_string(cfg_item - count) + " records after it are never used");
            break;
        }
    for (int i = 0; i < count; i++) {
        const key_record &r = key_config[i];
        const int line = cs->record_line[i];
        if (r.mode == MODE_DATAREF_POLL) {
            if (r.code < 0 || r.code > 31)
                add(line, true, "a polling record's code is its indication slot, 0 to 31; this one is never polled");
        } else if (!producible.count(r.code)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%04X", r.code);
            add(line, true, std::string("no panel event produces key code ") + buf + ": " + why_unproducible(r.code));
        }
        if (r.mode == MODE_LOOP) {
            bool f = r.type == TYPE_FLOAT;
            if (f ? r.float_min > r.float_max : r.int_min > r.int_max)
                add(line, true, "the loop's minimum is above its maximum");
            if (f ? r.float_increment == 0.0f : r.int_increment == 0)
                add(line, false, "the loop's increment is 0: the value never changes");
        }
        auto check_name = [&](const char *name, bool command, bool written) {
            name_list &list = command ? cmds : drefs;
            if (!list.loaded || !name[0])
                return;
            auto it = list.writable.find(name);
            if (it == list.writable.end())
                add(line, true, std::string("the simulator has no ") + (command ? "command " : "dataref ") + name);
            else if (written && !it->second)
                add(line, true, std::string("the simulator's dataref ") + name + " is not writable");
        };
        if (r.mode == MODE_COMMAND || r.mode == MODE_COMMAND_TOGGLE)
            check_name(r.name, true, false);
        if (r.mode == MODE_COMMAND_TOGGLE)
            check_name(r.command_1_name, true, false);
        if (r.mode == MODE_LOOP || r.mode == MODE_DATAREF || r.mode == MODE_DATAREF_POLL)
            check_name(r.name, false, r.mode != MODE_DATAREF_POLL);
    }
    if (config.reload_key[0]) {
        int32_t code;
        int line = cs->settings_seen.count("operation.reload_key") ? cs->settings_seen["operation.reload_key"] : 0;
        if (!parse_hex_code(config.reload_key, &code))
            add(line, true, "reload_key \"" + std::string(config.reload_key) + "\" is not a hexadecimal key code");
        else if (!producible.count(code))
            add(line, true, "no panel event produces the reload key " + std::string(config.reload_key) + ": " +
                                why_unproducible(code));
    }
    std::stable_sort(cs->problems.begin(), cs->problems.end(),
                     [](const problem &a, const problem &b) { return a.line < b.line; });
    int errors = 0;
    for (auto &p : cs->problems)
        errors += p.error;

    const bool custom = !std::strcmp(config.indication, "CUSTOM_INDICATION");
    const bool log_on = !std::strcmp(config.log, "on") || !std::strcmp(config.log, "ON");
    if (json) {
        std::fprintf(out, "{\n  \"file\": \"%s\",\n  \"settings\": {\"port\": \"%s\", \"log\": %s, \"keyinfo\": %s, "
                          "\"reload_key\": \"%s\", \"reload_key_code\": %d, \"custom_indication\": %s},\n  \"records\": [\n",
                     json_escape(file).c_str(), json_escape(config.port).c_str(), log_on ? "true" : "false",
                     !std::strcmp(config.keyinfo, "on") ? "true" : "false", json_escape(config.reload_key).c_str(),
                     config.reload_key_code, custom ? "true" : "false");
        for (int i = 0; i < count; i++) {
            const key_record &r = key_config[i];
            std::fprintf(out, "    {\"line\": %d, \"code\": \"%04X\", \"mode\": \"%s\", \"text\": \"%s\"}%s\n",
                         cs->record_line[i], static_cast<unsigned>(r.code), mode_name(r.mode),
                         json_escape(record_text(r)).c_str(), i + 1 < count ? "," : "");
        }
        std::fprintf(out, "  ],\n  \"problems\": [\n");
        for (size_t i = 0; i < cs->problems.size(); i++) {
            auto &p = cs->problems[i];
            std::fprintf(out, "    {\"line\": %d, \"severity\": \"%s\", \"text\": \"%s\"}%s\n", p.line,
                         p.error ? "error" : "warning", json_escape(p.text).c_str(),
                         i + 1 < cs->problems.size() ? "," : "");
        }
        std::fprintf(out, "  ],\n  \"errors\": %d\n}\n", errors);
    } else {
        std::fprintf(out, "%s\n\nsettings\n", file.c_str());
        std::fprintf(out, "  port        %s\n", config.port[0] ? config.port : "(none: the panel is not opened)");
        std::fprintf(out, "  log         %s\n", log_on ? "on" : "off");
        std::fprintf(out, "  keyinfo     %s\n", !std::strcmp(config.keyinfo, "on") ? "on" : "off");
        if (config.reload_key_code >= 0)
            std::fprintf(out, "  reload key  %04X\n", static_cast<unsigned>(config.reload_key_code));
        else
            std::fprintf(out, "  reload key  none\n");
        std::fprintf(out, "  indication  %s\n", custom ? "custom (polled datarefs)" : "the simulator's autopilot");
        std::fprintf(out, "\n%d key records in force\n", count);
        for (int i = 0; i < count; i++) {
            const key_record &r = key_config[i];
            auto it = producible.find(r.code);
            std::string what = r.mode == MODE_DATAREF_POLL ? "indication slot " + std::to_string(r.code)
                               : it != producible.end() ? control_text(it->second)
                                                        : "no panel event";
            std::fprintf(out, "  line %-4d %04X  %-40s %s\n", cs->record_line[i], static_cast<unsigned>(r.code) & 0xFFFFFFFFu,
                         record_text(r).c_str(), what.c_str());
        }
        std::fprintf(out, "\n");
        for (auto &p : cs->problems)
            std::fprintf(out, "line %d: %s: %s\n", p.line, p.error ? "error" : "warning", p.text.c_str());
        std::fprintf(out, "%d error%s, %d warning%s\n", errors, errors == 1 ? "" : "s",
                     static_cast<int>(cs->problems.size()) - errors,
                     cs->problems.size() - static_cast<size_t>(errors) == 1 ? "" : "s");
    }
    cs = nullptr;
    return errors ? 1 : 0;
}
