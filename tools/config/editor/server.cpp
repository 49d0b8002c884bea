/*
 * Keeps one configuration file in memory as a document, lets a browser page change it by small
 * edits and writes it back on request. A request first passes the pre-routing check and then
 * reaches its handler, which takes the session's lock where it works on the document. Edits go to
 * a copy that replaces the document once the whole batch has succeeded, and the answer is the full
 * state with the check run again. A save compares the disk with the bytes last read or written
 * before it replaces anything. The token and port must be set before requests come, as the check
 * compares with both.
 */
#include "server.h"

#include "assets.h"
#include "check.h"
#include "config/config.h"
#include "config/key_grammar.h"
#include "key_codes.h"
#include "panel/controls.h"
#include "platform.h"

#include "../../utf8_paths.h"

#include <httplib.h>

#include <cstdio>
#include <filesystem>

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

// Only fills in the answer; the caller must return afterwards, or a later set_content would
// replace the reason while the error status stays.
void fail(httplib::Response &res, int status, const std::string &why)
{
    res.status = status;
    res.set_content(nlohmann::json{{"error", why}}.dump(), "application/json");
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
        // The selector roles are tested before the plain range, so that their positions get names
        // instead of numbers. The index counts from the row's first control: in a row starting at
        // 8, control 10 would take name 2.
        if (r.role == ROLE_RADIO_MODE)
            which = radio_position_names[n - r.first];
        else if (r.role == ROLE_AP_MODE)
            which = ap_position_names[n - r.first];
        else if (r.first != r.last)
            which = std::to_string(n);
        // A row with a single control leaves this empty and keeps its bare name.
        if (!which.empty())
            name.append(1, ' ').append(which);
        controls.push_back({{"number", n}, {"role", role_name(r.role)}, {"name", name}});
    }
    nlohmann::json keys = nlohmann::json::array(), modes = nlohmann::json::array(), types = nlohmann::json::array();
    for (const key_grammar_row &row : key_grammar)
        keys.push_back(row.key);
    // These two tables have no count: an entry with an empty name ends each of them, and a table
    // without it would be read past its end.
    for (const name_value *m = key_modes; m->name[0]; m++)
        modes.push_back({{"name", m->name}, {"value", m->value}});
    for (const name_value *t = key_types; t->name[0]; t++)
        types.push_back(t->name);
    nlohmann::json lamps = nlohmann::json::array();
    for (const lamp_row &l : lamp_rows)
        lamps.push_back({{"bit", l.bit}, {"name", l.name}, {"group", l.group}});
    // A list that was not loaded is sent as -1, to differ from a loaded list with 0 entries. In
    // the same way the port and the base file are null when there is none.
    return {{"controls", controls},
            {"lamps", lamps},
            {"radio_positions", radio_position_names},
            {"ap_positions", ap_position_names},
            {"switch_positions", SWITCH_POSITIONS},
            {"grammar", {{"keys", keys}, {"modes", modes}, {"types", types}}},
            {"lists",
             {{"datarefs", s.datarefs.loaded ? static_cast<int>(s.datarefs.entries.size()) : -1},
              {"commands", s.commands.loaded ? static_cast<int>(s.commands.entries.size()) : -1}}},
            {"learning", s.press ? nlohmann::json(s.press->port) : nlohmann::json()},
            {"file", s.path},
            {"base", s.has_base ? nlohmann::json(s.base_path) : nlohmann::json()}};
}

// The key code each control forms in the panel state STATE (RADIO,SUBMODE,
// STEP,AP,SWITCH), by the plugin's own decoder.
bool codes_json(const std::string &state, nlohmann::json *out)
{
    panel_state st{};
    // On a state that cannot be parsed the function returns before it writes to OUT; the route
    // turns that into a 400.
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
        // Each event is tried from the same state ST; the result of one does not feed the next, so
        // the order of controls and actions does not change the codes.
        for (const auto &a : actions) {
            key_origin o;
            if (key_from_event(event_word(a.cls, n), st, &o)) {
                char code[8];
                std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(o.decoded.key_code));
                c[a.what] = code;
                // One text per control: when several actions form a key, the last of turn, press
                // and release leaves its words here.
                c["text"] = control_text(o);
                found = o.state;
            } else {
                // An explicit null, so that the page finds all three actions on every control,
                // with or without a code.
                c[a.what] = nullptr;
            }
        }
        controls.push_back(c);
    }
    // The state sent back is the one the decoder worked in, after the panel's reply, which may
    // differ from the one asked for.
    found = panel_state_replied(st);
    *out = {{"controls", controls},
            {"state",
             {{"radio", found.rb_mode},
              {"submode", found.rb_submode},
              {"step", found.rb_step},
              {"ap", found.ap_mode},
              {"switch", found.sw_mode}}}};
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

