#include "server.h"

#include "assets.h"
#include "guard.h"
#include "check.h"
#include "config/config.h"
#include "config/key_grammar.h"
#include "key_codes.h"
#include "panel/controls.h"
#include "panel/display.h"
#include "platform.h"

#include "../../utf8_paths.h"

#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

namespace {

// One MiB, 1,048,576 bytes: guard_routes hands it to the library, which refuses a larger body
// before a handler sees it.
constexpr size_t BODY_LIMIT = 1024 * 1024;

// Reads PATH's bytes as they are. 1: read; 0: no such file; -1: not readable.
int read_bytes(const std::string &path, std::string *text, std::string *why)
{
    // With an error code passed in, status() reports a failure through it instead of throwing.
    std::error_code ec;
    const auto p = tool_utf8::path(path);
    const auto st = std::filesystem::status(p, ec);
    // The type comes before the error code because a missing file can set both; the other order
    // would turn a new file into an error.
    if (st.type() == std::filesystem::file_type::not_found)
        return 0;
    if (ec) {
        *why = ec.message();
        return -1;
    }
    // status() follows links, so a link to a regular file passes. A FIFO is stopped here, before
    // an open that could wait for a writer.
    if (st.type() != std::filesystem::file_type::regular) {
        *why = "it is not a regular file";
        return -1;
    }
    // Binary mode keeps each CR LF as it is on disk. editor_save compares these bytes with a later
    // read, so both must come through here unchanged.
    std::FILE *f = tool_utf8::open_file(path, "rb");
    if (!f) {
        *why = "it cannot be opened";
        return -1;
    }
    text->clear();
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        text->append(buf, n);
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart,
    // and it must be asked before the stream is closed.
    const bool bad = std::ferror(f);
    std::fclose(f);
    if (bad) {
        *why = "it cannot be read";
        return -1;
    }
    return 1;
}

// Turns the grammar's integer answer into a bool, in the form that ini_doc_add_section takes as
// its callback.
bool is_key_section(const std::string &name)
{
    return config_is_key_section(name.c_str()) != 0;
}

// The board a section belongs to: a key section's (board 1 unmarked or
// [Board1.Key0101], BOARD for [BoardN.Key0101], 0 for a misspelt mark) or
// a port section's ([serial] 1, [serial2] 2, a misspelt one 0); -1 for
// another section. *KEY: the section is a key section, *NAME its name
// after the mark.
int section_board(const std::string &section, bool *key, const char **name)
{
    const int board = config_key_board(section.c_str(), name);
    *key = board > 0 && config_is_key_section(*name);
    if (board == 0 || *key)
        return board;
    return config_serial_board(section.c_str());
}

// The example's [serial] and [mode] sections with their comments: the start
// of a new file.
std::string new_file_text()
{
    const editor_asset *a = editor_asset_find("tavu_quintrel.ini");
    if (!a)
        return "[mode]\nlog = on\n\n[serial]\nport =\n";
    // The asset is taken by its size, so nothing here relies on a terminating NUL.
    const ini_doc ex = ini_doc_parse(std::string(reinterpret_cast<const char *>(a->data), a->size));
    std::string out;
    for (const ini_section &s : ini_doc_sections(ex)) {
        if (s.name != "mode" && s.name != "serial")
            continue;
        // The lines run from the header up to, but not including, end, so the comments inside a
        // section come along. Sections keep the example's order, whichever of the two is first
        // there.
        for (int i = s.header; i < s.end; i++)
            out += ex.lines[static_cast<size_t>(i)].text + "\n";
    }
    return out;
}

// Collects the differences of all bytes with OR and has no early exit in the loop, so the work
// does not depend on where the first difference lies. "ab" against "ac" leaves 'b' ^ 'c' = 1 in
// diff, hence false. Strings of different lengths are told apart at once.
bool same_secret(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); i++)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// J as the body of an answer: valid UTF-8 whatever its strings hold.
std::string json_text(const nlohmann::json &j)
{
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void fail(httplib::Response &res, int status, const std::string &why)
{
    res.status = status;
    res.set_content(json_text(nlohmann::json{{"error", why}}), "application/json");
}

// Indexed by the enumerator's value, without a range check: the names must stand in the order of
// control_role, and a new role needs its name at the same place.
const char *role_name(control_role r)
{
    static const char *const names[] = {"ignored", "radio_knob", "ap_knob", "step",   "submode",
                                        "switch",  "radio_mode", "ap_mode", "ap_key", "plain"};
    return names[r];
}

// The type must be right because every answer carries nosniff, with which a browser refuses a
// script or style sheet sent under another type. Names with none of the three endings count as
// HTML.
const char *content_type(const std::string &name)
{
    if (name.ends_with(".js"))
        return "text/javascript; charset=utf-8";
    if (name.ends_with(".css"))
        return "text/css; charset=utf-8";
    if (name.ends_with(".svg"))
        return "image/svg+xml";
    return "text/html; charset=utf-8";
}

// The panel as the page draws it: the control table, the positions' names,
// the grammar of a key section.
nlohmann::json panel_json(editor_session &s)
{
    nlohmann::json controls = nlohmann::json::array();
    for (uint32_t n = 0; n < PANEL_CONTROLS; n++) {
        const control_range &r = control_row(n);
        // A row of several controls names each by its number or position.
        std::string name = r.name, which;
        if (r.role == ROLE_RADIO_MODE)
            which = radio_position_names[n - r.first];
        else if (r.role == ROLE_AP_MODE)
            which = ap_position_names[n - r.first];
        else if (r.first != r.last)
            which = std::to_string(n);
        if (!which.empty())
            name.append(1, ' ').append(which);
        controls.push_back({{"number", n}, {"role", role_name(r.role)}, {"name", name}});
    }
    nlohmann::json keys = nlohmann::json::array(), modes = nlohmann::json::array(), types = nlohmann::json::array();
    for (const key_grammar_row &row : key_grammar)
        keys.push_back(row.key);
    for (const name_value *m = key_modes; m->name[0]; m++)
        modes.push_back({{"name", m->name}, {"value", m->value}});
    for (const name_value *t = key_types; t->name[0]; t++)
        types.push_back(t->name);
    nlohmann::json lamps = nlohmann::json::array();
    for (const lamp_row &l : lamp_rows)
        lamps.push_back({{"bit", l.bit}, {"name", l.name}, {"group", l.group}});
    return {{"controls", controls},
            {"lamps", lamps},
            {"radio_positions", radio_position_names},
            {"ap_positions", ap_position_names},
            {"switch_positions", SWITCH_POSITIONS},
            {"boards", CONFIG_BOARDS},
            {"grammar", {{"keys", keys}, {"modes", modes}, {"types", types}}},
            {"lists",
             {{"datarefs", s.datarefs.loaded ? static_cast<int>(s.datarefs.entries.size()) : -1},
              {"commands", s.commands.loaded ? static_cast<int>(s.commands.entries.size()) : -1}}},
            {"learning", s.press ? nlohmann::json(s.press->port) : nlohmann::json()},
            {"file", s.path},
            {"base", s.has_base ? nlohmann::json(s.base_path) : nlohmann::json()}};
}

// What the panel's displays show in panel state ST, composed by the
// plugin's own display code from sample values (the editor reads no
// simulator): the two radio lines, the two autopilot lines (null where the
// selector position shows none) and the LED word.
nlohmann::json display_json(const panel_state &st, bool custom)
{
    reply_snapshot s{};
    s.powered = 1;
    s.panel = st;
    s.custom = custom ? 1 : 0;
    const struct {
        int id;
        int32_t i;
        float f;
    } samples[] = {
        {ID_COM1, 11850, 0},     {ID_COM1_STBY, 12180, 0}, {ID_COM2, 12345, 0},     {ID_COM2_STBY, 11900, 0},
        {ID_NAV1, 11030, 0},     {ID_NAV1_STBY, 11390, 0}, {ID_NAV2, 10850, 0},     {ID_NAV2_STBY, 11170, 0},
        {ID_ADF1, 362, 0},       {ID_ADF2, 415, 0},        {ID_DME_FREQ, 10990, 0}, {ID_XPDR, 7000, 0},
        {ID_BARO, 0, 29.92f},    {ID_NAV1_CRS, 0, 45},     {ID_NAV2_CRS, 0, 270},   {ID_NAV1_DME, 0, 12.4f},
        {ID_NAV2_DME, 0, 31.0f}, {ID_DME_DIST, 0, 12.4f},  {ID_AP_ALT, 0, 5000},    {ID_AP_IAS, 0, 120},
        {ID_AP_HDG, 0, 90},
    };
    for (const auto &v : samples) {
        s.ival[v.id] = v.i;
        s.fval[v.id] = v.f;
    }
    char buf[REPLY_CAPACITY];
    const int n = lcd_compose_reply(s, buf, sizeof buf);
    nlohmann::json lines = nlohmann::json::object();
    for (int at = 0; at + 3 < n;) {
        const char *etx = static_cast<const char *>(std::memchr(buf + at, 0x03, static_cast<size_t>(n - at)));
        if (buf[at] != 0x02 || !etx)
            break;
        lines[std::string(buf + at + 1, 2)] = std::string(buf + at + 3, static_cast<size_t>(etx - (buf + at + 3)));
        at = static_cast<int>(etx - buf) + 1;
    }
    auto line = [&](const char *code) { return lines.contains(code) ? lines[code] : nlohmann::json(); };
    return {{"radio", {line("00"), line("01")}}, {"ap", {line("10"), line("11")}}, {"leds", line("20")}};
}

// The key code each control forms in the panel state STATE (RADIO,SUBMODE,
// STEP,AP,SWITCH), by the plugin's own decoder.
bool codes_json(const std::string &state, bool custom, nlohmann::json *out)
{
    panel_state st{};
    if (!parse_state(state, &st))
        return false;
    nlohmann::json controls = nlohmann::json::array();
    panel_state found{};
    for (uint32_t n = 0; n < PANEL_CONTROLS; n++) {
        nlohmann::json c = {{"number", n}};
        const struct {
            const char *what;
            uint32_t cls;
        } actions[] = {{"turn", EVENT_ENCODER}, {"press", EVENT_PRESS}, {"release", EVENT_RELEASE}};
        for (const auto &a : actions) {
            key_origin o;
            if (key_from_event(event_word(a.cls, n), st, &o)) {
                char code[8];
                std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(o.decoded.key_code));
                c[a.what] = code;
                // The control as the panel and the checker name it: turned
                // or pressed (a release forms the same code).
                if (!c.contains("text"))
                    c["text"] = control_text(o);
                found = o.state;
            } else {
                c[a.what] = nullptr;
            }
        }
        controls.push_back(c);
    }
    found = panel_state_replied(st);
    *out = {{"controls", controls},
            {"state",
             {{"radio", found.rb_mode},
              {"submode", found.rb_submode},
              {"step", found.rb_step},
              {"ap", found.ap_mode},
              {"switch", found.sw_mode}}},
            {"display", display_json(st, custom)}};
    return true;
}

