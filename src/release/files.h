#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "release/choice.h"

namespace nemra::release
{

// One playable file of an opened torrent: its index in the torrent, what the viewer sees, and
// for episodes the season and number (0 when none).
struct File
{
    int id = 0;
    int season = 0;
    int episode = 0;
    std::string label;
    std::int64_t size = 0;

    bool operator==(const File&) const = default;
};

// What a title's chosen release offers to play: the film's file, or the episodes in play order
// with the series' other videos apart, and the choice that the opened release really fits.
struct Files
{
    std::string hash;
    std::optional<File> movie;
    std::vector<File> episodes;
    std::vector<File> extras;
    Choice choice;
};

// "season" and "episode" are left out when 0.
void to_json(nlohmann::ordered_json& j, const File& f);
void from_json(const nlohmann::ordered_json& j, File& f);
// "movie", "episodes" and "extras" are left out when absent or empty.
void to_json(nlohmann::ordered_json& j, const Files& f);
void from_json(const nlohmann::ordered_json& j, Files& f);

// Whether the path names a video file, by the extension after its last '.'.
bool isVideoPath(std::string_view path);

} // namespace nemra::release