// Applies the edits OPS to the document; ADDED is the section the last
// add_section made. False with the reason in WHY; then no edit is kept.
bool apply_edits(editor_session &s, const nlohmann::json &ops, int *added, std::string *why)
{
    // A body without "ops" arrives here as a JSON null and is refused by this test too.
    if (!ops.is_array()) {
        *why = "\"ops\" must be an array";
        return false;
    }
    // All edits work on this copy. Any return before the end drops it, so a batch whose third edit
    // is bad leaves no trace of the first two in the session.
    ini_doc doc = s.doc;
    for (const nlohmann::json &op : ops) {
        if (!op.is_object() || !op.contains("op") || !op["op"].is_string()) {
            *why = "each edit is an object with \"op\"";
            return false;
        }
        const std::string kind = op["op"];
        // Counted anew for each edit, because earlier edits of the batch may have added or removed
        // sections. An index therefore refers to the document as the edit before left it, not as
        // the page last saw it.
        const int sections = static_cast<int>(ini_doc_sections(doc).size());
        int section = -1;
        if (kind != "add_section") {
            // The order matters: reading a missing member of a const JSON object is undefined, so
            // contains() must come first, and the type is settled before the number is compared.
            if (!op.contains("section") || !op["section"].is_number_integer() || op["section"] < 0 ||
                op["section"] >= sections) {
                *why = "\"section\" must be the index of a section";
                return false;
            }
            section = op["section"];
        }
        // Fetches a string member of the edit and passes it through clean_text, so that the
        // branches below cannot put unchecked text into the document. It sets WHY itself; the
        // callers just return.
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
            ini_doc_set(doc, section, key, value);
        } else if (kind == "remove_key") {
            if (!text_of("key", true, &key))
                return false;
            ini_doc_remove_key(doc, section, key);
        } else if (kind == "remove_section") {
            // Section 0 stands for the lines above the first header. Keys can be set and removed
            // there, but it has no header to remove.
            if (section == 0) {
                *why = "the lines before the first section are not a section";
                return false;
            }
            ini_doc_remove_section(doc, section);
        } else if (kind == "add_section") {
            std::string name;
            if (!text_of("name", true, &name))
                return false;
            // A vector of pairs and not a map: the keys keep the order the page gave, and a
            // repeated key is handed on as it came.
            std::vector<std::pair<std::string, std::string>> keys;
            if (op.contains("keys")) {
                if (!op["keys"].is_array()) {
                    *why = "\"keys\" must be an array of [key, value]";
                    return false;
                }
                for (const auto &kv : op["keys"]) {
                    // The conversions to std::string below throw on any other JSON type, so the
                    // shape of the pair is settled here first.
                    if (!kv.is_array() || kv.size() != 2 || !kv[0].is_string() || !kv[1].is_string()) {
                        *why = "\"keys\" must be an array of [key, value]";
                        return false;
                    }
                    if (!clean_text(kv[0], true, why) || !clean_text(kv[1], false, why))
                        return false;
                    keys.emplace_back(kv[0], kv[1]);
                }
            }
            *added = ini_doc_add_section(doc, name, keys, is_key_section);
        } else {
            *why = "unknown edit \"" + kind.substr(0, 40) + "\"";
            return false;
        }
    }
    // The one place where the session's document changes. ADDED may already be set when a later
    // edit fails; the caller looks at it only after success.
    s.doc = std::move(doc);
    return true;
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
    const int r = read_bytes(path, &s.disk_text, why);
    // A file that exists but cannot be read stops the start. Treated as missing, it would be shown
    // as a new file.
    if (r < 0)
        return false;
    s.existed = r == 1;
    s.doc = ini_doc_parse(s.existed ? s.disk_text : new_file_text());
    // read_bytes does not touch the text when there is no file, so bytes from an earlier open
    // would stay without this.
    if (!s.existed)
        s.disk_text.clear();
    return true;
}