nlohmann::json completion_json(const name_index &index, const std::string &typed, int limit)
{
    // The index returns positions in its entries, in the order to be shown. The loaded flag lets
    // the page tell "no match" from "no list".
    nlohmann::json items = nlohmann::json::array();
    for (int i : name_index_complete(index, typed, limit)) {
        const name_info &e = index.entries[static_cast<size_t>(i)];
        items.push_back({{"name", e.name},
                         {"type", e.type},
                         {"array_size", e.array_size},
                         {"writable", e.writable},
                         {"description", e.description},
                         {"replaced", e.replaced}});
    }
    return {{"items", items}, {"loaded", index.loaded}};
}

// A key, value or section name that stays on its own line and reads back
// as itself.
bool clean_text(const std::string &t, bool name, std::string *why)
{
    // This holds for names and values: a line break inside would split the line, and the rest
    // would be read as a line of its own. The message quotes at most 40 characters.
    for (char c : t)
        if (c == '\n' || c == '\r' || c == '\0') {
            *why = "a line break or NUL in \"" + t.substr(0, 40) + "\"";
            return false;
        }
    // Names have stricter rules than values: "a=b" is refused as a key but accepted as a value,
    // and a value may be empty while a name may not.
    if (name && (t.empty() || t.find_first_of("=:;#[]") != std::string::npos || t.front() == ' ' || t.back() == ' ')) {
        *why = "\"" + t.substr(0, 40) + "\" cannot be a key or section name";
        return false;
    }
    return true;
}

