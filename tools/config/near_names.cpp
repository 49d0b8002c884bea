/*
 * Ranks known names by edit distance to a mistyped word and words the nearest as a suggestion, a
 * match in all but case coming first.
 */
#include "near_names.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

// Edit distance (insertions, deletions, substitutions), capped at LIMIT + 1.
int distance(const std::string &a, const std::string &b, int limit)
{
    if (std::abs(static_cast<int>(a.size()) - static_cast<int>(b.size())) > limit)
        return limit + 1;
    std::vector<int> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++)
        row[j] = static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); i++) {
        // One row serves the whole table: diag keeps the previous row's value at j - 1, which the
        // loop has already overwritten.
        int diag = row[0], best = ++row[0];
        for (size_t j = 1; j <= b.size(); j++) {
            int up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1])});
            diag = up;
            best = std::min(best, row[j]);
        }
        // Row minimums never fall from one row to the next, so the result cannot come back under
        // the limit.
        if (best > limit)
            return limit + 1;
    }
    return row[b.size()];
}

}  // namespace

std::string lower(std::string word)
{
    for (auto &c : word)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

std::string did_you_mean(const std::string &word, const std::vector<std::string> &candidates)
{
    // A 4-letter word allows 2 edits, a 12-letter one 4.
    const int limit = std::max(2, static_cast<int>(word.size()) / 3);
    const std::string lw = lower(word);
    std::vector<std::pair<int, std::string>> near;
    for (auto &c : candidates) {
        // Distances move up by one to leave 0 for a case slip; the capped limit + 1 becomes limit
        // + 2 and is dropped.
        int d = lw == lower(c) ? 0 : distance(word, c, limit) + 1;
        if (d <= limit + 1 && c != word)
            near.emplace_back(d, c);
    }
    std::stable_sort(near.begin(), near.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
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