// Takes no lock: the routes call it with the session's lock held, and std::mutex cannot be locked
// twice by one thread. The check runs on the text in memory, so the report covers edits not yet
// saved.
nlohmann::json editor_state(editor_session &s)
{
    const std::vector<ini_section> secs = ini_doc_sections(s.doc);
    nlohmann::json sections = nlohmann::json::array();
    for (size_t i = 0; i < secs.size(); i++) {
        const ini_section &sec = secs[i];
        nlohmann::json keys = nlohmann::json::array();
        for (const ini_key &k : sec.keys)
            keys.push_back({{"key", k.key}, {"value", k.value}, {"line", k.line + 1}});
        int32_t code = 0;
        // Section 0 has no header and so no code. For the others the name must both look like a
        // key section and parse; otherwise the page gets null.
        const bool key_sec = i > 0 && is_key_section(sec.name) && config_section_code(sec.name.c_str(), &code) == 1;
        char hex[8];
        // The mask keeps the text to four digits, which fit the buffer. A code outside 0 to FFFF
        // is cut here, but its text is not used: the range test below sends null.
        std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(code & 0xFFFF));
        sections.push_back({{"index", i},
                            {"name", sec.name},
                            {"line", sec.header + 1},
                            {"end", sec.end},
                            {"code", key_sec && code >= 0 && code <= 0xFFFF ? nlohmann::json(hex) : nlohmann::json()},
                            {"keys", keys}});
    }
    check_input in;
    in.path = s.path;
    in.text = ini_doc_text(s.doc);
    in.has_base = s.has_base;
    in.base_path = s.base_path;
    in.base_text = s.base_text;
    // A null pointer tells the checker that there is no list, which is not the same as an empty
    // one. The pointers lead into the session, which outlives the check.
    in.datarefs = s.datarefs.loaded ? &s.datarefs.list : nullptr;
    in.commands = s.commands.loaded ? &s.commands.list : nullptr;
    nlohmann::json report = editor_check(in);
    // Each problem of the edited file placed at its section and key line.
    if (report.contains("problems"))
        for (nlohmann::json &p : report["problems"]) {
            // A problem in another file, such as the base, has line numbers that mean nothing in
            // these sections, so it stays unplaced.
            if (p.value("file", "") != s.path)
                continue;
            const int line = p.value("line", 0);
            for (size_t i = 0; i < secs.size(); i++) {
                const int first = secs[i].header < 0 ? 1 : secs[i].header + 1;
                if (line < first || line > secs[i].end)
                    continue;
                p["section"] = i;
                // A problem on a header, comment or blank line matches no key and carries only its
                // section.
                for (const ini_key &k : secs[i].keys)
                    if (k.line + 1 == line)
                        p["key"] = k.key;
            }
        }
    // "changed" compares texts and does not count edits: an edit taken back to the same bytes
    // reads as unchanged. A file not yet on disk counts as changed even when untouched.
    const std::string text = ini_doc_text(s.doc);
    return {{"sections", sections},
            {"report", report},
            {"changed", !s.existed || text != s.disk_text},
            {"lines", static_cast<int>(s.doc.lines.size())}};
}