// The text as the page shows it: valid UTF-8 as it is, each other byte as
// its Latin-1 character (a file saved in cp1252 or Latin-1 reads as
// written). MARKED tells that a byte was shown so.
std::string shown(const std::string &t, bool *marked)
{
    std::string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size();) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = n > 0 && i + n <= t.size();
        for (size_t k = 1; ok && k < n; k++)
            ok = (static_cast<unsigned char>(t[i + k]) & 0xC0) == 0x80;
        if (ok && n > 1) {
            // No overlong form, no surrogate, nothing past U+10FFFF.
            uint32_t cp = c & (0x7F >> n);
            for (size_t k = 1; k < n; k++)
                cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
            static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= least[n] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (ok) {
            out.append(t, i, n);
            i += n;
            continue;
        }
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
        *marked = true;
        i++;
    }
    return out;
}

// Every string of J as the page shows it; MARKED as for shown().
void show_json(nlohmann::json &j, bool *marked)
{
    if (j.is_string())
        j = shown(j.get_ref<const std::string &>(), marked);
    else if (j.is_array() || j.is_object())
        for (auto &e : j)
            show_json(e, marked);
}

// The key of section SECTION that the page names KEY: the file's own bytes
// of a key shown in Latin-1, else KEY itself.
std::string file_key(const ini_doc &doc, int section, const std::string &key)
{
    const std::vector<ini_section> secs = ini_doc_sections(doc);
    for (const ini_key &k : secs[static_cast<size_t>(section)].keys) {
        bool marked = false;
        if (shown(k.key, &marked) == key)
            return k.key;
    }
    return key;
}

// What an edit request may fail with: 400 for a malformed one, 409 when a
// record it names was changed or removed after the revision it was made on.
struct edit_failure {
    int status = 400;
    std::string why;
};

