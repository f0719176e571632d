#pragma once

#include <span>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "release/viewer.h"

namespace nemra::release
{

// What the viewer wants to watch of a title: a voice label and a quality label (empty for any)
// and a season (0 for none).
struct Choice
{
    std::string voice;
    std::string quality;
    int season = 0;

    bool operator==(const Choice&) const = default;
};

// "voice", "quality" and "season", always all three.
void to_json(nlohmann::ordered_json& j, const Choice& c);

using QueryValues = std::span<const std::pair<std::string, std::string>>;

// The stored preferences, each overridden by the query key of its name when the query has it:
// an empty "voice=" means any voice, and a "season" that is not a decimal integer means none.
Choice choiceFrom(QueryValues query, const Prefs& stored);

} // namespace nemra::release
