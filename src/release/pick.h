#pragma once

#include <span>
#include <vector>

#include "release/choice.h"
#include "trackers/release.h"

// Which release to play: the one that fits the viewer's choice best and is the most likely to
// stream well.
namespace nemra::release
{

// The seasons a release covers, from its parsed season text: "3" is [3], "1-3" is [1, 2, 3].
// A reversed range or one longer than 49 seasons counts as its first season only; a text that
// does not start with a number covers none.
std::vector<int> seasonsOf(const trackers::Release& release);

// How well a release serves a choice of season: its seeders up to 200, then the quality (1080p
// streams best, so it beats 4K of equal health), a dubbed or multi-voice track, and a release
// of exactly the chosen season over a pack.
int score(const trackers::Release& release, int season);

// The releases that fit the choice, best first (equal scores keep the given order). A release
// without seeders, a camera copy, or one that lacks the chosen season never fits. When no
// release has the chosen voice and quality, the quality is let go, then the voice; empty only
// when nothing fits even then.
std::vector<trackers::Release> pick(std::span<const trackers::Release> releases, const Choice& choice);

} // namespace nemra::release