// Applies the edits OPS, made on revision REVISION, to the document; ADDED
// is the identity of the section the last add_section made. False with the
// reason in F; then no edit is kept.
bool apply_edits(editor_session &s, const nlohmann::json &ops, long long revision, int *added, edit_failure *f)
{
    std::string *why = &f->why;
    if (!ops.is_array()) {
        *why = "\"ops\" must be an array";
        return false;
    }
    ini_doc doc = s.doc;
    std::vector<int> touched;
    for (const nlohmann::json &op : ops) {
        if (!op.is_object() || !op.contains("op") || !op["op"].is_string()) {
            *why = "each edit is an object with \"op\"";
            return false;
        }
        const std::string kind = op["op"];
        int section = -1;
        if (kind == "set" || kind == "remove_key" || kind == "remove_section") {
            if (!op.contains("record") || !op["record"].is_number_integer()) {
                *why = "\"record\" must be the identity of a record";
                return false;
            }
            const long long id = op["record"];
            section = id < 0 || id > INT32_MAX ? -1 : ini_doc_section_of(doc, static_cast<int>(id));
            if (section < 0 && id > 0 && id < doc.next_id) {
                f->status = 409;
                *why = "the record was removed since (in another tab?): the file is shown as it is now";
                return false;
            }
            if (section < 0) {
                *why = "\"record\" must be the identity of a record";
                return false;
            }
            const auto at = s.changed_at.find(static_cast<int>(id));
            if (at != s.changed_at.end() && at->second > revision) {
                f->status = 409;
                *why = "the record was changed since (in another tab?): it is shown as it is now";
                return false;
            }
            touched.push_back(static_cast<int>(id));
        }
        auto text_of = [&](const char *field, bool name, std::string *out) {
            if (!op.contains(field) || !op[field].is_string()) {
                *why = std::string("\"") + field + "\" must be a string";
                return false;
            }
            *out = op[field];
            return clean_text(*out, name, why);
        };
        std::string key, value;
        if (kind == "set") {
            if (!text_of("key", true, &key) || !text_of("value", false, &value))
                return false;
            ini_doc_set(doc, section, file_key(doc, section, key), value);
        } else if (kind == "remove_key") {
            if (!text_of("key", true, &key))
                return false;
            ini_doc_remove_key(doc, section, file_key(doc, section, key));
        } else if (kind == "remove_section") {
            if (section == 0) {
                *why = "the lines before the first section are not a section";
                return false;
            }
            ini_doc_remove_section(doc, section);
        } else if (kind == "add_section") {
            std::string name;
            if (!text_of("name", true, &name))
                return false;
            std::vector<std::pair<std::string, std::string>> keys;
            if (op.contains("keys")) {
                if (!op["keys"].is_array()) {
                    *why = "\"keys\" must be an array of [key, value]";
                    return false;
                }
                for (const auto &kv : op["keys"]) {
                    if (!kv.is_array() || kv.size() != 2 || !kv[0].is_string() || !kv[1].is_string()) {
                        *why = "\"keys\" must be an array of [key, value]";
                        return false;
                    }
                    if (!clean_text(kv[0], true, why) || !clean_text(kv[1], false, why))
                        return false;
                    keys.emplace_back(kv[0], kv[1]);
                }
            }
            // A board's new record follows that board's last record (board
            // 1's: [Key...] and [Board1.Key...]); the first of a board
            // follows the last record of any board.
            bool key = false;
            const char *unmarked = nullptr;
            const int board = section_board(name, &key, &unmarked);
            auto of_board = [](int b) {
                return [b](const std::string &n) {
                    bool k = false;
                    const char *u = nullptr;
                    const int of = section_board(n, &k, &u);
                    return k && (b == 0 ? of > 0 : of == b);
                };
            };
            std::function<bool(const std::string &)> after = is_key_section;
            if (key) {
                after = of_board(board);
                bool any = false;
                for (const ini_section &sec : ini_doc_sections(doc))
                    any = any || after(sec.name);
                if (!any)
                    after = of_board(0);
            }
            const int at = ini_doc_add_section(doc, name, keys, after);
            *added = ini_doc_sections(doc)[static_cast<size_t>(at)].id;
            touched.push_back(*added);
        } else {
            *why = "unknown edit \"" + kind.substr(0, 40) + "\"";
            return false;
        }
    }
    s.doc = std::move(doc);
    s.revision++;
    for (int id : touched)
        s.changed_at[id] = s.revision;
    return true;
}

// The board a request shows: "board" of its query or body, 1 to
// CONFIG_BOARDS, board 1 when it names none; or a 400 with the reason.
bool board_of(const nlohmann::json &given, httplib::Response &res, int *board)
{
    *board = 1;
    if (given.is_null())
        return true;
    if (given.is_number_integer() && given.get<long long>() >= 1 && given.get<long long>() <= CONFIG_BOARDS) {
        *board = given.get<int>();
        return true;
    }
    fail(res, 400, "\"board\" must be a board, 1 to " + std::to_string(CONFIG_BOARDS));
    return false;
}

bool board_of(const httplib::Request &req, httplib::Response &res, int *board)
{
    const std::string b = req.get_param_value("board");
    const bool digit = b.size() == 1 && b[0] >= '0' && b[0] <= '9';
    return board_of(!req.has_param("board") ? nlohmann::json()
                    : digit                 ? nlohmann::json(b[0] - '0')
                                            : nlohmann::json(b),
                    res, board);
}

// The JSON body of REQ, or a 400 with the reason.
bool body_json(const httplib::Request &req, httplib::Response &res, nlohmann::json *out)
{
    // parse() throws on malformed text; caught here, it becomes a 400 with the parser's own
    // message.
    try {
        *out = nlohmann::json::parse(req.body);
    } catch (const nlohmann::json::parse_error &e) {
        fail(res, 400, std::string("the body is not JSON: ") + e.what());
        return false;
    }
    // The handlers look members up by name, which throws on an array or a number, so only an
    // object goes on to them.
    if (!out->is_object()) {
        fail(res, 400, "the body must be a JSON object");
        return false;
    }
    return true;
}

}  // namespace

