/*
 * Turns a title's options into its playable files. computeFiles stops early when there is no
 * release, hands the top ranked ones to the injected openFirst, and passes the one that opened to
 * listFiles. That keeps the video files and gives either the largest one for a movie or a listing
 * by listSeries. The file ids stay those of the torrent throughout, and the reported choice
 * describes the opened release, which need not be the top ranked one.
 */
#include "release/compute_files.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "media/episodes.h"
#include "release/quality.h"

namespace nemra::release
{

namespace
{

// Quality comes from the release itself, season from the selection. The voice is the selected one
// if the release has it, otherwise the release's first, and stays empty when the release lists
// none.
Choice openedChoice(const Options& options, const trackers::Release& opened)
{
    Choice c;
    c.quality = std::string(qualityLabel(opened.info.quality));
    c.season = options.selected.season;
    const auto& voices = opened.info.voice;
    if (std::find(voices.begin(), voices.end(), options.selected.voice) != voices.end())
        c.voice = options.selected.voice;
    else if (!voices.empty())
        c.voice = voices.front();
    return c;
}

// Fills out.episodes and out.extras by one of two ways: the numbered groups when groupEpisodes
// found usable numbers, otherwise one running count over the sorted paths.
void listSeries(Files& out, const std::vector<engine::FileEntry>& videos, int selectedSeason)
{
    auto grouping = media::groupEpisodes(videos);
    if (grouping.numbered)
    {
        for (const auto& group : grouping.groups)
        {
            // A group is skipped only when both seasons are known and differ. A group without a
            // season (0) is kept whatever was selected.
            if (group.season != 0 && selectedSeason != 0 && group.season != selectedSeason)
                continue;
            // After the check above the two seasons are equal or one of them is 0, so the larger
            // is the known one: group 0 with selected 2 gives season 2.
            for (const auto& ep : group.episodes)
                out.episodes.push_back({.id = ep.file.id,
                                        .season = std::max(group.season, selectedSeason),
                                        .episode = ep.number,
                                        .label = fmt::format("Серия {}", ep.number),
                                        .size = ep.file.size});
        }
        for (const auto& ep : grouping.extras)
            out.extras.push_back({.id = ep.file.id, .label = ep.name, .size = ep.file.size});
        return;
    }
    // No numbers to trust: the paths' own order is the best guess at the play order.
    auto sorted = videos;
    // Byte order of the paths, so "10.mkv" comes before "2.mkv". Files with equal paths keep the
    // torrent's order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const engine::FileEntry& a, const engine::FileEntry& b) { return a.path < b.path; });
    int n = 0;
    for (const auto& f : sorted)
        out.episodes.push_back(
            {.id = f.id, .season = selectedSeason, .episode = ++n, .label = media::cleanName(f.path), .size = f.size});
}

} // namespace

Result<Files> listFiles(const catalog::Title& title, const Options& options, const Opened& opened)
{
    Files out;
    out.hash = opened.info.hash;
    out.choice = openedChoice(options, opened.release);

    std::vector<engine::FileEntry> videos;
    for (const auto& f : opened.info.files)
    {
        if (isVideoPath(f.path))
            videos.push_back(f);
    }
    if (videos.empty())
        return fail("no video in the release");

    if (title.kind == "movie")
    {
        const engine::FileEntry* largest = &videos.front();
        for (const auto& f : videos)
        {
            // A strict comparison, so of equally large files the first in the torrent wins. The
            // pointer goes into videos, which must not change until the file is built.
            if (f.size > largest->size)
                largest = &f;
        }
        out.movie = File{.id = largest->id, .label = title.title, .size = largest->size};
        return out;
    }
    listSeries(out, videos, options.selected.season);
    return out;
}

Result<Files> computeFiles(const Context& ctx, const catalog::Title& title, const Options& options, const OpenFirst& openFirst)
{
    if (!options.found)
    {
        // Failed sites matter only when nothing was found; with a release in hand they are ignored
        // here. The names are sorted in a copy, as options is const, so the message doesn't depend
        // on the order in which sites failed.
        if (!options.failed.empty())
        {
            auto failed = options.failed;
            std::sort(failed.begin(), failed.end());
            return failf("trackers unavailable: {}", fmt::join(failed, ", "));
        }
        return fail("no release found");
    }
    // first() needs a count no larger than the span: 5 ranked releases give 3, 2 give 2.
    auto count = std::min(options.ranked.size(), kReleasesTried);
    auto opened = openFirst(ctx, std::span(options.ranked).first(count));
    if (!opened)
        return fail(opened.error());
    return listFiles(title, options, *opened);
}

} // namespace nemra::release
