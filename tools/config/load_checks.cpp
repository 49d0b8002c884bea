// The checks made while a file is loaded: every line the parser delivers, and
// the lines it skips or cuts.
#include "checks.h"

#include "config/config.h"
#include "config/config_value.h"
#include "near_names.h"
#include "support/logger.h"

#include <ini.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

namespace {

// The parser reads a line in pieces of this many characters at most.
constexpr size_t PIECE = 199;

// What the handler needs, handed through the parser's user pointer.
struct load_context {
    check_run *run;
    file_check *fc;
    config_value *parse;  // what the plugin's parse makes of the lines read so far
    int board;            // the board whose key sections this read checks
    size_t pos = 0;       // next byte of fc->text to hand the parser
    int line = 0;         // the line the parser is on
    bool at_line_start = true;
};

// A CR that no LF follows ends a line, as the plugin reads it.
bool lone_cr(const std::string &t, size_t at)
{
    return t[at] == '\r' && (at + 1 == t.size() || t[at + 1] != '\n');
}

// The parser's reader over the file's text, as fgets reads a file: at most
// NUM - 1 characters, up to and with the next line break (LF, CR LF, or a CR
// alone, handed on as LF, as the plugin's reader does).
char *read_piece(char *str, int num, void *stream)
{
    auto *c = static_cast<load_context *>(stream);
    const std::string &t = c->fc->text;
    if (c->pos >= t.size() || num < 2)
        return nullptr;
    size_t n = 0;
    while (n + 1 < static_cast<size_t>(num) && c->pos < t.size()) {
        const bool cr = lone_cr(t, c->pos);
        const char ch = t[c->pos++];
        str[n++] = cr ? '\n' : ch;
        if (ch == '\n' || cr)
            break;
    }
    str[n] = '\0';
    if (c->at_line_start)
        c->line++;
    c->at_line_start = str[n - 1] == '\n';
    return str;
}

std::vector<std::string> table_names(const name_value *table)
{
    std::vector<std::string> v;
    for (int i = 0; table[i].name[0]; i++)
        v.push_back(table[i].name);
    return v;
}

// "a, b, c" of NAMES.
std::string listed(const std::vector<std::string> &names)
{
    std::string o;
    for (auto &n : names)
        o += (o.empty() ? "" : ", ") + n;
    return o;
}

// Where a key section's code runs into what is not a hexadecimal digit.
size_t joined_at(const std::string &section)
{
    size_t i = KEY_SECTION_PREFIX_LENGTH;
    while (i < section.size() && (section[i] == ' ' || section[i] == '\t'))
        i++;
    if (section.compare(i, 2, "0x") == 0 || section.compare(i, 2, "0X") == 0)
        i += 2;
    while (i < section.size() && std::isxdigit(static_cast<unsigned char>(section[i])))
        i++;
    return i;
}

std::vector<std::string> key_names()
{
    std::vector<std::string> v;
    for (const key_grammar_row &row : key_grammar)
        v.push_back(row.key);
    return v;
}

// The sections that hold settings, and the settings of SECTION.
std::vector<std::string> settings_sections()
{
    std::vector<std::string> v;
    for (const setting_row &s : config_settings)
        if (std::find(v.begin(), v.end(), s.section) == v.end())
            v.push_back(s.section);
    return v;
}

std::vector<std::string> settings_of(const char *section)
{
    std::vector<std::string> v;
    for (const setting_row &s : config_settings)
        if (std::strcmp(s.section, section) == 0)
            v.push_back(s.key);
    return v;
}

// "Key, LED or IND"
std::string prefixes_listed()
{
    std::string o;
    for (int i = 0; key_section_prefixes[i]; i++)
        o += std::string(i == 0 ? "" : key_section_prefixes[i + 1] ? ", " : " or ") + key_section_prefixes[i];
    return o;
}

struct checker {
    check_run &run;
    file_check &fc;
    const config_value *parse = nullptr;  // the plugin's parse, while the lines are read
    int board = 1;                        // the board whose records the lines build
    board_lines &bl = fc.lines(board);
    void add(int line, bool error, const std::string &text) { check_add(run, fc, line, error, text); }

