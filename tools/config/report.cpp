/*
 * Turns the result of the checks into a report, as JSON or as text for a reader. Both forms sort
 * the problems, then show the settings and records in force, what the later file did to the
 * earlier one's records, and the problems with the number of errors. check_all has to have run
 * first, because the configuration, the record counts and the reconnect switches are taken from
 * the run. Records and settings are traced back to the file and line they came from, which matters
 * when two files were loaded.
 */
#include "report.h"

#include "config/config.h"
#include "key_codes.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

// The length of the well-formed UTF-8 sequence at S[I], or 0.
size_t utf8_length(const std::string &s, size_t i)
{
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n;
    unsigned lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // The lead byte settles the length. C0 and C1 are left out because they could only start
    // overlong forms. An ASCII byte gives 0 too, so the caller deals with those first.
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0;  // no overlong forms
        if (c == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;  // nothing above U+10FFFF
    } else
        return 0;
    // The length test has to come first, since the others read the byte that it proves to be
    // there. The bytes C3 A9 give 2, while E0 80 80 fails on its second byte, which is below A0,
    // and gives 0.
    if (i + n > s.size() || b(i + 1) < lo || b(i + 1) > hi)
        return 0;
    for (size_t k = 2; k < n; k++)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF)
            return 0;
    return n;
}

void sort_problems(check_run &run)
{
    std::stable_sort(run.problems.begin(), run.problems.end(), [](const problem &a, const problem &b) {
        return a.file.empty() != b.file.empty() ? !a.file.empty() : a.line < b.line;
    });
}

// An int loop ends in text such as "from 0 to 10 by 2". Floats are written with the stream's
// default of six significant digits, so 1234.567 reads 1234.57: the text is for reading, not for
// getting the exact value back.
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
        // A stored 4 is shown as [3]; 0 means that the record has no index.
        if (r.index_plus_one > 0)
            o << " [" << r.index_plus_one - 1 << "]";
    }
    if (r.mode == MODE_LOOP) {
        if (r.type == TYPE_FLOAT)
            o << " from " << r.float_min << " to " << r.float_max << " by " << r.float_increment;
        else
            o << " from " << r.int_min << " to " << r.int_max << " by " << r.int_increment;
        if (r.wrap_off)
            o << ", stops at the limits (wrap off)";
    }
    if (r.mode == MODE_DATAREF) {
        if (r.type == TYPE_FLOAT)
            o << " press " << r.float_value_1 << " release " << r.float_value_0;
        else
            o << " press " << r.int_value_1 << " release " << r.int_value_0;
    }
    return o.str();
}

// The file and line of board BOARD's record I in force.
std::pair<std::string, int> origin_of(check_run &run, int board, int i)
{
    key_table_state *kt = check_keys(run, board);
    if (key_table_origin_path(kt, i)[0])
        return {key_table_origin_path(kt, i), key_table_origin_line(kt, i)};
    if (i < run.main->lines(board).opened)
        return {run.main->path, run.main->lines(board).rec[i].mode};
    if (run.base && i < run.base->lines(board).opened)
        return {run.base->path, run.base->lines(board).rec[i].mode};
    return {"", 0};
}

// The boards shown after board 1, in order.
std::vector<int> other_boards(const check_run &run)
{
    // Board 1 is left out whatever its bit says, because both reports show it on its own.
    std::vector<int> v;
    for (int b = 2; b <= CONFIG_BOARDS; b++)
        if (check_boards_named(run) & (1u << b))
            v.push_back(b);
    return v;
}

// "" when the checked file set the setting, else "   (from FILE line N)".
std::string setting_origin(const check_run &run, const char *id)
{
    // A setting that neither file has gives "" as well, so a default is shown without an origin.
    if (!run.base || run.main->settings_seen.count(id) || !run.base->settings_seen.count(id))
        return "";
    return "   (from " + run.base->path + " line " + std::to_string(run.base->settings_seen.at(id)) + ")";
}

// One record in force as JSON (without the comma after it).
void json_record(std::FILE *out, check_run &run, int board, int i, const char *indent)
{
    const key_record &r = key_table_records(check_keys(run, board))[i];
    auto o = origin_of(run, board, i);
    std::fprintf(out, "%s{\"file\": \"%s\", \"line\": %d, \"code\": \"%04X\", \"mode\": \"%s\", \"text\": \"%s\"}",
                 indent, json_escape(o.first).c_str(), o.second, static_cast<unsigned>(r.code), mode_name(r.mode),
                 json_escape(record_text(r)).c_str());
}

