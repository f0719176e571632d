/*
 * Writes file listings to JSON, reads them back, and tells video files by extension. Each writer
 * starts from an empty object and each reader from a default value, so nothing of the target's
 * former content survives. Fields left out on writing come back as their defaults, which keeps a
 * round trip lossless for them.
 */
#include "release/files.h"

#include <algorithm>
#include <array>

namespace nemra::release
{

namespace
{

// Lower case and without the dot, because isVideoPath lowers the extension before it looks here.
constexpr std::array<std::string_view, 9> kVideoExtensions = {"ts", "avi", "mov", "mp4", "m4v", "mkv", "wmv", "m2ts", "webm"};

} // namespace

void to_json(nlohmann::ordered_json& j, const File& f)
{
    j = nlohmann::ordered_json::object();
    j["id"] = f.id;
    if (f.season != 0)
        j["season"] = f.season;
    if (f.episode != 0)
        j["episode"] = f.episode;
    j["label"] = f.label;
    j["size"] = f.size;
}

// A missing key gives the default after it, but a key holding an incompatible type, or a j that is
// no object, makes value() throw.
void from_json(const nlohmann::ordered_json& j, File& f)
{
    f = File{};
    f.id = j.value("id", 0);
    f.season = j.value("season", 0);
    f.episode = j.value("episode", 0);
    f.label = j.value("label", std::string());
    f.size = j.value("size", std::int64_t{0});
}

void to_json(nlohmann::ordered_json& j, const Files& f)
{
    j = nlohmann::ordered_json::object();
    j["hash"] = f.hash;
    if (f.movie)
        j["movie"] = *f.movie;
    if (!f.episodes.empty())
        j["episodes"] = f.episodes;
    if (!f.extras.empty())
        j["extras"] = f.extras;
    j["choice"] = f.choice;
}

void from_json(const nlohmann::ordered_json& j, Files& f)
{
    f = Files{};
    f.hash = j.value("hash", std::string());
    // The key is checked before j[...] because indexing a const object with a missing key is not
    // allowed. A value of another type is passed over, leaving the field empty.
    if (j.contains("movie") && j["movie"].is_object())
        f.movie = j["movie"].get<File>();
    if (j.contains("episodes") && j["episodes"].is_array())
        f.episodes = j["episodes"].get<std::vector<File>>();
    if (j.contains("extras") && j["extras"].is_array())
        f.extras = j["extras"].get<std::vector<File>>();
    if (j.contains("choice") && j["choice"].is_object())
    {
        const auto& c = j["choice"];
        f.choice.voice = c.value("voice", std::string());
        f.choice.quality = c.value("quality", std::string());
        f.choice.season = c.value("season", 0);
    }
}

// "Film.MKV" gives "mkv" and matches. A path without a dot is compared as a whole.
bool isVideoPath(std::string_view path)
{
    auto dot = path.rfind('.');
    std::string ext(dot == std::string_view::npos ? path : path.substr(dot + 1));
    // tolower is undefined for negative values, which bytes of non-ASCII names can be where char
    // is signed; hence the unsigned char parameter.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(kVideoExtensions.begin(), kVideoExtensions.end(), ext) != kVideoExtensions.end();
}

} // namespace nemra::release