    // Settings that the plugin reads as a switch or a selection.
    void setting_value(int line, const char *section, const std::string &key, const std::string &value)
    {
        const std::string v = lower(value);
        const bool off_word = v.empty() || v == "off" || v == "no" || v == "false" || v == "0";
        if (key == "log" && value != "on" && value != "ON" && !off_word)
            add(line, false, "log = " + value + " leaves the event log off: only on or ON switch it on");
        else if (key == "keyinfo" && value != "on" && !off_word)
            add(line, false,
                "keyinfo = " + value + " leaves the key lines off: only on, in lower case, switches them on");
        else if (key == "reconnect" && value != "on" && !off_word)
            add(line, false,
                "reconnect = " + value + " leaves reconnecting off: only on, in lower case, switches it on");
        else if (key == "indication" && !value.empty() && value != "CUSTOM_INDICATION")
            add(line, false,
                "indication = " + value +
                    " selects nothing: only CUSTOM_INDICATION, exactly so, selects the custom "
                    "indication; the simulator's autopilot is shown");
        if (key == "overlay" && config_overlay_value(value.c_str()) < 0)
            add(line, true,
                "overlay = " + value + " names no rule (key or position): the file's records are loaded by position");
        if (key == "port" && value.size() > CONFIG_PORT_MAX)
            add(line, true,
                "port is " + std::to_string(value.size()) + " characters long; the plugin keeps " +
                    std::to_string(CONFIG_PORT_MAX) + " and opens " + value.substr(0, CONFIG_PORT_MAX) +
                    ", which is not this device");
        if (key == "reconnect" && run.base && fc.label.empty() && check_base_serves(run, config_serial_board(section)))
            add(line, false,
                "reconnect is read only from the plugins folder's file, when the plugin starts: "
                "in an aircraft's file it changes nothing");
    }

    void setting(int line, const char *section, const char *key, const char *value)
    {
        const std::string id = std::string(section) + "." + key;
        auto it = fc.settings_seen.find(id);
        if (it != fc.settings_seen.end()) {
            char text[200];
            std::snprintf(text, sizeof text, "[%s] %s is given again (first on line %d); this later value wins",
                          section, key, it->second);
            add(line, false, text);
        }
        fc.settings_seen[id] = line;
        setting_value(line, section, key, value);
        if (const int of = config_serial_board(section); of > 0 && std::strcmp(key, "port") == 0)
            port_line(of, value, line);
    }

    // A port named for two boards is opened for the lower-numbered one only.
    void port_line(int board, const char *value, int line)
    {
        fc.board_ports.erase(board);
        for (const auto &[other, seen] : fc.board_ports)
            if (*value && lower(seen.first) == lower(value))
                add(line, true,
                    "port " + std::string(value) + " is named for board " + std::to_string(other) + " too (line " +
                        std::to_string(seen.second) + "): board " + std::to_string(std::max(board, other)) +
                        "'s port is not opened");
        fc.board_ports[board] = {value, line};
    }

    // Where the open record's type, TYPE, comes from.
    std::string earlier_type(int32_t type) const
    {
        const std::string name = type == TYPE_FLOAT ? "float" : "int";
        const int open = parse->opened - 1;
        if (fc.label.empty() && run.base && open < run.base->lines(board).opened &&
            parse->overlay == OVERLAY_POSITION) {
            const record_lines &el = run.base->lines(board).rec[open];
            return "the record's type is " + name + " already, from " + run.base->path + " line " +
                   std::to_string(el.type ? el.type : el.mode);
        }
        if (type == TYPE_INT)
            return "a fresh record's type is int";
        return "the record's type is float already";
    }

    // A mode line: it opens the next record.
    void mode_line(const char *value, int line)
    {
        if (parse->opened >= KEY_TABLE_SIZE) {
            if (!bl.full)
                add(line, true,
                    "more than " + std::to_string(KEY_TABLE_SIZE) +
                        " records: this mode line and every key line after it are ignored");
            bl.full = true;
            return;
        }
        if (key_grammar_value(key_modes, value) == -1) {
            const std::string near = did_you_mean(value, table_names(key_modes));
            add(line, true,
                "unknown mode \"" + std::string(value) + "\"" +
                    (near.empty() ? " (modes: " + listed(table_names(key_modes)) + "; names are case-sensitive)"
                                  : near));
        }
        bl.rec[parse->opened] = record_lines();
        bl.rec[parse->opened].mode = line;
        bl.opened = parse->opened + 1;
    }

    // A type line: the record's type, and the typed values given before it.
    void type_line(record_lines &rl, const key_record &r, const char *value, int line)
    {
        rl.type = line;
        const int32_t t = key_grammar_value(key_types, value);
        if (t == -1)
            add(line, true,
                "unknown type \"" + std::string(value) + "\" (types: " + listed(table_names(key_types)) + ")");
        for (auto &early : rl.before_type) {
            if (t == -1)
                break;
            if (t != r.type)
                add(early.second, true,
                    early.first + " is given before type = " + value + ": it was stored in the " +
                        (t == TYPE_FLOAT ? "int" : "float") + " field and is lost");
            else
                add(early.second, false,
                    early.first + " is given before type = " + value + ": it went to the " + value +
                        " field only because " + earlier_type(r.type) +
                        "; after a file whose record has the other type it is lost: "
                        "give type first");
        }
        rl.before_type.clear();
    }