int editor_request_check(const editor_session &s, const request_view &v, std::string *why)
{
    // One of each header that decides how the request is read or checked:
    // two could be read one way here and another elsewhere.
    for (const char *name : {"Host", "Origin", "X-Tavu-Token", "Content-Length", "Transfer-Encoding"})
        if (request_headers(v, name).size() > 1) {
            *why = std::string("the request has more than one ") + name + " header";
            return 400;
        }
    // The Host first, against DNS rebinding: the address itself, as the
    // tool prints it ("localhost" may name another program's [::1]).
    const std::string port = std::to_string(s.port);
    const std::vector<std::string> host = request_headers(v, "Host");
    if (host.empty() || host[0] != "127.0.0.1:" + port) {
        *why = "this server answers only to 127.0.0.1:" + port + " (the address tavu-config printed)";
        return 403;
    }
    const std::vector<std::string> length = request_headers(v, "Content-Length"),
                                   coding = request_headers(v, "Transfer-Encoding");
    if (!length.empty() && !coding.empty()) {
        *why = "the request has both a Content-Length and a Transfer-Encoding";
        return 400;
    }
    if (!coding.empty() && coding[0] != "chunked") {
        *why = "a body is sent with a Content-Length or chunked";
        return 501;
    }
    if (!length.empty()) {
        if (length[0].empty() || length[0].size() > 18 ||
            length[0].find_first_not_of("0123456789") != std::string::npos) {
            *why = "the Content-Length is not a number";
            return 400;
        }
        if (std::stoull(length[0]) > BODY_LIMIT) {
            *why = "the request's body is over " + std::to_string(BODY_LIMIT) + " bytes";
            return 413;
        }
    }
    // The Origin of a request that changes something.
    const std::vector<std::string> origin = request_headers(v, "Origin");
    if (v.method != "GET" && v.method != "HEAD" && !origin.empty() && origin[0] != "http://127.0.0.1:" + port) {
        *why = "requests from other sites are refused";
        return 403;
    }
    // The token: in the first page's query, in the path of the page's
    // files, in a header on every call.
    std::string token;
    int tokens = 0;
    if (v.path == "/") {
        for (size_t at = 0; at <= v.query.size();) {
            size_t e = v.query.find('&', at);
            if (e == std::string::npos)
                e = v.query.size();
            if (v.query.compare(at, 6, "token=") == 0 && at + 6 <= e) {
                token = v.query.substr(at + 6, e - at - 6);
                tokens++;
            }
            at = e + 1;
        }
    } else if (v.path.starts_with("/s/")) {
        const size_t e = v.path.find('/', 3);
        token = v.path.substr(3, e == std::string::npos ? std::string::npos : e - 3);
        tokens = 1;
    } else {
        const std::vector<std::string> t = request_headers(v, "X-Tavu-Token");
        tokens = static_cast<int>(t.size());
        if (!t.empty())
            token = t[0];
    }
    if (tokens != 1 || !same_secret(token, s.token)) {
        *why = "the session's token is missing or wrong: open the address tavu-config printed";
        return 403;
    }
    return 0;
}

bool editor_new_token(editor_session &s)
{
    unsigned char b[16];
    // Leaves before the old token is cleared, so a failure does not change the session.
    if (!editor_random(b, sizeof b))
        return false;
    static const char hex[] = "0123456789abcdef";
    s.token.clear();
    // Each byte gives two digits, the high half first: 0xA7 becomes "a7", and 16 bytes become 32
    // characters. The digits must be lower case, since the route of the page's files matches only
    // 0-9 and a-f.
    for (unsigned char c : b) {
        s.token += hex[c >> 4];
        s.token += hex[c & 15];
    }
    return true;
}

bool editor_open(editor_session &s, const std::string &path, std::string *why)
{
    s.path = path;
    // What a save cut off (the tool killed) left: its new file or backup.
    editor_file_facts facts;
    if (editor_file_facts_of(path, &facts, why))
        for (const std::string &left : {facts.target + ".tavu-new", path + ".bak.tavu-new"}) {
            std::error_code ec;
            if (std::filesystem::is_regular_file(tool_utf8::path(left), ec) &&
                std::filesystem::remove(tool_utf8::path(left), ec))
                s.removed.push_back(left);
        }
    const int r = read_bytes(path, &s.disk_text, why);
    if (r < 0)
        return false;
    s.existed = r == 1;
    s.doc = ini_doc_parse(s.existed ? s.disk_text : new_file_text());
    if (!s.existed)
        s.disk_text.clear();
    return true;
}