// The caller holds the session's lock. The steps go from harmless to final: read the disk again,
// write the backup, write the new text beside the file, put it in place, then update the session.
int editor_save(editor_session &s, bool force, std::string *why)
{
    std::string now;
    const int r = read_bytes(s.path, &now, why);
    if (r < 0)
        return 500;
    // Two ways to differ: the file appeared or vanished, or its bytes are others. Opened as
    // missing and still missing is no change; opened as missing and now there is one, even when it
    // is empty.
    const bool changed = (r == 1) != s.existed || (r == 1 && now != s.disk_text);
    if (changed && !force) {
        *why = s.existed && r == 0 ? "the file was removed since it was opened"
                                   : "the file was changed on disk since it was opened";
        return 409;
    }
    const std::string text = ini_doc_text(s.doc);
    // Beside the file and not in a temporary folder, so that the replacement stays on one file
    // system.
    const std::string temp = s.path + ".tavu-new";
    std::error_code ec;
    // Clears what a save cut short may have left. The error code is not looked at, since having
    // nothing to remove is the usual case.
    std::filesystem::remove(tool_utf8::path(temp), ec);
    if (r == 1) {
        // The previous file, kept whole: written beside it, then put in place.
        const std::string bak_temp = s.path + ".bak.tavu-new";
        std::filesystem::remove(tool_utf8::path(bak_temp), ec);
        // The backup holds the bytes read just now, not those of the opening, so a forced save
        // keeps the other program's changes in it. It comes before the file is touched: if it
        // fails, the file stays as it was.
        if (!editor_write_new(bak_temp, now, why) || !editor_replace(bak_temp, s.path + ".bak", why)) {
            std::filesystem::remove(tool_utf8::path(bak_temp), ec);
            *why = "the backup " + s.path + ".bak cannot be written: " + *why;
            return 500;
        }
    }
    // The replacement runs only when the new text has been written in full; a failed write leaves
    // the old file in place and the partial one is removed.
    if (!editor_write_new(temp, text, why) || !editor_replace(temp, s.path, why)) {
        std::filesystem::remove(tool_utf8::path(temp), ec);
        *why = s.path + " cannot be written: " + *why;
        return 500;
    }
    // From now on these bytes are what the next save expects on disk; without this update it would
    // answer 409 to its own earlier write.
    s.existed = true;
    s.disk_text = text;
    return 0;
}

