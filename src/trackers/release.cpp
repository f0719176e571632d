/*
 * Writes releases and their sources as JSON and collects the voice labels found across a list of
 * releases. The ordered JSON type keeps keys in the order they are assigned here. The nested
 * source goes through its own overload.
 */
#include "trackers/release.h"

#include <algorithm>
#include <map>

namespace nemra::trackers
{

void to_json(nlohmann::ordered_json& j, const Source& source)
{
    j = nlohmann::ordered_json::object();
    j["kind"] = source.kind;
    j["value"] = source.value;
}

void to_json(nlohmann::ordered_json& j, const Release& release)
{
    j = nlohmann::ordered_json::object();
    j["tracker"] = release.tracker;
    if (!release.category.empty())
        j["category"] = release.category;
    j["title"] = release.title;
    j["size"] = release.size;
    j["seeders"] = release.seeders;
    j["leechers"] = release.leechers;
    j["source"] = release.source;
    j["info"] = release.info;
}

std::vector<std::string> voices(std::span<const Release> releases)
{
    // std::map keeps the labels in byte order, which is the tie-break among studios.
    std::map<std::string, int> counts;
    for (const auto& r : releases)
    {
        // A label counts once for each time a release lists it, so the totals rank studios by
        // listings.
        for (const auto& v : r.info.voice)
            ++counts[v];
    }

    std::vector<std::string> out;
    for (auto canonical : kCanonicalVoices)
    {
        auto it = counts.find(std::string(canonical));
        if (it != counts.end())
        {
            out.push_back(it->first);
            // Removing each canonical label leaves only the others for the sort by count.
            counts.erase(it);
        }
    }
    std::vector<std::pair<std::string, int>> rest(counts.begin(), counts.end());
    // Stability preserves the map's order among equals: Goblin 5, JAM 2, AniDub 2 gives Goblin,
    // AniDub, JAM.
    std::stable_sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (auto& [label, n] : rest)
        out.push_back(std::move(label));
    return out;
}

} // namespace nemra::trackers