nlohmann::json editor_state(editor_session &s, int board)
{
    const std::vector<ini_section> secs = ini_doc_sections(s.doc);
    nlohmann::json port_section, port_line;
    nlohmann::json sections = nlohmann::json::array();
    for (size_t i = 0; i < secs.size(); i++) {
        const ini_section &sec = secs[i];
        nlohmann::json keys = nlohmann::json::array();
        for (const ini_key &k : sec.keys) {
            bool latin1 = false;
            shown(k.key + k.value, &latin1);
            keys.push_back({{"key", k.key}, {"value", k.value}, {"line", k.line + 1}, {"latin1", latin1}});
        }
        bool latin1 = false;
        shown(sec.name, &latin1);
        int32_t code = 0;
        bool key = false;
        const char *unmarked = nullptr;
        const int of = i > 0 ? section_board(sec.name, &key, &unmarked) : -1;
        const bool key_sec = key && config_section_code(unmarked, &code) == 1;
        if (of == board && !key && i > 0) {
            // The chosen board's port section: [serial] or [serialN].
            port_section = sec.id;
            for (const ini_key &k : sec.keys)
                if (k.key == "port")
                    port_line = k.line + 1;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(code & 0xFFFF));
        sections.push_back({{"index", i},
                            {"id", sec.id},
                            {"name", sec.name},
                            {"line", sec.header + 1},
                            {"end", sec.end},
                            {"code", key_sec && code >= 0 && code <= 0xFFFF ? nlohmann::json(hex) : nlohmann::json()},
                            {"latin1", latin1},
                            {"board", of >= 0 ? nlohmann::json(of) : nlohmann::json()},
                            {"keys", keys}});
    }
    check_input in;
    in.path = s.path;
    in.text = ini_doc_text(s.doc);
    in.has_base = s.has_base;
    in.base_path = s.base_path;
    in.base_text = s.base_text;
    in.datarefs = s.datarefs.loaded ? &s.datarefs.list : nullptr;
    in.commands = s.commands.loaded ? &s.commands.list : nullptr;
    in.board = board;
    nlohmann::json report = editor_check(in);
    // The chosen board: its port, the section that names it, the reload key
    // when it is one of this board's codes.
    nlohmann::json chosen = {{"number", board},
                             {"port", report.value("board_port", "")},
                             {"port_section", port_section},
                             {"port_line", port_line},
                             {"reload_code", nullptr}};
    int32_t reload = 0;
    int reload_of = 0;
    if (report.contains("settings") &&
        config_reload_code(report["settings"].value("reload_key", "").c_str(), &reload, &reload_of) > 0 &&
        reload_of == board && reload >= 0 && reload <= 0xFFFF) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(reload));
        chosen["reload_code"] = hex;
    }
    // Each problem of the edited file placed at its section and key line.
    if (report.contains("problems"))
        for (nlohmann::json &p : report["problems"]) {
            if (p.value("file", "") != s.path)
                continue;
            const int line = p.value("line", 0);
            for (size_t i = 0; i < secs.size(); i++) {
                const int first = secs[i].header < 0 ? 1 : secs[i].header + 1;
                if (line < first || line > secs[i].end)
                    continue;
                p["section"] = i;
                for (const ini_key &k : secs[i].keys)
                    if (k.line + 1 == line)
                        p["key"] = k.key;
            }
        }
    const std::string text = ini_doc_text(s.doc);
    // The lines holding bytes that are not UTF-8: shown in Latin-1, and
    // written back as they are unless edited.
    nlohmann::json latin1 = nlohmann::json::array();
    for (size_t i = 0; i < s.doc.lines.size(); i++) {
        bool marked = false;
        shown(s.doc.lines[i].text, &marked);
        if (marked)
            latin1.push_back(i + 1);
    }
    nlohmann::json out = {
        {"sections", sections},   {"report", report},       {"changed", !s.existed || text != s.disk_text},
        {"revision", s.revision}, {"latin1_lines", latin1}, {"lines", static_cast<int>(s.doc.lines.size())},
        {"board", chosen}};
    bool marked = false;
    show_json(out, &marked);
    return out;
}

std::string editor_unsaved(editor_session &s)
{
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.existed && ini_doc_text(s.doc) == s.disk_text)
        return "";
    if (!s.existed)
        return "the whole new file";
    // Each section's lines, as on disk and as edited.
    auto texts = [](const ini_doc &d) {
        std::multimap<std::string, std::string> out;  // text -> name
        for (const ini_section &sec : ini_doc_sections(d)) {
            std::string t;
            for (int i = sec.header < 0 ? 0 : sec.header; i < sec.end; i++)
                t += d.lines[static_cast<size_t>(i)].text + "\n";
            out.emplace(t, sec.name);
        }
        return out;
    };
    std::multimap<std::string, std::string> disk = texts(ini_doc_parse(s.disk_text)), now = texts(s.doc);
    std::vector<std::string> changed, removed;
    for (const auto &[t, name] : now) {
        const auto at = disk.find(t);
        if (at != disk.end())
            disk.erase(at);
        else
            changed.push_back(name.empty() ? "the lines before the first section" : "[" + name + "]");
    }
    std::string out;
    for (const std::string &n : changed)
        out += (out.empty() ? "" : ", ") + n;
    if (!out.empty())
        out += " changed";
    for (const auto &[t, name] : disk)
        if (std::find(changed.begin(), changed.end(), "[" + name + "]") == changed.end())
            removed.push_back("[" + name + "]");
    if (!removed.empty()) {
        out += out.empty() ? "" : "; ";
        for (size_t i = 0; i < removed.size(); i++)
            out += (i ? ", " : "") + removed[i];
        out += " removed";
    }
    bool marked = false;
    return out.empty() ? "the file's text" : shown(out, &marked);
}