// The list of board BOARD's records in force, each with the panel event
// that performs it, and what the checked file did to the earlier file's
// records, as the plugin tells it in Log.txt.
void text_records(std::FILE *out, check_run &run, int board)
{
    key_table_state *kt = check_keys(run, board);
    const int count = run.counts[board - 1];
    if (board == 1) {
        std::fprintf(out, "\n%d key record%s in force\n", count, count == 1 ? "" : "s");
    } else {
        const std::string id = "serial" + std::to_string(board) + ".port";
        const char *port = check_port(run, board);
        const std::string where = port[0] ? std::string("port ") + port + setting_origin(run, id.c_str())
                                          : std::string("no port: the board is not served");
        // The switch is taken from the run and not from the settings in force: it can still be the
        // earlier file's after the aircraft's file was loaded.
        std::fprintf(out, "\nboard %d: %d key record%s in force; %s, reconnect %s\n", board, count,
                     count == 1 ? "" : "s", where.c_str(), run.reconnect[board - 1] ? "on" : "off");
    }
    const std::string &file = run.main->path;
    const auto &producible = producible_codes();
    for (int i = 0; i < count; i++) {
        const key_record &r = key_table_records(kt)[i];
        auto it = producible.find(r.code);
        const std::string what = r.mode == MODE_DATAREF_POLL ? "indication slot " + std::to_string(r.code)
                                 : it != producible.end()    ? control_text(it->second)
                                                             : "no panel event";
        auto o = origin_of(run, board, i);
        std::string at = "line " + std::to_string(o.second);
        if (run.base)
            at = (o.first == file ? "" : o.first + " ") + at;
        std::fprintf(out, "  %-9s %04X  %-40s %s\n", at.c_str(), static_cast<unsigned>(r.code), record_text(r).c_str(),
                     what.c_str());
    }
    // For boards above 1 the summary line alone gets the board's number in front. The temporary
    // string behind c_str() lives until fprintf returns, so it must stay inside the call.
    if (run.base && key_overlay_count(kt) > 0) {
        std::fprintf(out, "\n");
        for (int i = 0; i < key_overlay_count(kt); i++)
            std::fprintf(out, "%s%s\n",
                         board > 1 && key_overlay_kind_of(kt, i) == OVERLAY_LINE_SUMMARY
                             ? ("board " + std::to_string(board) + ": ").c_str()
                             : "",
                         key_overlay_line(kt, i));
    }
}

std::string where(const problem &p)
{
    std::string o = p.file.empty() ? "" : p.file + " ";
    return p.line ? o + "line " + std::to_string(p.line) + ": " : o;
}

// Both "on" and "ON" count here, but not "On"; keyinfo_on accepts the lower-case form only.
bool log_on(const check_run &run)
{
    return !std::strcmp(config_in_force(run.config.get()).log, "on") ||
           !std::strcmp(config_in_force(run.config.get()).log, "ON");
}
bool keyinfo_on(const check_run &run)
{
    return !std::strcmp(config_in_force(run.config.get()).keyinfo, "on");
}
bool custom_on(const check_run &run)
{
    return !std::strcmp(config_in_force(run.config.get()).indication, "CUSTOM_INDICATION");
}

}  // namespace

// Adds each error flag as 0 or 1. The other problems are warnings, which report_text counts by
// subtraction.
int report_errors(const check_run &run)
{
    int errors = 0;
    for (auto &p : run.problems)
        errors += p.error;
    return errors;
}

std::string json_escape(const std::string &s)
{
    std::string o;
    char b[8];
    for (size_t i = 0; i < s.size();) {
        // Where char is signed, a byte above 7F would be negative and pass for a control character
        // below.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
            i++;
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
            i++;
        } else if (c < 0x80) {
            o += static_cast<char>(c);
            i++;
        } else if (size_t n = utf8_length(s, i)) {
            o.append(s, i, n);
            i += n;
        } else {
            std::snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
            i++;
        }
    }
    return o;
}

std::string report_record_text(const key_record &r)
{
    return record_text(r);
}

