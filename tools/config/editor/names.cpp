/*
 * Turns the text of a name list into searchable entries and ranks them against what the user
 * types. Reading replaces the whole index and feeds each accepted line both to the checker's list
 * and to the entries, which carry a lower-case copy of the name. Searching compares those copies,
 * orders its hits by tier, score and name, and returns positions that hold only until the index is
 * read again.
 */
#include "names.h"

#include "near_names.h"

#include "../../common/name_list_line.h"

#include <algorithm>
#include <sstream>

namespace {

bool says_replaced(const std::string &description)
{
    const std::string d = lower(description);
    return d.find("deprecated") != std::string::npos || d.find("replaced by") != std::string::npos ||
           d.find("obsolete") != std::string::npos;
}

// How closely TYPED's characters follow each other in NAME: the span they
// take, or -1 when they do not all occur in order.
int fuzzy_span(const std::string &name, const std::string &typed)
{
    // The match is greedy: each character takes its first occurrence after the previous one, so a
    // shorter span may exist. For "ct" in "sim/cockpit", c is taken at 4 and t at 10, giving 11 -
    // 4 = 7.
    size_t at = 0, first = std::string::npos;
    for (char c : typed) {
        at = name.find(c, at);
        if (at == std::string::npos)
            return -1;
        if (first == std::string::npos)
            first = at;
        at++;
    }
    return static_cast<int>(at - (first == std::string::npos ? 0 : first));
}

}  // namespace

void name_index_read(const std::string &text, bool datarefs, name_index *index)
{
    *index = name_index();
    index->loaded = true;
    index->list.loaded = true;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        name_lists::line_fields f;
        if (!name_lists::read_line(line, datarefs, &f))
            continue;  // header lines, as the checker skips them
        name_list_add(&index->list, f.name, f.writable, f.type);
        name_info e;
        e.name = f.name;
        e.lower = lower(f.name);
        e.writable = f.writable;
        // The size has its own field, so "float[8]" becomes "float" here; a type without a bracket
        // stays whole.
        e.type = f.type.substr(0, f.type.find('['));
        e.array_size = f.array_size;
        e.description = std::move(f.description);
        // Reads the entry's copy, since the description has been moved out of the line's fields.
        e.replaced = says_replaced(e.description);
        index->entries.push_back(std::move(e));
    }
}

std::vector<int> name_index_complete(const name_index &index, const std::string &typed, int limit)
{
    const std::string t = lower(typed);
    struct hit {
        int tier, score, at;
    };
    std::vector<hit> hits;
    for (int i = 0; i < static_cast<int>(index.entries.size()); i++) {
        const std::string &n = index.entries[static_cast<size_t>(i)].lower;
        // Empty input is a prefix of every name, so it lists the shortest names first.
        if (n.compare(0, t.size(), t) == 0) {
            hits.push_back({0, static_cast<int>(n.size()), i});
        } else if (const size_t at = n.find(t); at != std::string::npos) {
            hits.push_back({1, static_cast<int>(at), i});
        } else if (const int span = fuzzy_span(n, t); span >= 0) {
            hits.push_back({2, span, i});
        }
    }
    const size_t keep = std::min(hits.size(), static_cast<size_t>(limit > 0 ? limit : 0));
    std::partial_sort(
        hits.begin(), hits.begin() + static_cast<long>(keep), hits.end(), [&](const hit &a, const hit &b) {
            if (a.tier != b.tier)
                return a.tier < b.tier;
            if (a.score != b.score)
                return a.score < b.score;
            return index.entries[static_cast<size_t>(a.at)].name < index.entries[static_cast<size_t>(b.at)].name;
        });
    std::vector<int> out;
    for (size_t i = 0; i < keep; i++)
        out.push_back(hits[i].at);
    return out;
}