int editor_save(editor_session &s, bool force, std::string *why)
{
    editor_file_facts facts;
    if (!editor_file_facts_of(s.path, &facts, why)) {
        *why = s.path + " cannot be read: " + *why;
        return 500;
    }
    std::string now;
    const int r = facts.exists ? read_bytes(facts.target, &now, why) : 0;
    if (r < 0) {
        *why = s.path + " cannot be read: " + *why;
        return 500;
    }
    const bool changed = (r == 1) != s.existed || (r == 1 && now != s.disk_text);
    if (changed && !force) {
        *why = s.existed && r == 0 ? "the file was removed since it was opened"
                                   : "the file was changed on disk since it was opened";
        return 409;
    }
    if (facts.read_only && !force) {
        *why = s.path + " is read-only";
        return 409;
    }
    const std::string text = ini_doc_text(s.doc);
    // The new file beside the file itself (a symbolic link's target), so
    // that one rename puts it in place.
    const std::string temp = facts.target + ".tavu-new";
    std::error_code ec;
    std::filesystem::remove(tool_utf8::path(temp), ec);
    // The file a save replaces is kept as FILE.bak unless this run wrote
    // it: the file as opened at the first save, and a file another program
    // wrote when a save is forced over it.
    // The new file is written first, so that a save that cannot write it
    // leaves the backup as it was too.
    const bool keep = r == 1 && (!s.ours || changed);
    if (!editor_write_new(temp, text, r == 1 ? &facts : nullptr, why)) {
        *why = s.path + " cannot be written: " + temp + ": " + *why;
        return 500;
    }
    if (keep) {
        const std::string bak_temp = s.path + ".bak.tavu-new";
        std::filesystem::remove(tool_utf8::path(bak_temp), ec);
        if (!editor_write_new(bak_temp, now, &facts, why) || !editor_replace(bak_temp, s.path + ".bak", why)) {
            std::filesystem::remove(tool_utf8::path(bak_temp), ec);
            std::filesystem::remove(tool_utf8::path(temp), ec);
            *why = "the backup " + s.path + ".bak cannot be written: " + *why;
            return 500;
        }
    }
    if (!editor_replace(temp, facts.target, why)) {
        std::filesystem::remove(tool_utf8::path(temp), ec);
        *why = s.path + " cannot be written: " + *why;
        return 500;
    }
    s.existed = true;
    s.ours = true;
    s.backup_written = s.backup_written || keep;
    s.disk_text = text;
    return 0;
}