// Sorts run.problems in place and writes one object. The outer lists are left open after their
// last entry: whichever list comes next closes the one before it, and the error count closes the
// problems. A list added between them has to follow this pattern, or the brackets no longer match.
void report_json(std::FILE *out, check_run &run)
{
    sort_problems(run);
    const int count = run.counts[0];
    std::fprintf(out, "{\n  \"file\": \"%s\",\n", json_escape(run.main->path).c_str());
    if (run.base)
        std::fprintf(out, "  \"base\": \"%s\",\n", json_escape(run.base->path).c_str());
    std::fprintf(out,
                 "  \"settings\": {\"port\": \"%s\", \"reconnect\": %s, \"log\": %s, \"keyinfo\": %s, "
                 "\"reload_key\": \"%s\", \"reload_key_code\": %d, \"custom_indication\": %s",
                 json_escape(config_in_force(run.config.get()).port).c_str(), run.reconnect[0] ? "true" : "false",
                 log_on(run) ? "true" : "false", keyinfo_on(run) ? "true" : "false",
                 json_escape(config_in_force(run.config.get()).reload_key).c_str(),
                 config_in_force(run.config.get()).reload_key_code, custom_on(run) ? "true" : "false");
    // Only where the file sets them, as in the text report.
    if (config_com_833_on(run.config.get()))
        std::fprintf(out, ", \"com_833\": true");
    if (config_in_force(run.config.get()).power[0])
        std::fprintf(out, ", \"power\": \"%s\"", json_escape(config_in_force(run.config.get()).power).c_str());
    // Left out for a single file that does not name its rule, as reload_key_board below is for
    // board 1: a reader of the JSON has to take both as optional.
    if (run.base || run.main->settings_seen.count("mode.overlay"))
        std::fprintf(out, ", \"overlay\": \"%s\"",
                     key_table_overlay(&run.config->keys) == OVERLAY_KEY ? "key" : "position");
    if (const int board = config_in_force(run.config.get()).reload_key_board; board > 1)
        std::fprintf(out, ", \"reload_key_board\": %d", board);
    std::fprintf(out, "},\n  \"records\": [\n");
    for (int i = 0; i < count; i++) {
        json_record(out, run, 1, i, "    ");
        std::fprintf(out, "%s\n", i + 1 < count ? "," : "");
    }
    if (run.base) {
        std::fprintf(out, "  ],\n  \"overlay_report\": [\n");
        for (int i = 0; i < key_overlay_count(&run.config->keys); i++)
            std::fprintf(out, "    \"%s\"%s\n", json_escape(key_overlay_line(&run.config->keys, i)).c_str(),
                         i + 1 < key_overlay_count(&run.config->keys) ? "," : "");
    }
    // The other boards the files name, each with its port and its records.
    const std::vector<int> boards = other_boards(run);
    if (!boards.empty()) {
        std::fprintf(out, "  ],\n  \"boards\": [\n");
        for (size_t k = 0; k < boards.size(); k++) {
            const int b = boards[k];
            key_table_state *kt = check_keys(run, b);
            std::fprintf(out, "    {\"board\": %d, \"port\": \"%s\", \"reconnect\": %s, \"records\": [\n", b,
                         json_escape(check_port(run, b)).c_str(), run.reconnect[b - 1] ? "true" : "false");
            for (int i = 0; i < run.counts[b - 1]; i++) {
                json_record(out, run, b, i, "      ");
                std::fprintf(out, "%s\n", i + 1 < run.counts[b - 1] ? "," : "");
            }
            // A board's own lists are closed right after their last entry, unlike the outer ones,
            // because the board's object ends here.
            std::fprintf(out, "    ]");
            if (run.base) {
                std::fprintf(out, ", \"overlay_report\": [\n");
                for (int i = 0; i < key_overlay_count(kt); i++)
                    std::fprintf(out, "      \"%s\"%s\n", json_escape(key_overlay_line(kt, i)).c_str(),
                                 i + 1 < key_overlay_count(kt) ? "," : "");
                std::fprintf(out, "    ]");
            }
            std::fprintf(out, "}%s\n", k + 1 < boards.size() ? "," : "");
        }
    }
    std::fprintf(out, "  ],\n  \"problems\": [\n");
    for (size_t i = 0; i < run.problems.size(); i++) {
        auto &p = run.problems[i];
        // An empty label is replaced by the checked file's path, so each problem in the JSON names
        // its file.
        std::fprintf(out, "    {\"file\": \"%s\", \"line\": %d, \"severity\": \"%s\", \"text\": \"%s\"}%s\n",
                     json_escape(p.file.empty() ? run.main->path : p.file).c_str(), p.line,
                     p.error ? "error" : "warning", json_escape(p.text).c_str(),
                     i + 1 < run.problems.size() ? "," : "");
    }
    std::fprintf(out, "  ],\n  \"errors\": %d\n}\n", report_errors(run));
}