    // A wrap line.
    void wrap_line(record_lines &rl, const char *value, int line)
    {
        rl.wrap = line;
        if (key_grammar_value(key_wraps, value) == -1)
            add(line, true,
                "unknown wrap \"" + std::string(value) + "\" (wrap: " + listed(table_names(key_wraps)) +
                    "): the record keeps wrapping as before");
    }

    // Any other field's line: the lines that set what the later checks read,
    // and the values the plugin refuses.
    void value_line(record_lines &rl, const key_grammar_row &row, key_field field, const std::string &k,
                    const char *value, int line)
    {
        // A value whose field depends on the record's type, read before the type.
        if (key_grammar_typed(row) && !rl.type)
            rl.before_type[k] = line;
        if (field == KEY_FIELD_INT_MIN || field == KEY_FIELD_FLOAT_MIN)
            rl.min = line;
        if (field == KEY_FIELD_INT_MAX || field == KEY_FIELD_FLOAT_MAX)
            rl.max = line;
        if (field == KEY_FIELD_INT_INCREMENT || field == KEY_FIELD_FLOAT_INCREMENT)
            rl.increment = line;
        if (field == KEY_FIELD_INDEX)
            rl.index = line;
        if (field == KEY_FIELD_FLOAT_MIN || field == KEY_FIELD_FLOAT_MAX || field == KEY_FIELD_FLOAT_INCREMENT ||
            field == KEY_FIELD_FLOAT_VALUE_0 || field == KEY_FIELD_FLOAT_VALUE_1 ||
            field == KEY_FIELD_FLOAT_FAST_INCREMENT) {
            float v;
            if (!key_parse_real(value, &v))
                add(line, true,
                    k + " = " + value + " is not a finite number: the plugin refuses it and the field keeps its " +
                        "earlier value");
        }
        // A number followed by other characters: the plugin reads the number alone.
        // (A real given before the record's type is told as given before it.)
        const bool real_before_type = key_grammar_typed(row) && !rl.type && !*key_number_rest(value, KEY_NUMBER_REAL);
        if (const int kind = key_field_number(field); kind && !real_before_type) {
            float v;
            const char *rest = key_number_rest(value, kind);
            if (*rest && (kind == KEY_NUMBER_INT || key_parse_real(value, &v))) {
                const std::string number(value, static_cast<size_t>(rest - value));
                add(line, true,
                    k + " = " + value +
                        (number.find_first_of("0123456789") == std::string::npos
                             ? " is not a number: the plugin reads 0"
                             : " is not wholly a number: the plugin reads " + number + " and ignores \"" + rest +
                                   "\""));
            }
        }
        if (key_field_is_name(field)) {
            (field == KEY_FIELD_COMMAND_1_NAME ? rl.name_1 : rl.name) = line;
            if (std::strlen(value) > KEY_NAME_MAX)
                add(line, true,
                    k + " is " + std::to_string(std::strlen(value)) + " characters long; names hold at most " +
                        std::to_string(KEY_NAME_MAX) + ": the name is left empty");
        }
    }

    void key_line(const char *section, const std::string &k, const char *value, int line)
    {
        int32_t code;
        if (config_section_code(section, &code) != 1)
            return;  // the section binds nothing: told at its header
        const key_grammar_row *row = key_grammar_find(k);
        if (row && row->int_field == KEY_FIELD_MODE) {
            mode_line(value, line);
            return;
        }
        if (!row) {
            add(line, false,
                "key " + k + " means nothing in a key section; the line is ignored" + did_you_mean(k, key_names()));
            return;
        }
        if (parse->opened == 0) {
            add(line, true,
                k + " comes before the first mode line of the file: no record is open, the line is ignored");
            return;
        }
        if (bl.full)
            return;
        record_lines &rl = bl.rec[parse->opened - 1];
        const key_record &r = *config_open_record(parse);
        // Two lines that set one field leave only the later one's value.
        const key_field field = key_grammar_field(*row, r.type);
        auto again = rl.fields.find(field);
        if (again != rl.fields.end())
            add(again->second.first, false,
                "line " + std::to_string(line) + " gives " + k + " again in this record" +
                    (k == again->second.second ? "" : " (the same field as " + again->second.second + ")") +
                    ": this line's value is lost");
        rl.fields[field] = {line, k};
        if (field == KEY_FIELD_TYPE)
            type_line(rl, r, value, line);
        else if (field == KEY_FIELD_WRAP)
            wrap_line(rl, value, line);
        else
            value_line(rl, *row, field, k, value, line);
    }

