/*
 * Pins down how file paths inside a release turn into numbered episodes. The first two tests check
 * single paths: one reads season, number and the special flag, the other the cleaned name. The
 * grouping tests pass whole lists through entries(), which gives files their position as id, so
 * the ids in a result show how groupEpisodes reordered its input.
 */
#include "media/episodes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace nemra::media
{
namespace
{

// Zero in season or number means that none was read from the path. The special flag is separate
// from that: Sample.mkv has both zeros and still isn't special.
struct ParseCase
{
    std::string path;
    int season;
    int number;
    bool special;
};

TEST(ParseEpisode, ReadsSeasonAndEpisodeFromPaths)
{
    const ParseCase cases[] = {
        {"Show.S02E05.1080p.WEB-DL.mkv", 2, 5, false},
        {"Сериал/Сезон 1/Серия 03.avi", 1, 3, false},
        {"[Group] Title - 07 [1080p].mkv", 0, 7, false},
        {"Show 1x05.avi", 1, 5, false},
        {"01.mkv", 0, 1, false},
        {"NCOP1.mkv", 0, 0, true},
        {"Extras/Making of.mkv", 0, 0, true},
        {"Trailer.mp4", 0, 0, true},
        {"Sample.mkv", 0, 0, false},
        // A year is not an episode, nor are the picture and sound tags.
        {"Show 2019 - 05.mkv", 0, 5, false},
        {"Show.2019.1080p.x264.10bit.5.1.E04.mkv", 0, 4, false},
        {"Show 720p h.264 6ch 12.mkv", 0, 12, false},
        {"Show 1920x1080 [08].mkv", 0, 8, false},
        // The file name's season wins over the folder's.
        {"Season 1/Show.S03E02.mkv", 3, 2, false},
        {"Show S2/Episode 11.mkv", 2, 11, false},
        {"2 сезон/05 серия.avi", 2, 5, false},
        {"Show/Ep.12v2.mkv", 0, 12, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        Episode ep = parseEpisode({.id = 3, .path = c.path, .size = 42});
        EXPECT_EQ(ep.season, c.season);
        EXPECT_EQ(ep.number, c.number);
        EXPECT_EQ(ep.special, c.special);
        EXPECT_EQ(ep.file.id, 3);
        EXPECT_EQ(ep.file.size, 42);
        // The name must be what cleanName gives for the full path, so the two can't drift apart.
        EXPECT_EQ(ep.name, cleanName(c.path));
    }
}

TEST(CleanName, StripsFoldersExtensionTagsAndSeparators)
{
    // When stripping tags would leave nothing, the base name is kept whole, as with [Group].mkv.
    // Empty and all-slash paths give "." and "/" instead of an empty name.
    const std::pair<std::string, std::string> cases[] = {
        {"Folder/[Group] My_Show.Ep.01 (BD).mkv", "My Show Ep 01"},
        {"Folder/[Group].mkv", "[Group].mkv"},
        {"Show/", "Show"},
        {"", "."},
        {"///", "/"},
        {"Фильм  (2019)   [1080p].avi", "Фильм"},
        {"noext", "noext"},
    };
    for (const auto& [path, want] : cases)
        EXPECT_EQ(cleanName(path), want) << path;
}

// The id is the list size before the push, so files get 0, 1, 2 in the order given.
std::vector<engine::FileEntry> entries(std::vector<std::string> paths)
{
    std::vector<engine::FileEntry> out;
    for (auto& p : paths)
        out.push_back({.id = static_cast<int>(out.size()), .path = std::move(p), .size = 1});
    return out;
}

TEST(GroupEpisodes, TwelveEpisodesAndATrailer)
{
    std::vector<std::string> paths{"Show/Trailer.mkv"};
    // Out of order on purpose: the group comes back in episode order.
    for (int i = 12; i >= 1; --i)
        paths.push_back(fmt::format("Show/Show.S01E{:02}.mkv", i));
    auto g = groupEpisodes(entries(paths));
    ASSERT_TRUE(g.numbered);
    ASSERT_EQ(g.groups.size(), 1u);
    EXPECT_EQ(g.groups[0].season, 1);
    ASSERT_EQ(g.groups[0].episodes.size(), 12u);
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_EQ(g.groups[0].episodes[i].number, i + 1);
        // The trailer took id 0 and the loop counted down, so episode 12 has id 1 and episode 1
        // has id 12: index i holds id 12 - i.
        EXPECT_EQ(g.groups[0].episodes[i].file.id, 12 - i);
    }
    ASSERT_EQ(g.extras.size(), 1u);
    EXPECT_EQ(g.extras[0].file.id, 0);
    EXPECT_TRUE(g.extras[0].special);
}

TEST(GroupEpisodes, NumbersThatCannotBeTrustedMakeNoSeries)
{
    // Two files both read as episode 1 of the same season.
    EXPECT_FALSE(groupEpisodes(entries({"A/Show E01.mkv", "B/Show E01.mkv", "Show E02.mkv"})).numbered);
    // Three numbered among seven: fewer than half.
    auto seven = groupEpisodes(entries({"01.mkv", "02.mkv", "03.mkv", "Alpha.mkv", "Beta.mkv", "Gamma.mkv", "Delta.mkv"}));
    EXPECT_FALSE(seven.numbered);
    // A rejected list leaves groups and extras empty, even for the three files that did have
    // numbers.
    EXPECT_TRUE(seven.groups.empty());
    EXPECT_TRUE(seven.extras.empty());
    // One numbered file is no series either.
    EXPECT_FALSE(groupEpisodes(entries({"01.mkv"})).numbered);
    // Half numbered is enough.
    EXPECT_TRUE(groupEpisodes(entries({"01.mkv", "02.mkv", "Alpha.mkv", "Beta.mkv"})).numbered);
}

TEST(GroupEpisodes, SeasonsAscendingExtrasByName)
{
    auto g = groupEpisodes(entries(
        {"S3/E01.mkv", "Season 1/E02.mkv", "Season 1/E01.mkv", "Season 2/E01.mkv", "Zeta OP.mkv", "Alpha ED.mkv", "E05.mkv"}));
    ASSERT_TRUE(g.numbered);
    ASSERT_EQ(g.groups.size(), 4u);
    std::vector<int> seasons;
    for (const auto& grp : g.groups)
        seasons.push_back(grp.season);
    // E05.mkv names no season, so it forms group 0, ahead of the named seasons.
    EXPECT_EQ(seasons, (std::vector<int>{0, 1, 2, 3}));
    ASSERT_EQ(g.groups[1].episodes.size(), 2u);
    // Season 1 was given as E02 (id 1), then E01 (id 2); id 2 in front shows the sort by number.
    EXPECT_EQ(g.groups[1].episodes[0].file.id, 2);
    ASSERT_EQ(g.extras.size(), 2u);
    EXPECT_EQ(g.extras[0].name, "Alpha ED");
    EXPECT_EQ(g.extras[1].name, "Zeta OP");
}

} // namespace
} // namespace nemra::media