void report_text(std::FILE *out, check_run &run)
{
    sort_problems(run);
    const std::string &file = run.main->path;
    if (run.base)
        std::fprintf(out, "%s, loaded after %s\n\nsettings\n", file.c_str(), run.base->path.c_str());
    else
        std::fprintf(out, "%s\n\nsettings\n", file.c_str());
    std::fprintf(out, "  port        %s%s\n",
                 config_in_force(run.config.get()).port[0] ? config_in_force(run.config.get()).port
                                                           : "(none: the panel is not opened)",
                 setting_origin(run, "serial.port").c_str());
    // An aircraft's file does not change it: only the earlier file's line counts.
    const char *reconnect_from = "serial.reconnect";
    std::string reconnect_origin = setting_origin(run, reconnect_from);
    // For a line in the checked file setting_origin gives "", which would credit that file with a
    // switch it does not change. The earlier file's line is named instead, or the fact that it has
    // none.
    if (run.base && run.main->settings_seen.count(reconnect_from))
        reconnect_origin = run.base->settings_seen.count(reconnect_from)
                               ? "   (from " + run.base->path + " line " +
                                     std::to_string(run.base->settings_seen.at(reconnect_from)) + ")"
                               : "   (the plugins folder's file does not set it)";
    std::fprintf(out, "  reconnect   %s%s\n", run.reconnect[0] ? "on" : "off", reconnect_origin.c_str());
    std::fprintf(out, "  log         %s%s\n", log_on(run) ? "on" : "off", setting_origin(run, "mode.log").c_str());
    std::fprintf(out, "  keyinfo     %s%s\n", keyinfo_on(run) ? "on" : "off",
                 setting_origin(run, "debug.keyinfo").c_str());
    // A negative code means that no reload key is in force. Code 1A is shown as Board2.001A on
    // board 2 and as 001A on board 1.
    if (const settings_record &s = config_in_force(run.config.get()); s.reload_key_code >= 0)
        std::fprintf(out, "  reload key  %s%04X%s\n",
                     s.reload_key_board > 1 ? ("Board" + std::to_string(s.reload_key_board) + ".").c_str() : "",
                     static_cast<unsigned>(s.reload_key_code), setting_origin(run, "operation.reload_key").c_str());
    else
        std::fprintf(out, "  reload key  none\n");
    std::fprintf(out, "  indication  %s%s\n", custom_on(run) ? "custom (polled datarefs)" : "the simulator's autopilot",
                 setting_origin(run, "operation.indication").c_str());
    // How the file lands on the earlier one: shown where there is one, or
    // where the file names its rule.
    if (run.base || run.main->settings_seen.count("mode.overlay"))
        std::fprintf(out, "  overlay     %s\n",
                     key_table_overlay(&run.config->keys) == OVERLAY_KEY
                         ? "by key code (each record replaces the earlier records of "
                           "its code)"
                         : "by position (each record replaces the earlier record in "
                           "its place)");
    // Shown only where the file sets them: without them the displays are as always.
    if (config_com_833_on(run.config.get()))
        std::fprintf(out, "  com radios  8.33 kHz channels, shown to the kilohertz%s\n",
                     setting_origin(run, "radio.com_833").c_str());
    if (config_in_force(run.config.get()).power[0])
        std::fprintf(out, "  power       %s (the displays are blank and the lamps off while it reads 0)%s\n",
                     config_in_force(run.config.get()).power, setting_origin(run, "display.power").c_str());
    text_records(out, run, 1);
    for (int b : other_boards(run))
        text_records(out, run, b);
    std::fprintf(out, "\n");
    for (auto &p : run.problems)
        std::fprintf(out, "%s%s: %s\n", where(p).c_str(), p.error ? "error" : "warning", p.text.c_str());
    const int errors = report_errors(run);
    const int warnings = static_cast<int>(run.problems.size()) - errors;
    std::fprintf(out, "%d error%s, %d warning%s\n", errors, errors == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s");
}