    void line(int line, const char *section, const char *key, const char *value)
    {
        if (config_is_setting(section, key)) {
            setting(line, section, key, value);
        } else if (config_is_settings_section(section)) {
            const std::vector<std::string> near = settings_of(section);
            std::string text = "[";
            text.append(section).append("] has no setting ").append(key).append("; the line is ignored");
            add(line, false, text + did_you_mean(key, near));
        }
        const char *name;
        const int of = config_key_board(section, &name);
        if (of == 1 && config_is_key_section(name))
            key_line(name, key, value, line);
        // The other boards' key lines are checked by their own reads.
        if (of > 1 && config_is_key_section(name))
            fc.boards_named |= 1u << of;
        if (const int port_of = config_serial_board(section); port_of > 1)
            fc.boards_named |= 1u << port_of;
    }

    // A line of the read of board BOARD (above 1): its key lines only.
    void board_line(int line, const char *section, const char *key, const char *value)
    {
        const char *name;
        if (config_key_board(section, &name) == board && config_is_key_section(name))
            key_line(name, key, value, line);
    }

    // A section header that is neither a settings section nor a key section.
    void section_name(int line, const std::string &name)
    {
        int32_t code;
        fc.headers[line] = name;
        const char *unmarked;
        if (config_key_board(name.c_str(), &unmarked) == 0 || config_serial_board(name.c_str()) == 0) {
            add(line, true,
                "section [" + name + "] names no board: boards 2 to " + std::to_string(CONFIG_BOARDS) +
                    " are [serial2] ... and [Board2.Key0101] ..., board 1 is [serial] and [Key0101]: its lines "
                    "are ignored");
            return;
        }
        if (config_is_key_section(unmarked)) {
            const int got = config_section_code(unmarked, &code);
            if (got == 0)
                add(line, true,
                    "section [" + name +
                        "] has no hexadecimal code after its prefix: its lines are "
                        "ignored");
            else if (got < 0)
                add(line, true,
                    "section [" + name + "] binds nothing: its code runs straight into \"" +
                        std::string(unmarked).substr(joined_at(unmarked)) +
                        "\", which is not hexadecimal (a label after the code needs a blank first, as "
                        "in [Key0101 COM1])");
            return;
        }
        if (config_is_settings_section(name.c_str()))
            return;
        // The section meant, with the board's mark it was written with.
        const std::string mark = name.substr(0, static_cast<size_t>(unmarked - name.c_str())), own = unmarked;
        const std::string l = lower(own);
        std::string meant;
        const size_t p = KEY_SECTION_PREFIX_LENGTH;
        for (int i = 0; key_section_prefixes[i] && meant.empty(); i++)
            if (l.compare(0, p, lower(key_section_prefixes[i])) == 0 && parse_hex_code(own.c_str() + p, &code))
                meant = mark + key_section_prefixes[i] + own.substr(p);
        if (meant.empty() && !own.empty() && parse_hex_code(own.c_str(), &code) &&
            own.find_first_not_of("0123456789abcdefABCDEFxX ") == std::string::npos)
            meant = mark + key_section_prefixes[0] + own;
        if (!meant.empty()) {
            add(line, true,
                "section [" + name + "] is not a key section (they begin with " + prefixes_listed() +
                    ", in that case): its lines are ignored (did you mean [" + meant + "]?)");
            return;
        }
        add(line, false,
            "section [" + name +
                "] is neither a settings section nor a key section: its lines are "
                "ignored" +
                did_you_mean(name, settings_sections()));
    }

