#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "trackers/info.h"

namespace nemra::trackers
{

inline constexpr std::string_view kSourceMagnet = "magnet";
inline constexpr std::string_view kSourceNNMTopic = "nnm_topic";

inline constexpr std::string_view kRutorName = "RuTor";
inline constexpr std::string_view kNNMName = "NNM-Club";

// How to get a release's magnet link. value also identifies the release across searches.
struct Source
{
    std::string kind; // "magnet": value is the magnet URI; "nnm_topic": value is the topic number
    std::string value;

    bool operator==(const Source&) const = default;
};

// One listing of a tracker's search page.
struct Release
{
    std::string tracker;  // "RuTor" or "NNM-Club"
    std::string category; // the site's own category name; may be empty
    std::string title;    // as the site shows it, trimmed
    std::int64_t size = 0;
    int seeders = 0;
    int leechers = 0;
    Source source;
    Info info;

    bool operator==(const Release&) const = default;
};

void to_json(nlohmann::ordered_json& j, const Source& source);
// "category" is left out when empty; "info" is always an object.
void to_json(nlohmann::ordered_json& j, const Release& release);

// The distinct voice labels of the releases: the canonical kinds first in their fixed order,
// then the studio names, the most frequent first and equal counts in byte order.
std::vector<std::string> voices(std::span<const Release> releases);

} // namespace nemra::trackers
