#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/types.h"
#include "trackers/release.h"

// Whether a tracker listing really is a given catalog title. The sites match loosely: a search
// for a short name also brings back sequels, other films that begin with the same words,
// soundtracks, books and games.
namespace nemra::release
{

// The names a title is searched under: its local name, then its original when that is written
// in Latin letters (every character below U+0250, or the right single quotation mark). An
// original in another script, or with a dash or an ellipsis, would only find noise.
std::vector<std::string> searchNames(const catalog::Title& title);

// Music, books and software that a video search brings along.
bool isJunk(std::string_view releaseTitle);

// The years a release title names, left to right: 1900 to 2099, not part of a longer number or
// of a resolution such as 1920x1080. Each found year uses up the character after it, so in
// "2019-2021" only 2019 counts.
std::vector<int> yearsIn(std::string_view releaseTitle);

// True when the release is the title: not junk, its title names the title's local or original
// name, and for a film of a known year any year it gives is within one of it.
bool relevant(const catalog::Title& title, const trackers::Release& release);

// True when one of the names a release title lists (split at " / " and "|") is the name, bare
// or followed only by what may follow a title: a year, a season, an episode range, brackets.
// A name with ":", "." or "—" is distinctive enough that anything may follow it.
bool namesTitle(std::string_view releaseTitle, std::string_view name);

// The rest of text after its first n words (runs of Unicode letters and digits), starting at
// the character that ends the n-th word, and whether the text has that many words.
std::pair<std::string_view, bool> afterWords(std::string_view text, int n);

// Compiles every pattern now, so the first search does not pay for it.
void warmUp();

} // namespace nemra::release
