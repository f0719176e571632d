#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "release/choice.h"
#include "release/viewer.h"
#include "trackers/release.h"

namespace nemra::release
{

// What a title offers to watch, the choice the service works with and the release it picked.
struct Options
{
    std::string kind;
    std::vector<std::string> voices;    // in the order of trackers::voices()
    std::vector<std::string> qualities; // in the order of kQualityLabels
    std::vector<int> seasons;           // ascending; always empty for films
    Choice selected;
    Choice picked; // what the picked release really offers
    bool found = false;
    std::vector<std::string> failed; // sites whose search failed
    std::optional<Progress> resume;
    // The releases that fit the choice, best first; the first is the one to play. Not written
    // to JSON: the file listing and the TV pages work on them.
    std::vector<trackers::Release> ranked;

    [[nodiscard]] const trackers::Release* release() const { return ranked.empty() ? nullptr : &ranked.front(); }
};

// "voices" and "qualities" are null when empty; "seasons", "failed" and "resume" are left out
// when empty or absent.
void to_json(nlohmann::ordered_json& j, const Options& o);

// The offer of a title of this kind from its releases (all of them, whether they can be
// picked or not), the choice made to fit the offer, and the pick. A series' chosen season
// that no release covers gives way to the season of the stored progress, or else the first
// season on offer.
Options computeOptions(std::string_view kind, std::span<const trackers::Release> releases, std::vector<std::string> failed,
                       Choice choice, std::optional<Progress> progress);

} // namespace nemra::release