namespace {

// What every request passes first: the socket's and the answers' settings,
// the Host, the Origin of a change, the token.
void guard_routes(guarded_server &srv, editor_session &s)
{
    srv.set_socket_options([](socket_t sock) { editor_listen_options(static_cast<unsigned long long>(sock)); });
    srv.set_answer_headers({{"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
                            {"X-Content-Type-Options", "nosniff"},
                            {"Cache-Control", "no-store"},
                            {"Referrer-Policy", "no-referrer"}});
    // The guard checked the head as it came; the same checks again on the
    // request as the server read it.
    srv.set_pre_routing_handler([&s](const httplib::Request &req, httplib::Response &res) {
        request_view v;
        v.method = req.method;
        v.path = req.path;
        if (req.has_param("token"))
            for (size_t i = 0; i < req.get_param_value_count("token"); i++)
                v.query += (i ? "&token=" : "token=") + req.get_param_value("token", i);
        for (const auto &h : req.headers)
            v.headers.emplace_back(h.first, h.second);
        std::string why;
        if (const int status = editor_request_check(s, v, &why)) {
            fail(res, status, why);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

// The page and its files.
void page_routes(httplib::Server &srv, editor_session &s)
{
    srv.Get("/", [&s](const httplib::Request &, httplib::Response &res) {
        const editor_asset *a = editor_asset_find("index.html");
        // The loop below searches from the start each time. It ends because the token is made of
        // hexadecimal digits and cannot bring the mark in again; 7 is the mark's length.
        std::string page(reinterpret_cast<const char *>(a->data), a->size);
        // The page's files are under the token's folder, so that a module's
        // imports carry it as well.
        for (size_t at; (at = page.find("@TOKEN@")) != std::string::npos;)
            page.replace(at, 7, s.token);
        res.set_content(page, "text/html; charset=utf-8");
    });
    // The name can hold only lower-case letters, underscores and one of three endings, and is
    // looked up among the built-in assets, not on disk. The token's part is matched by shape
    // alone, as the check before routing has compared it.
    srv.Get(R"(/s/[0-9a-f]+/([a-z_]+\.(js|css|svg)))", [](const httplib::Request &req, httplib::Response &res) {
        const std::string name = req.matches[1];
        const editor_asset *a = editor_asset_find(name.c_str());
        if (!a) {
            fail(res, 404, "no such file");
            return;
        }
        res.set_content(reinterpret_cast<const char *>(a->data), a->size, content_type(name));
    });
}

// The answers that read the session: the panel, the state, the key codes,
// the completions.
void lookup_routes(httplib::Server &srv, editor_session &s)
{
    srv.Get("/api/panel", [&s](const httplib::Request &, httplib::Response &res) {
        std::lock_guard<std::mutex> hold(s.lock);
        res.set_content(json_text(panel_json(s)), "application/json");
    });
    srv.Get("/api/state", [&s](const httplib::Request &req, httplib::Response &res) {
        int board;
        if (!board_of(req, res, &board))
            return;
        std::lock_guard<std::mutex> hold(s.lock);
        res.set_content(json_text(editor_state(s, board)), "application/json");
    });
    srv.Get("/api/codes", [](const httplib::Request &req, httplib::Response &res) {
        nlohmann::json out;
        if (!codes_json(req.get_param_value("state"), req.get_param_value("custom") == "1", &out)) {
            fail(res, 400, "state must be RADIO,SUBMODE,STEP,AP,SWITCH");
            return;
        }
        res.set_content(json_text(out), "application/json");
    });
    srv.Get("/api/complete", [&s](const httplib::Request &req, httplib::Response &res) {
        const std::string kind = req.get_param_value("kind");
        if (kind != "dataref" && kind != "command") {
            fail(res, 400, "kind must be dataref or command");
            return;
        }
        const std::string limit = req.get_param_value("limit");
        const int n = limit.empty() ? 20 : std::atoi(limit.c_str());
        // The lists are not changed after the start: no lock.
        res.set_content(json_text(completion_json(kind == "dataref" ? s.datarefs : s.commands, req.get_param_value("q"),
                                                  n < 1     ? 1
                                                  : n > 200 ? 200
                                                            : n)),
                        "application/json");
    });
}

// The requests that change the session or wait on it: the edits, the save,
// the panel's presses, the quit.
void change_routes(guarded_server &srv, editor_session &s)
{
    srv.Post("/api/edit", [&s](const httplib::Request &req, httplib::Response &res) {
        nlohmann::json body;
        if (!body_json(req, res, &body))
            return;
        if (!body.contains("revision") || !body["revision"].is_number_integer()) {
            fail(res, 400, "\"revision\" must be the revision the edits were made on");
            return;
        }
        int board;
        if (!board_of(body.contains("board") ? body["board"] : nlohmann::json(), res, &board))
            return;
        std::lock_guard<std::mutex> hold(s.lock);
        edit_failure f;
        int added = -1;
        if (!apply_edits(s, body.contains("ops") ? body["ops"] : nlohmann::json(), body["revision"].get<long long>(),
                         &added, &f)) {
            // A conflict comes with the file as it is now, for the page to show.
            nlohmann::json out = {{"error", f.why}};
            if (f.status == 409)
                out["state"] = editor_state(s, board);
            res.status = f.status;
            res.set_content(json_text(out), "application/json");
            return;
        }
        nlohmann::json out = editor_state(s, board);
        if (added >= 0)
            out["added"] = added;  // the identity of the record the last add_section made
        res.set_content(json_text(out), "application/json");
    });
    srv.Post("/api/save", [&s](const httplib::Request &req, httplib::Response &res) {
        nlohmann::json body;
        if (!body_json(req, res, &body))
            return;
        if (body.contains("force") && !body["force"].is_boolean()) {
            fail(res, 400, "\"force\" must be true or false");
            return;
        }
        int board;
        if (!board_of(body.contains("board") ? body["board"] : nlohmann::json(), res, &board))
            return;
        std::lock_guard<std::mutex> hold(s.lock);
        std::string why;
        const int status = editor_save(s, body.contains("force") && body["force"].get<bool>(), &why);
        if (status) {
            nlohmann::json out = {{"error", why}};
            if (status == 409)
                out["can_force"] = true;
            res.status = status;
            res.set_content(json_text(out), "application/json");
            return;
        }
        nlohmann::json out = editor_state(s, board);
        out["saved"] = s.path;
        if (s.backup_written)
            out["backup"] = s.path + ".bak";
        res.set_content(json_text(out), "application/json");
    });
    srv.Get("/api/presses", [&s](const httplib::Request &req, httplib::Response &res) {
        if (!s.press) {
            fail(res, 404, "no panel port was given (--port)");
            return;
        }
        // The list is its own: no session lock while waiting.
        res.set_content(json_text(press_wait(*s.press, std::atoi(req.get_param_value("after").c_str()))),
                        "application/json");
    });
    srv.Post("/api/quit", [&srv, &s](const httplib::Request &, httplib::Response &res) {
        res.set_content("{\"quit\": true}", "application/json");
        if (s.press)
            press_stop(*s.press);
        srv.halt();
    });
}

}  // namespace

void editor_routes(guarded_server &srv, editor_session &s)
{
    guard_routes(srv, s);
    page_routes(srv, s);
    lookup_routes(srv, s);
    change_routes(srv, s);
}
