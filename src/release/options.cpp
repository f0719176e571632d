/*
 * Builds what a title offers from its releases and writes it to JSON. computeOptions works in a
 * fixed order: the qualities and seasons on offer, then the season made to fit, then the voices of
 * that season, then the ranking. Each step uses the results before it, so the season must be
 * settled before voices and pick().
 */
#include "release/options.h"

#include <algorithm>
#include <set>

#include "release/pick.h"
#include "release/quality.h"
#include "state/json.h"

namespace nemra::release
{

namespace
{

bool contains(const std::vector<int>& v, int x)
{
    return std::find(v.begin(), v.end(), x) != v.end();
}

// An empty list becomes null rather than the [] that the vector itself would give.
template <class T>
nlohmann::ordered_json listOrNull(const std::vector<T>& v)
{
    return v.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(v);
}

} // namespace

void to_json(nlohmann::ordered_json& j, const Options& o)
{
    j = nlohmann::ordered_json::object();
    j["kind"] = o.kind;
    j["voices"] = listOrNull(o.voices);
    j["qualities"] = listOrNull(o.qualities);
    if (!o.seasons.empty())
        j["seasons"] = o.seasons;
    j["selected"] = o.selected;
    j["picked"] = o.picked;
    j["found"] = o.found;
    if (!o.failed.empty())
        j["failed"] = o.failed;
    if (o.resume)
        j["resume"] = state::toJSON(*o.resume);
}

Options computeOptions(std::string_view kind, std::span<const trackers::Release> releases, std::vector<std::string> failed,
                       Choice choice, std::optional<Progress> progress)
{
    Options o;
    o.kind = kind;
    o.failed = std::move(failed);
    o.selected = std::move(choice);

    // The views point into the releases or the label table, both of which outlive this call.
    std::set<std::string_view> qualities;
    std::set<int> seasons;
    for (const auto& r : releases)
    {
        if (auto label = qualityLabel(r.info.quality); !label.empty())
            qualities.insert(label);
        for (int s : seasonsOf(r))
            seasons.insert(s);
    }
    // Walking the fixed table gives its order and drops labels it doesn't hold: releases in "720p"
    // and "2160p" give "4K", "720p".
    for (auto label : kQualityLabels)
    {
        if (qualities.contains(label))
            o.qualities.emplace_back(label);
    }

    if (kind == "movie")
        o.selected.season = 0;
    else
    {
        // The set has already sorted the seasons and removed repeats: "2" and "1-3" give 1, 2, 3.
        o.seasons.assign(seasons.begin(), seasons.end());
        // With 1, 2, 3 on offer and 5 chosen, progress in season 2 selects 2; progress in season
        // 7, or none, selects 1. A choice of 0 is replaced in the same way. When no release names
        // a season, the choice stays as it is.
        if (!o.seasons.empty() && !contains(o.seasons, o.selected.season))
        {
            o.selected.season = o.seasons.front();
            if (progress && contains(o.seasons, progress->season))
                o.selected.season = progress->season;
        }
    }

    // Without a season every release's voices count; with one, only those of releases covering it,
    // so a voice heard only in other seasons isn't offered.
    if (o.selected.season == 0)
        o.voices = trackers::voices(releases);
    else
    {
        std::vector<trackers::Release> inSeason;
        for (const auto& r : releases)
        {
            if (contains(seasonsOf(r), o.selected.season))
                inSeason.push_back(r);
        }
        o.voices = trackers::voices(inSeason);
    }

    o.ranked = pick(releases, o.selected);
    // release() reads the front of ranked, so it gives nothing before the line above has run.
    if (const auto* r = o.release())
    {
        o.found = true;
        // May differ from selected, because pick() lets go of quality and then voice when nothing
        // fits them.
        o.picked.quality = qualityLabel(r->info.quality);
        o.picked.season = o.selected.season;
        const auto& v = r->info.voice;
        if (std::find(v.begin(), v.end(), o.selected.voice) != v.end())
            o.picked.voice = o.selected.voice;
        else if (!v.empty())
            o.picked.voice = v.front();
    }
    // Moved last, since the season step still reads it.
    o.resume = std::move(progress);
    return o;
}

} // namespace nemra::release
