/*
 * Checks how a title and its ranked releases become the list of files to play. computeFiles passes
 * the releases to an opener, here a stub returning a made-up torrent, and then keeps the videos
 * and arranges them by the title's kind. A film gives one file; other kinds give episodes and
 * extras, numbered from their paths or by path order. File ids are positions in the torrent's full
 * list, so they show which file was picked. The first tests cover the extension check and the JSON
 * form of the result.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "release/compute_files.h"
#include "release/files.h"

namespace nemra::release
{
namespace
{

using json = nlohmann::ordered_json;

TEST(IsVideoPath, ByTheLastExtensionInAnyCase)
{
    // The last extension of the last path part decides, so a subtitle named after a video is not
    // one. A name without a dot counts as its own extension, which makes plain "mkv" true.
    const std::pair<std::string, bool> cases[] = {
        {"a/b.mkv", true},    {"Show.S01E01.MKV", true}, {"x.ts", true},       {"x.avi", true},  {"x.mov", true},
        {"x.mp4", true},      {"x.m4v", true},           {"x.wmv", true},      {"x.m2ts", true}, {"x.webm", true},
        {"x.mkv.srt", false}, {"x.mka", false},          {"cover.jpg", false}, {"mkv", true},    {"dir.mkv/readme", false},
        {"", false},
    };
    for (const auto& [path, want] : cases)
        EXPECT_EQ(isVideoPath(path), want) << path;
}

TEST(FilesJSON, KeysInOrderEmptyPartsLeftOut)
{
    Files movie{.hash = "ab", .movie = File{.id = 2, .label = "Матрица", .size = 7}, .choice = {"Дубляж", "1080p", 0}};
    // A zero season and episode are left out of a file, but the choice is written in full, with
    // its empty strings and zero season.
    EXPECT_EQ(json(movie).dump(), R"({"hash":"ab","movie":{"id":2,"label":"Матрица","size":7},)"
                                  R"("choice":{"voice":"Дубляж","quality":"1080p","season":0}})");
    Files series{.hash = "cd",
                 .episodes = {{.id = 1, .season = 2, .episode = 3, .label = "Серия 3", .size = 9}},
                 .extras = {{.id = 4, .label = "NCOP", .size = 1}},
                 .choice = {"", "", 2}};
    json j = series;
    EXPECT_EQ(j.dump(), R"({"hash":"cd","episodes":[{"id":1,"season":2,"episode":3,"label":"Серия 3","size":9}],)"
                        R"("extras":[{"id":4,"label":"NCOP","size":1}],"choice":{"voice":"","quality":"","season":2}})");
    // Keys left out come back as defaults, so movie stays unset and the extras compare equal with
    // season and episode at zero.
    Files back = j.get<Files>();
    EXPECT_EQ(back.hash, series.hash);
    EXPECT_EQ(back.episodes, series.episodes);
    EXPECT_EQ(back.extras, series.extras);
    EXPECT_EQ(back.choice, series.choice);
    EXPECT_FALSE(back.movie);
}

trackers::Release rel(std::string name, std::string quality, std::vector<std::string> voices)
{
    trackers::Release r;
    r.title = std::move(name);
    r.source = {"magnet", "magnet:?xt=urn:btih:" + r.title};
    r.info.quality = std::move(quality);
    r.info.voice = std::move(voices);
    return r;
}

catalog::Title title(std::string kind, std::string name)
{
    // Braced initializers are evaluated from left to right, so kind is compared before it is moved
    // from.
    return catalog::Title{.id = kind == "movie" ? "m1" : "t1", .kind = std::move(kind), .title = std::move(name)};
}

Options found(std::string kind, Choice selected, std::vector<trackers::Release> ranked)
{
    Options o;
    o.kind = std::move(kind);
    o.selected = std::move(selected);
    // Must come before the move below, which may leave ranked empty.
    o.found = !ranked.empty();
    o.ranked = std::move(ranked);
    return o;
}

engine::TorrentInfo torrent(std::vector<std::pair<std::string, std::int64_t>> files)
{
    engine::TorrentInfo t{.hash = std::string(40, 'a'), .name = "pack"};
    // Files that aren't videos take an id too, so the ids after them are not closed up.
    for (auto& [path, size] : files)
        t.files.push_back({.id = static_cast<int>(t.files.size()), .path = std::move(path), .size = size});
    return t;
}

// Opens the release at index `which` of those it is given, recording how many it was given.
OpenFirst opensAt(std::size_t which, engine::TorrentInfo info, std::size_t* given = nullptr)
{
    // The torrent is copied into the closure, but given is a plain pointer and must outlive the
    // call. The index must be below the number of releases that computeFiles hands over, which can
    // be fewer than were ranked.
    return [=](const Context&, std::span<const trackers::Release> releases) -> Result<Opened>
    {
        if (given)
            *given = releases.size();
        return Opened{releases[which], info};
    };
}

TEST(ComputeFiles, ErrorsBeforeAndAfterOpening)
{
    Options none;
    none.failed = {"RuTor", "NNM-Club"};
    // The exact messages below prove that this opener isn't called: if it were, its own error
    // would show.
    auto opensNothing = [](const Context&, std::span<const trackers::Release>) -> Result<Opened>
    {
        return fail("opened something");
    };
    auto r = computeFiles(Context::background(), title("tv", "Шоу"), none, opensNothing);
    ASSERT_FALSE(r);
    // The failed names come out sorted, not in the order they were added. Once they are cleared,
    // the same empty list gives the plain "no release found".
    EXPECT_EQ(r.error().message, "trackers unavailable: NNM-Club, RuTor");
    none.failed.clear();
    r = computeFiles(Context::background(), title("tv", "Шоу"), none, opensNothing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "no release found");

    auto some = found("tv", {}, {rel("A", "1080p", {})});
    // The opener's error must reach the caller with its text unchanged.
    r = computeFiles(Context::background(), title("tv", "Шоу"), some,
                     [](const Context&, std::span<const trackers::Release>) -> Result<Opened>
                     { return fail("no peers answered with the file list in 90 s"); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "no peers answered with the file list in 90 s");

    // The subtitle's name reads as an episode, yet it doesn't count: videos are picked out by
    // extension.
    r = computeFiles(Context::background(), title("tv", "Шоу"), some,
                     opensAt(0, torrent({{"readme.txt", 5}, {"cover.jpg", 9}, {"Show.S01E01.srt", 1}})));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "no video in the release");
}

TEST(ComputeFiles, FilmIsItsLargestVideoUnderTheTitlesName)
{
    std::size_t given = 0;
    auto options =
        found("movie", {"Дубляж", "", 0},
              {rel("A", "2160p", {"Многоголосый", "Дубляж"}), rel("B", "1080p", {}), rel("C", "720p", {}), rel("D", "SD", {})});
    auto r = computeFiles(Context::background(), title("movie", "Матрица"), options,
                          opensAt(0,
                                  torrent({{"Matrix/Sample/sample.mkv", 40'000'000},
                                           {"Matrix/Matrix.1999.2160p.mkv", 20'000'000'000},
                                           {"Matrix/Matrix.1999.2160p.nfo", 30'000'000'000},
                                           {"Matrix/Same.size.mkv", 20'000'000'000}}),
                                  &given));
    ASSERT_TRUE(r) << r.error().message;
    // Four releases were ranked, but no more than the first three are offered for opening.
    EXPECT_EQ(given, 3u);
    EXPECT_EQ(r->hash, std::string(40, 'a'));
    ASSERT_TRUE(r->movie);
    // The .nfo file is larger but no video, and of the two videos of 20'000'000'000 bytes the
    // earlier one, id 1, wins. The label is the title, not the file name.
    EXPECT_EQ(*r->movie, (File{.id = 1, .label = "Матрица", .size = 20'000'000'000}));
    EXPECT_TRUE(r->episodes.empty());
    EXPECT_TRUE(r->extras.empty());
    // The selected voice is kept because the release has it, even though it is listed second
    // there. Quality wasn't selected and comes from the release, with 2160p shown as 4K.
    EXPECT_EQ(r->choice, (Choice{"Дубляж", "4K", 0}));
}

TEST(ComputeFiles, ChoiceDescribesTheReleaseThatOpened)
{
    auto options = found("movie", {"LostFilm", "720p", 0},
                         {rel("A", "720p", {"LostFilm"}), rel("B", "1080p", {"Дубляж", "Оригинал"}), rel("C", "SD", {})});
    auto files = torrent({{"film.mkv", 10}});
    // The selected voice is reported when the opened release has it, otherwise the first voice
    // listed, or an empty one if there are none. Quality is that of the opened release, even where
    // another was selected.
    const std::pair<std::size_t, Choice> cases[] = {
        {0, {"LostFilm", "720p", 0}},
        {1, {"Дубляж", "1080p", 0}},
        {2, {"", "SD", 0}},
    };
    for (const auto& [which, want] : cases)
    {
        auto r = computeFiles(Context::background(), title("movie", "Фильм"), options, opensAt(which, files));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->choice, want) << which;
    }
}

TEST(ComputeFiles, ChosenSeasonOfAPackWithItsExtras)
{
    auto options = found("tv", {"", "", 2}, {rel("Pack", "1080p", {})});
    auto info = torrent({
        {"Show/Season 1/Show.S01E01.mkv", 1},
        {"Show/Season 1/Show.S01E02.mkv", 2},
        {"Show/Season 2/Show.S02E02.mkv", 3},
        {"Show/Season 2/Show.S02E01.mkv", 4},
        {"Show/Season 3/Show.S03E01.mkv", 5},
        {"Show/Special/Ep 01.mkv", 6},
        {"Show/Show.E07.mkv", 7},
        {"Show/Trailer.mkv", 8},
        {"Show/cover.jpg", 9},
    });
    auto r = computeFiles(Context::background(), title("tv", "Шоу"), options, opensAt(0, info));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(r->movie);
    // Files without a season go with the chosen one.
    EXPECT_EQ(r->episodes, (std::vector<File>{
                               {.id = 6, .season = 2, .episode = 7, .label = "Серия 7", .size = 7},
                               {.id = 3, .season = 2, .episode = 1, .label = "Серия 1", .size = 4},
                               {.id = 2, .season = 2, .episode = 2, .label = "Серия 2", .size = 3},
                           }));
    // "Ep 01" has a number but lies in the Special folder, which makes it an extra. Extras are
    // kept whatever season is chosen, sorted by name and without season or episode.
    EXPECT_EQ(r->extras, (std::vector<File>{{.id = 5, .label = "Ep 01", .size = 6}, {.id = 7, .label = "Trailer", .size = 8}}));

    // No season chosen: every group, each under its own season.
    options.selected.season = 0;
    r = computeFiles(Context::background(), title("tv", "Шоу"), options, opensAt(0, info));
    ASSERT_TRUE(r);
    std::vector<std::pair<int, int>> order;
    for (const auto& f : r->episodes)
        order.emplace_back(f.season, f.episode);
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{0, 7}, {1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}}));
}

TEST(ComputeFiles, UnnumberedFilesInPathOrder)
{
    // Two files both read as episode 1, which makes the numbers useless for the whole pack. The
    // files are then counted by path instead.
    auto options = found("anime", {"", "", 1}, {rel("Pack", "1080p", {})});
    auto r = computeFiles(Context::background(), title("anime", "Аниме"), options,
                          opensAt(0, torrent({{"B/[Group] Show_E01 (BD).mkv", 1},
                                              {"A/[Group] Show_E01 (BD).mkv", 2},
                                              {"A/Show.Finale.mkv", 3},
                                              {"A/notes.txt", 4}})));
    ASSERT_TRUE(r) << r.error().message;
    // Paths compare by byte, and "S" comes before "[", so A/Show.Finale.mkv leads the A folder and
    // B follows. Numbers run from 1 in that order under the chosen season, while the ids still
    // point into the torrent. Labels are the cleaned names, since invented numbers would say
    // nothing about the content, and two of them may be equal.
    EXPECT_EQ(r->episodes, (std::vector<File>{
                               {.id = 2, .season = 1, .episode = 1, .label = "Show Finale", .size = 3},
                               {.id = 1, .season = 1, .episode = 2, .label = "Show E01", .size = 2},
                               {.id = 0, .season = 1, .episode = 3, .label = "Show E01", .size = 1},
                           }));
    EXPECT_TRUE(r->extras.empty());
}

} // namespace
} // namespace nemra::release
