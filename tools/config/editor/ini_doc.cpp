#include "ini_doc.h"

#include <cstring>

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The parts of a key line: the key from key_at to key_end, the value from
// value_at to value_end; between them the spacing and separator, after the
// value its trailing spacing and inline comment.
struct key_parts {
    size_t key_at, key_end, value_at, value_end;
};

// The line's text as the parser reads it: a byte order mark ends at the
// start of the file's first line.
size_t text_start(const ini_doc &doc, int line)
{
    const std::string &t = doc.lines[static_cast<size_t>(line)].text;
    return line == 0 && t.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
}

// Where an inline comment (';' after a space) or one of CHARS first stands
// in T from AT, or T's size.
size_t find_chars_or_comment(const std::string &t, size_t at, const char *chars)
{
    bool was_space = false;
    for (size_t i = at; i < t.size(); i++) {
        if (std::strchr(chars, t[i]) || (was_space && t[i] == ';'))
            return i;
        was_space = is_space(t[i]);
    }
    return t.size();
}

enum line_kind { LINE_BLANK, LINE_COMMENT, LINE_HEADER, LINE_KEY, LINE_OTHER };

line_kind classify(const std::string &t, size_t from, std::string *name, key_parts *kp)
{
    size_t s = from;
    while (s < t.size() && is_space(t[s]))
        s++;
    if (s == t.size())
        return LINE_BLANK;
    if (t[s] == ';' || t[s] == '#')
        return LINE_COMMENT;
    if (t[s] == '[') {
        const size_t e = find_chars_or_comment(t, s + 1, "]");
        if (e == t.size() || t[e] != ']')
            return LINE_OTHER;
        *name = t.substr(s + 1, e - s - 1);
        return LINE_HEADER;
    }
    const size_t sep = find_chars_or_comment(t, s, "=:");
    if (sep == t.size() || (t[sep] != '=' && t[sep] != ':'))
        return LINE_OTHER;
    size_t ke = sep;
    while (ke > s && is_space(t[ke - 1]))
        ke--;
    size_t vs = sep + 1;
    while (vs < t.size() && is_space(t[vs]))
        vs++;
    size_t ve = find_chars_or_comment(t, vs, "");
    while (ve > vs && is_space(t[ve - 1]))
        ve--;
    *kp = {s, ke, vs, ve};
    *name = t.substr(s, ke - s);
    return LINE_KEY;
}

// The line end most of the file's lines have; "\n" for a file without one.
std::string file_end(const ini_doc &doc)
{
    int crlf = 0, lf = 0;
    for (const ini_line &l : doc.lines) {
        crlf += l.end == "\r\n";
        lf += l.end == "\n";
    }
    return crlf > lf ? "\r\n" : "\n";
}

// A key line's style: the text around the key and the value of the first
// key line in the section (or else in the file).
struct key_style {
    std::string indent = "", between = " = ";
};

key_style style_of(const ini_doc &doc, const std::vector<ini_section> &secs, int section)
{
    auto from = [&](const ini_key &k, key_style *st) {
        const std::string &t = doc.lines[static_cast<size_t>(k.line)].text;
        std::string name;
        key_parts kp{};
        classify(t, text_start(doc, k.line), &name, &kp);
        st->indent = t.substr(text_start(doc, k.line), kp.key_at - text_start(doc, k.line));
        st->between = t.substr(kp.key_end, kp.value_at - kp.key_end);
        if (kp.value_at == kp.value_end && st->between.find_first_of("=:") != std::string::npos)
            // An empty value: keep the spacing before the separator, add one after it.
            st->between = st->between.substr(0, st->between.find_first_of("=:") + 1) + " ";
    };
    key_style st;
    if (section >= 0 && !secs[static_cast<size_t>(section)].keys.empty()) {
        from(secs[static_cast<size_t>(section)].keys[0], &st);
        return st;
    }
    for (const ini_section &s : secs)
        if (!s.keys.empty()) {
            from(s.keys[0], &st);
            return st;
        }
    return st;
}

// Inserts TEXTS as lines before line AT, each ending with END; a last line
// without an end before them gets one.
void insert_lines(ini_doc &doc, int at, const std::vector<std::string> &texts, const std::string &end)
{
    if (at > 0 && doc.lines[static_cast<size_t>(at - 1)].end.empty())
        doc.lines[static_cast<size_t>(at - 1)].end = end;
    std::vector<ini_line> add;
    for (const std::string &t : texts)
        add.push_back({t, end});
    doc.lines.insert(doc.lines.begin() + at, add.begin(), add.end());
}

// The line after the section's last key line, or after its header when it has none.
int after_last_key(const ini_section &s)
{
    return s.keys.empty() ? s.header + 1 : s.keys.back().line + 1;
}

}  // namespace

ini_doc ini_doc_parse(const std::string &text)
{
    ini_doc doc;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        if (nl == std::string::npos) {
            doc.lines.push_back({text.substr(at), ""});
            break;
        }
        size_t e = nl;
        const bool cr = e > at && text[e - 1] == '\r';
        doc.lines.push_back({text.substr(at, e - at - (cr ? 1 : 0)), cr ? "\r\n" : "\n"});
        at = nl + 1;
    }
    for (int i = 0; i < static_cast<int>(doc.lines.size()); i++) {
        std::string name;
        key_parts kp{};
        if (classify(doc.lines[static_cast<size_t>(i)].text, text_start(doc, i), &name, &kp) == LINE_HEADER)
            doc.lines[static_cast<size_t>(i)].id = doc.next_id++;
    }
    return doc;
}

std::string ini_doc_text(const ini_doc &doc)
{
    std::string out;
    for (const ini_line &l : doc.lines)
        out += l.text + l.end;
    return out;
}