    // What the parser does with the lines it does not deliver: malformed
    // lines it skips, lines it cuts into pieces; and the section headers.
    void scan_lines()
    {
        const std::string &all = fc.text;
        std::string text;
        int n = 0;
        bool in_section_value = false;
        for (size_t at = 0; at < all.size();) {
            // One line without its LF (a CR before it kept) or its lone CR.
            size_t end = at;
            while (end < all.size() && all[end] != '\n' && !lone_cr(all, end))
                end++;
            text = all.substr(at, end - at);
            at = end + 1;
            n++;
            // The parser's pieces of this line; the first piece holds the line
            // break when the line is short enough. A byte-order mark at the
            // start of the file is taken off the first piece.
            std::vector<std::string> pieces;
            for (size_t at = 0; at == 0 || at < text.size() + 1; at += PIECE)
                pieces.push_back(text.substr(at, std::min(PIECE, text.size() + 1 - at)));
            if (n == 1 && pieces[0].compare(0, 3, "\xEF\xBB\xBF") == 0) {
                pieces[0] = pieces[0].substr(3);
                text = text.substr(3);
            }
            std::string tail;
            for (size_t i = 1; i < pieces.size(); i++)
                tail += pieces[i];
            if (tail.find_first_not_of(" \t\r") != std::string::npos) {
                const size_t start = text.find_first_not_of(" \t");
                const bool comment = start != std::string::npos && (text[start] == ';' || text[start] == '#');
                std::string shown = tail.substr(tail.find_first_not_of(" \t"));
                if (shown.size() > 40)
                    shown = shown.substr(0, 40) + "...";
                add(n, true,
                    std::string(comment ? "this comment" : "this line") + " is " + std::to_string(text.size()) +
                        " characters long: the parser reads 199 characters "
                        "of a line at a time and reads the rest, \"" +
                        shown + "\", as a line of its own");
            }
            for (auto &piece : pieces)
                scan_piece(n, piece, &in_section_value);
        }
    }

    void scan_piece(int n, const std::string &text, bool *in_section_value)
    {
        const size_t start = text.find_first_not_of(" \t\r");
        if (start == std::string::npos || text[start] == ';' || text[start] == '#')
            return;
        const std::string body = text.substr(start);
        if (body[0] == '[') {
            const size_t close = body.find(']');
            if (close == std::string::npos)
                add(n, true, "section header without \"]\": inih skips the line");
            else
                section_name(n, body.substr(1, close - 1));
            *in_section_value = false;
            return;
        }
        if (start > 0 && *in_section_value)
            return;  // a continuation line: a further value of the last name
        const std::string before = body.substr(0, body.find(" ;"));
        if (before.find('=') == std::string::npos && before.find(':') == std::string::npos) {
            add(n, true, "line without \"=\" or \":\": inih skips it");
            *in_section_value = false;
        } else {
            *in_section_value = true;
        }
    }
};

int checker_cb(void *user, const char *section, const char *key, const char *value)
{
    auto *c = static_cast<load_context *>(user);
    checker ck{*c->run, *c->fc, c->parse, c->board};
    if (c->board == 1)
        ck.line(c->line, section, key, value);
    else
        ck.board_line(c->line, section, key, value);
    // The records are told with their file and line; no sink: the checker
    // writes no event log, wherever it runs.
    config_parse_line(c->parse, c->line, section, key, value);
    return 1;
}

}  // namespace

void check_load(check_run &run, file_check &fc)
{
    if (fc.text.size() > static_cast<size_t>(CONFIG_FILE_MAX))
        check_add(run, fc, 0, true,
                  "the file is " + std::to_string(fc.text.size()) + " bytes: the plugin refuses a file of more than " +
                      std::to_string(CONFIG_FILE_MAX) + " (1 MiB) and reads nothing of it");
    // The plugin's parse over the configuration in force (the base file's,
    // or none), made the one in force at the end as the plugin makes it.
    auto value = std::make_unique<config_value>();
    load_context c{&run, &fc, value.get(), 1};
    // The file's overlay rule holds for all its lines, as in the plugin.
    const int32_t overlay = config_text_overlay(fc.text.data(), fc.text.size());
    config_parse_begin(value.get(), fc.path.c_str(), overlay, config_current(run.config.get()), nullptr);
    ini_parse_stream(read_piece, &c, checker_cb, &c);  // every malformed line is found below
    config_parse_end(value.get());
    config_apply(run.config.get(), value.get());
    checker{run, fc}.scan_lines();
    // Each other board the file names, or whose table holds records, is read
    // for its own records, over its own table, as the plugin reads it.
    for (int b = 2; b <= CONFIG_BOARDS; b++) {
        key_table_state *kt = check_keys(run, b);
        if (!(fc.boards_named & (1u << b)) && key_table_count(kt) == 0)
            continue;
        config_before before = config_current(run.config.get());
        before.records = key_table_records(kt);
        before.board = b;
        load_context cb{&run, &fc, value.get(), b};
        config_parse_begin(value.get(), fc.path.c_str(), overlay, before, nullptr);
        ini_parse_stream(read_piece, &cb, checker_cb, &cb);
        config_parse_end(value.get());
        key_table_apply(kt, value.get());
    }
}