namespace {

// What every request passes first: the socket's and the answers' settings,
// the Host, the Origin of a change, the token.
void guard_routes(httplib::Server &srv, editor_session &s)
{
    srv.set_payload_max_length(BODY_LIMIT);
    srv.set_socket_options([](socket_t sock) { editor_listen_options(static_cast<unsigned long long>(sock)); });
    // The policy lets the page load only from this server and runs no inline script, so scripts
    // and styles must be files of their own. The page's address carries the token, and no-referrer
    // keeps it out of the requests that follow from it.
    srv.set_default_headers({{"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
                             {"X-Content-Type-Options", "nosniff"},
                             {"Cache-Control", "no-store"},
                             {"Referrer-Policy", "no-referrer"}});
    // Before anything else: the Host (against DNS rebinding), the Origin of
    // a request that changes something, the token.
    srv.set_pre_routing_handler([&s](const httplib::Request &req, httplib::Response &res) {
        // Read at each request and not when the routes are set up, so the port may be filled in
        // between.
        const std::string port = std::to_string(s.port);
        const std::string host = req.get_header_value("Host");
        if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
            fail(res, 403, "this server answers only to 127.0.0.1:" + port + " and localhost:" + port);
            return httplib::Server::HandlerResponse::Handled;
        }
        // A request without an Origin goes on to the token check, as programs other than browsers
        // usually send none.
        if (req.method != "GET" && req.has_header("Origin")) {
            const std::string origin = req.get_header_value("Origin");
            if (origin != "http://127.0.0.1:" + port && origin != "http://localhost:" + port) {
                fail(res, 403, "requests from other sites are refused");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        std::string token;
        // The token travels in three ways: in the query for the page, since an opened address has
        // no headers of its own; in the path for the page's files; in a header for the API.
        // "/s/ab12/app.js" has its next slash at 7, so the 7 - 3 = 4 characters from 3 on give
        // "ab12".
        if (req.path == "/")
            token = req.get_param_value("token");
        else if (req.path.starts_with("/s/"))
            token = req.path.substr(3, req.path.find('/', 3) == std::string::npos ? std::string::npos
                                                                                  : req.path.find('/', 3) - 3);
        else
            token = req.get_header_value("X-Tavu-Token");
        if (!same_secret(token, s.token)) {
            fail(res, 403, "the session's token is missing or wrong: open the address tavu-config printed");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Unhandled passes the request on to the routes; Handled above ends it with the answer
        // already set.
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
        res.set_content(panel_json(s).dump(), "application/json");
    });
    srv.Get("/api/state", [&s](const httplib::Request &, httplib::Response &res) {
        std::lock_guard<std::mutex> hold(s.lock);
        res.set_content(editor_state(s).dump(), "application/json");
    });
    // Captures no session and takes no lock: the codes depend only on the state in the query.
    srv.Get("/api/codes", [](const httplib::Request &req, httplib::Response &res) {
        nlohmann::json out;
        if (!codes_json(req.get_param_value("state"), &out)) {
            fail(res, 400, "state must be RADIO,SUBMODE,STEP,AP,SWITCH");
            return;
        }
        res.set_content(out.dump(), "application/json");
    });
    srv.Get("/api/complete", [&s](const httplib::Request &req, httplib::Response &res) {
        const std::string kind = req.get_param_value("kind");
        if (kind != "dataref" && kind != "command") {
            fail(res, 400, "kind must be dataref or command");
            return;
        }
        const std::string limit = req.get_param_value("limit");
        // atoi gives 0 for text that is no number, which the lower bound lifts to 1. So a missing
        // limit means 20, "abc" means 1 and "500" means 200.
        const int n = limit.empty() ? 20 : std::atoi(limit.c_str());
        // The lists are not changed after the start: no lock.
        res.set_content(completion_json(kind == "dataref" ? s.datarefs : s.commands, req.get_param_value("q"),
                                        n < 1     ? 1
                                        : n > 200 ? 200
                                                  : n)
                            .dump(),
                        "application/json");
    });
}

// The requests that change the session or wait on it: the edits, the save,
// the panel's presses, the quit.
void change_routes(httplib::Server &srv, editor_session &s)
{
    srv.Post("/api/edit", [&s](const httplib::Request &req, httplib::Response &res) {
        nlohmann::json body;
        if (!body_json(req, res, &body))
            return;
        // Taken after the body is parsed, and held until the state is built, so the answer shows
        // exactly what these edits made and no other request comes between.
        std::lock_guard<std::mutex> hold(s.lock);
        std::string why;
        int added = -1;
        if (!apply_edits(s, body.contains("ops") ? body["ops"] : nlohmann::json(), &added, &why)) {
            fail(res, 400, why);
            return;
        }
        // The whole state goes back, because one edit can shift the lines and section indexes of
        // everything after it.
        nlohmann::json out = editor_state(s);
        if (added >= 0)
            out["added"] = added;  // the index of the section the last add_section made
        res.set_content(out.dump(), "application/json");
    });
    srv.Post("/api/save", [&s](const httplib::Request &req, httplib::Response &res) {
        nlohmann::json body;
        if (!body_json(req, res, &body))
            return;
        // Settled before the save, as get<bool>() below throws on any other type.
        if (body.contains("force") && !body["force"].is_boolean()) {
            fail(res, 400, "\"force\" must be true or false");
            return;
        }
        std::lock_guard<std::mutex> hold(s.lock);
        std::string why;
        // 0 is success; 409 and 500 go to the page as the HTTP status unchanged.
        const int status = editor_save(s, body.contains("force") && body["force"].get<bool>(), &why);
        if (status) {
            fail(res, status, why);
            return;
        }
        nlohmann::json out = editor_state(s);
        out["saved"] = s.path;
        res.set_content(out.dump(), "application/json");
    });
    srv.Get("/api/presses", [&s](const httplib::Request &req, httplib::Response &res) {
        // Null when the session has no panel port; the 404 must come before the pointer is
        // followed.
        if (!s.press) {
            fail(res, 404, "no panel port was given (--port)");
            return;
        }
        // The list is its own: no session lock while waiting.
        res.set_content(press_wait(*s.press, std::atoi(req.get_param_value("after").c_str())).dump(),
                        "application/json");
    });
    srv.Post("/api/quit", [&srv, &s](const httplib::Request &, httplib::Response &res) {
        res.set_content("{\"quit\": true}", "application/json");
        // Wakes the requests waiting in press_wait first; otherwise their threads would hold up
        // the server's end until the wait runs out.
        if (s.press)
            press_stop(*s.press);
        srv.stop();
    });
}

}  // namespace

// Call it before the server listens. The handlers keep references to SRV and S, so both must
// outlive the serving. The check runs ahead of every route, whatever the order of these calls.
void editor_routes(httplib::Server &srv, editor_session &s)
{
    guard_routes(srv, s);
    page_routes(srv, s);
    lookup_routes(srv, s);
    change_routes(srv, s);
}