std::vector<ini_section> ini_doc_sections(const ini_doc &doc)
{
    std::vector<ini_section> secs;
    secs.push_back({"", -1, 0, 0, {}});
    for (int i = 0; i < static_cast<int>(doc.lines.size()); i++) {
        std::string name;
        key_parts kp{};
        const std::string &t = doc.lines[static_cast<size_t>(i)].text;
        switch (classify(t, text_start(doc, i), &name, &kp)) {
        case LINE_HEADER:
            secs.back().end = i;
            secs.push_back({name, i, doc.lines[static_cast<size_t>(i)].id, i + 1, {}});
            break;
        case LINE_KEY:
            secs.back().keys.push_back({name, t.substr(kp.value_at, kp.value_end - kp.value_at), i});
            break;
        default:
            break;
        }
    }
    secs.back().end = static_cast<int>(doc.lines.size());
    return secs;
}

int ini_doc_section_of(const ini_doc &doc, int id)
{
    const std::vector<ini_section> secs = ini_doc_sections(doc);
    for (size_t i = 0; i < secs.size(); i++)
        if (secs[i].id == id)
            return static_cast<int>(i);
    return -1;
}

bool ini_doc_set(ini_doc &doc, int section, const std::string &key, const std::string &value)
{
    const std::vector<ini_section> secs = ini_doc_sections(doc);
    if (section < 0 || section >= static_cast<int>(secs.size()))
        return false;
    const ini_section &s = secs[static_cast<size_t>(section)];
    for (const ini_key &k : s.keys) {
        if (k.key != key)
            continue;
        std::string &t = doc.lines[static_cast<size_t>(k.line)].text;
        std::string name;
        key_parts kp{};
        classify(t, text_start(doc, k.line), &name, &kp);
        if (kp.value_at == kp.value_end && kp.value_at == t.size() && !value.empty() &&
            (t.empty() || (t.back() != ' ' && t.back() != '\t'))) {
            t += " ";  // "key =" given a value: "key = value"
            kp.value_at = kp.value_end = t.size();
        }
        if (t.substr(kp.value_at, kp.value_end - kp.value_at) != value) {
            const size_t at = t.size() > kp.value_at ? kp.value_at : t.size();
            t = t.substr(0, at) + value + t.substr(kp.value_end > at ? kp.value_end : at);
        }
        return true;
    }
    const key_style st = style_of(doc, secs, section);
    const int at = s.header < 0 && s.keys.empty() ? 0 : after_last_key(s);
    insert_lines(doc, at, {st.indent + key + st.between + value}, file_end(doc));
    return true;
}

bool ini_doc_remove_key(ini_doc &doc, int section, const std::string &key)
{
    const std::vector<ini_section> secs = ini_doc_sections(doc);
    if (section < 0 || section >= static_cast<int>(secs.size()))
        return false;
    bool removed = false;
    const auto &keys = secs[static_cast<size_t>(section)].keys;
    for (auto k = keys.rbegin(); k != keys.rend(); ++k)
        if (k->key == key) {
            doc.lines.erase(doc.lines.begin() + k->line);
            removed = true;
        }
    return removed;
}

int ini_doc_add_section(ini_doc &doc, const std::string &name,
                        const std::vector<std::pair<std::string, std::string>> &keys,
                        const std::function<bool(const std::string &name)> &is_key_section)
{
    const std::vector<ini_section> secs = ini_doc_sections(doc);
    int last = -1;
    for (int i = 1; i < static_cast<int>(secs.size()); i++)
        if (is_key_section(secs[static_cast<size_t>(i)].name))
            last = i;
    const key_style st = style_of(doc, secs, last);
    int at = static_cast<int>(doc.lines.size());
    bool blank_before = false;
    if (last >= 0) {
        at = after_last_key(secs[static_cast<size_t>(last)]);
        const int h = secs[static_cast<size_t>(last)].header;
        std::string n;
        key_parts kp{};
        blank_before = h > 0 && classify(doc.lines[static_cast<size_t>(h - 1)].text, text_start(doc, h - 1), &n, &kp) ==
                                    LINE_BLANK;
    } else {
        // No key section yet: at the end, after a blank line when the file
        // does not end with one.
        blank_before = at > 0 && !doc.lines.back().text.empty();
    }
    std::vector<std::string> texts;
    if (blank_before)
        texts.push_back("");
    texts.push_back("[" + name + "]");
    for (const auto &kv : keys)
        texts.push_back(st.indent + kv.first + st.between + kv.second);
    insert_lines(doc, at, texts, file_end(doc));
    doc.lines[static_cast<size_t>(at + (blank_before ? 1 : 0))].id = doc.next_id++;
    const std::vector<ini_section> after = ini_doc_sections(doc);
    for (int i = 1; i < static_cast<int>(after.size()); i++)
        if (after[static_cast<size_t>(i)].header == at + (blank_before ? 1 : 0))
            return i;
    return -1;
}

bool ini_doc_remove_section(ini_doc &doc, int section)
{
    const std::vector<ini_section> secs = ini_doc_sections(doc);
    if (section < 1 || section >= static_cast<int>(secs.size()))
        return false;
    const ini_section &s = secs[static_cast<size_t>(section)];
    int from = s.header;
    const int to = after_last_key(s);
    // A blank line that set the section off goes with it, when one stays
    // before the next section.
    if (from > 0 && doc.lines[static_cast<size_t>(from - 1)].text.empty() && to < static_cast<int>(doc.lines.size()) &&
        doc.lines[static_cast<size_t>(to)].text.empty())
        from--;
    doc.lines.erase(doc.lines.begin() + from, doc.lines.begin() + to);
    return true;
}
