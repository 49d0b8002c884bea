// The configuration parse done the plain way, to hold config_parse to: the
// file's overlay rule read first over the whole text, then every line under
// it, a byte at a time as fgets reads a file. And the comparison of two
// parsed values, field by field, with the sink's events of each.
#pragma once

#include "config/config.h"
#include "config/config_value.h"

#include <ini.h>

#include <cstring>
#include <string>
#include <vector>

namespace config_reference {

// A parse's sink events in order: each line as it is, each switch headed
// "switch ".
struct events {
    std::vector<std::string> seen;
    config_log_sink sink{[](void *ctx, const char *text) { static_cast<events *>(ctx)->seen.push_back(text); },
                         [](void *ctx, const char *value) {
                             static_cast<events *>(ctx)->seen.push_back(std::string("switch ") + value);
                         },
                         this};
};

struct reader {
    const char *text;
    size_t size;
    size_t pos;
    int line;
    bool at_line_start;
    config_value *v;
};

// At most NUM - 1 bytes, up to and with the line end (LF, CR LF or a CR
// alone); a piece ends its line
// when the parser's copy of it (up to a NUL byte) ends with the line end.
inline char *read_piece(char *str, int num, void *stream)
{
    auto *r = static_cast<reader *>(stream);
    if (r->pos >= r->size || num < 1)
        return nullptr;
    size_t n = 0;
    while (n + 1 < static_cast<size_t>(num) && r->pos < r->size) {
        const char c = r->text[r->pos++];
        // A CR alone (not before an LF) ends a line too, handed on as LF.
        const bool lone_cr = c == '\r' && (r->pos == r->size || r->text[r->pos] != '\n');
        str[n++] = lone_cr ? '\n' : c;
        if (c == '\n' || lone_cr)
            break;
    }
    str[n] = '\0';
    if (r->at_line_start && r->line < INT32_MAX)
        r->line++;
    const size_t len = std::strlen(str);
    r->at_line_start = len > 0 && str[len - 1] == '\n';
    return str;
}

inline void parse(config_value *v, const char *text, size_t size, const char *path, const config_before &before,
                  const config_log_sink *log)
{
    config_parse_begin(v, path, config_text_overlay(text, size), before, log);
    reader r{text, size, 0, 0, true, v};
    ini_parse_stream(
        read_piece, &r,
        [](void *user, const char *section, const char *key, const char *value) {
            auto *rr = static_cast<reader *>(user);
            config_parse_line(rr->v, rr->line, section, key, value);
            return 1;
        },
        &r);
    config_parse_end(v);
}

// "" when A and B hold the same parse (each with its own sink); else the
// first field that differs.
inline std::string difference(const config_value &a, const config_value &b)
{
    auto same = [](const void *x, const void *y, size_t n) { return std::memcmp(x, y, n) == 0; };
    if (std::strcmp(a.path, b.path) != 0)
        return "path";
    if (!same(&a.settings, &b.settings, sizeof a.settings))
        return "settings";
    if (std::strcmp(a.reload_key_path, b.reload_key_path) != 0 || a.reload_key_line != b.reload_key_line)
        return "reload key origin";
    if (a.overlay != b.overlay)
        return "overlay";
    if (std::strcmp(a.section, b.section) != 0)
        return "section";
    if (a.opened != b.opened || a.overflow != b.overflow || a.refused != b.refused || a.full_problem != b.full_problem)
        return "record counts";
    for (int i = 0; i < KEY_TABLE_SIZE; i++)
        if (!same(&a.file[i], &b.file[i], sizeof a.file[i]))
            return "file record " + std::to_string(i);
    if (!same(a.file_line, b.file_line, sizeof a.file_line))
        return "record lines";
    if (!same(a.before, b.before, sizeof a.before) || a.before_count != b.before_count)
        return "records before";
    if (a.problem_total != b.problem_total)
        return "problem count " + std::to_string(a.problem_total) + " and " + std::to_string(b.problem_total);
    for (int i = 0; i < a.problem_total && i < CONFIG_PROBLEMS_KEPT; i++)
        if (std::strcmp(a.problem[i], b.problem[i]) != 0 || a.problem_head[i] != b.problem_head[i])
            return std::string("problem: ") + a.problem[i] + " | " + b.problem[i];
    if (a.bad_section_count != b.bad_section_count)
        return "bad section count";
    for (int i = 0; i < a.bad_section_count; i++)
        if (std::strcmp(a.bad_sections[i], b.bad_sections[i]) != 0)
            return "bad section " + std::to_string(i);
    return "";
}

}  // namespace config_reference
