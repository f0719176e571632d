/*
 * Fixes how pick filters and ranks releases for a choice, how score adds up a release's points,
 * and how seasonsOf reads a season label. Camera copies, releases without seeders and releases
 * outside a chosen season are out for good, while quality and voice are wishes that pick gives up
 * when nothing matches. The ranking tests build on the points checked in ScoreParts.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "release/pick.h"

namespace nemra::release
{
namespace
{

trackers::Release rel(std::string name, std::string quality, int seeders, std::vector<std::string> voices,
                      std::string source = "WEB-DL", std::string season = "")
{
    trackers::Release r;
    r.tracker = "RuTor";
    r.title = name;
    r.seeders = seeders;
    r.source = {"magnet", "magnet:?xt=urn:btih:" + name};
    r.info.quality = std::move(quality);
    r.info.source = std::move(source);
    r.info.voice = std::move(voices);
    r.info.season = std::move(season);
    return r;
}

// Both ends are included; a first above last gives an empty list.
std::vector<int> seasonRange(int first, int last)
{
    std::vector<int> out;
    for (int s = first; s <= last; ++s)
        out.push_back(s);
    return out;
}

std::vector<std::string> names(const std::vector<trackers::Release>& ranked)
{
    std::vector<std::string> out;
    for (const auto& r : ranked)
        out.push_back(r.title);
    return out;
}

// A film's releases: A 1080p dubbed, B 4K with many seeders and no voices, C 720p multi-voice,
// D a well-seeded camera copy, E without seeders.
std::vector<trackers::Release> film()
{
    return {
        rel("A", "1080p", 50, {"Дубляж"}),     rel("B", "2160p", 500, {}),       rel("C", "720p", 10, {"Многоголосый"}),
        rel("D", "1080p", 1000, {}, "CAMRip"), rel("E", "1080p", 0, {"Дубляж"}),
    };
}

TEST(Pick, RanksByScoreAndLeavesOutWhatCannotPlay)
{
    // A: 300 for 1080p + 50 seeders + 100 for the voice = 450. B: 150 for 2160p + its 500 seeders
    // capped at 200 = 350. C: 200 + 10 + 100 = 310.
    auto releases = film();
    EXPECT_EQ(score(releases[0], 0), 450);
    EXPECT_EQ(score(releases[1], 0), 350);
    EXPECT_EQ(score(releases[2], 0), 310);
    EXPECT_EQ(names(pick(releases, {})), (std::vector<std::string>{"A", "B", "C"}));
}

TEST(Pick, PassesLetGoOfQualityThenVoice)
{
    struct Case
    {
        Choice choice;
        std::vector<std::string> ranked;
    };
    // Quality is given up first, then both together. For "Оригинал" in 720p the result is A, B and
    // C; had the quality been kept once the voice went, only C would remain.
    const Case cases[] = {
        // No 4K release is dubbed: the quality goes, the voice stays.
        {{"Дубляж", "4K", 0}, {"A"}},
        {{"", "4K", 0}, {"B"}},
        {{"Многоголосый", "720p", 0}, {"C"}},
        {{"", "SD", 0}, {"A", "B", "C"}},
        // Nobody has the voice: any release, ranked as usual.
        {{"Оригинал", "", 0}, {"A", "B", "C"}},
        {{"Оригинал", "720p", 0}, {"A", "B", "C"}},
        // The voice must be the whole label.
        {{"Дуб", "", 0}, {"A", "B", "C"}},
    };
    auto releases = film();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.choice.voice + " " + c.choice.quality);
        EXPECT_EQ(names(pick(releases, c.choice)), c.ranked);
    }
}

TEST(Pick, ScoreParts)
{
    struct Case
    {
        trackers::Release release;
        int season;
        int score;
    };
    // Seeders count one point each up to 200, and unknown or SD quality earns none. The last row
    // is 300 + 200 + 100 for the voice + 80 for a release of just the chosen season = 680.
    const Case cases[] = {
        {rel("x", "1080p", 500, {}), 0, 500},
        {rel("x", "720p", 0, {}), 0, 200},
        {rel("x", "2160p", 1, {}), 0, 151},
        {rel("x", "SD", 7, {}), 0, 7},
        {rel("x", "", 7, {}), 0, 7},
        // One voice bonus, however many voices qualify.
        {rel("x", "", 0, {"Многоголосый", "Дубляж"}), 0, 100},
        {rel("x", "", 0, {"Авторский", "LostFilm"}), 0, 0},
        {rel("x", "", 0, {}, "WEB-DL", "2"), 2, 80},
        {rel("x", "", 0, {}, "WEB-DL", "2"), 0, 0},
        {rel("x", "", 0, {}, "WEB-DL", "1-3"), 2, 0},
        {rel("x", "1080p", 300, {"Дубляж"}, "WEB-DL", "4"), 4, 680},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.release.info.quality + " " + std::to_string(c.release.seeders) + " " + c.release.info.season);
        EXPECT_EQ(score(c.release, c.season), c.score);
    }
}

TEST(Pick, ChosenSeasonPrefersTheSingleSeason)
{
    std::vector<trackers::Release> releases = {
        rel("pack", "1080p", 40, {"Многоголосый"}, "WEB-DL", "1-3"),
        rel("s2", "1080p", 40, {"Многоголосый"}, "WEB-DL", "2"),
        rel("s1", "1080p", 900, {"Многоголосый"}, "WEB-DL", "1"),
        rel("none", "1080p", 900, {"Многоголосый"}, "WEB-DL", ""),
    };
    // The two differ only in their season label, so the gap is exactly the single-season bonus.
    EXPECT_EQ(score(releases[1], 2) - score(releases[0], 2), 80);
    EXPECT_EQ(names(pick(releases, {"", "", 2})), (std::vector<std::string>{"s2", "pack"}));
    EXPECT_EQ(names(pick(releases, {"", "", 3})), (std::vector<std::string>{"pack"}));
    // Unlike voice and quality, the season is not given up: no release covers 4, so the result is
    // empty.
    EXPECT_TRUE(pick(releases, {"", "", 4}).empty());
    // Without a season every release may play, single seasons earning nothing extra.
    EXPECT_EQ(names(pick(releases, {})), (std::vector<std::string>{"s1", "none", "pack", "s2"}));
}

TEST(Pick, NothingEligible)
{
    // Giving up voice and quality does not bring these back, since being playable is no wish.
    std::vector<trackers::Release> releases = {
        rel("cam", "1080p", 100, {"Дубляж"}, "CAMRip"),
        rel("dead", "1080p", 0, {"Дубляж"}),
    };
    EXPECT_TRUE(pick(releases, {}).empty());
    EXPECT_TRUE(pick(releases, {"Дубляж", "1080p", 0}).empty());
    EXPECT_TRUE(pick({}, {}).empty());
}

TEST(SeasonsOf, NumbersAndRanges)
{
    struct Case
    {
        std::string season;
        std::vector<int> seasons;
    };
    // A range that runs backwards, spans more than 50 seasons or has no second number yields its
    // first number alone. A label that does not start with a digit yields nothing.
    const Case cases[] = {
        {"3", {3}},   {"1-3", {1, 2, 3}}, {"3-1", {3}}, {"1-60", {1}}, {"1-50", seasonRange(1, 50)},
        {"7-7", {7}}, {"3-x", {3}},       {"", {}},     {"x", {}},     {"-2", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.season);
        EXPECT_EQ(seasonsOf(rel("x", "", 1, {}, "", c.season)), c.seasons);
    }
}

} // namespace
} // namespace nemra::release
