// Suggestions for a mistyped name: the nearest of the known names.
#pragma once

#include <string>
#include <vector>

// " (did you mean A, B?)" with up to three of CANDIDATES nearest to WORD
// (a difference of letter case alone is the nearest of all), or "".
std::string did_you_mean(const std::string &word, const std::vector<std::string> &candidates);

// WORD in lower case (ASCII).
std::string lower(std::string word);
