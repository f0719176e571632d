/*
 * Checks computeOptions, which turns a list of releases, a choice and the last progress into what
 * a viewer is offered, and choiceFrom, which lays query parameters over stored preferences. In the
 * result, the voices and qualities on offer are gathered separately from the ranked releases,
 * selected holds the wish and picked describes the first ranked release. The JSON form is compared
 * as text, so key order and left-out keys are part of what is fixed here.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "release/options.h"

namespace nemra::release
{
namespace
{

trackers::Release rel(std::string name, std::string quality, int seeders, std::vector<std::string> voices,
                      std::string source = "WEB-DL", std::string season = "")
{
    trackers::Release r;
    r.tracker = "NNM-Club";
    r.title = name;
    r.seeders = seeders;
    r.source = {"nnm_topic", name};
    r.info.quality = std::move(quality);
    r.info.source = std::move(source);
    r.info.voice = std::move(voices);
    r.info.season = std::move(season);
    return r;
}

// D is a camera copy and E has no seeders, so neither is ranked, whatever the choice. A, B and C
// then rank by scores of 450, 350 and 310.
std::vector<trackers::Release> film()
{
    return {
        rel("A", "1080p", 50, {"Дубляж"}),     rel("B", "2160p", 500, {}),       rel("C", "720p", 10, {"Многоголосый"}),
        rel("D", "1080p", 1000, {}, "CAMRip"), rel("E", "1080p", 0, {"Дубляж"}),
    };
}

std::vector<std::string> names(const Options& o)
{
    std::vector<std::string> out;
    for (const auto& r : o.ranked)
        out.push_back(r.title);
    return out;
}

Progress progressIn(int season)
{
    return Progress{.titleId = "t1", .hash = "ab", .file = 3, .season = season, .episode = 4, .position = 61.5};
}

TEST(ComputeOptions, FilmOfferAndPick)
{
    struct Case
    {
        Choice choice;
        std::vector<std::string> ranked;
        Choice picked;
    };
    // When voice and quality cannot both be met, the voice is kept: "Дубляж" with "4K" leads to A
    // in 1080p. The release's "2160p" is shown as "4K", and picked has an empty voice for B, which
    // lists none.
    const Case cases[] = {
        {{}, {"A", "B", "C"}, {"Дубляж", "1080p", 0}},
        {{"Дубляж", "4K", 0}, {"A"}, {"Дубляж", "1080p", 0}},
        // Nobody offers the voice: the pick shows what A really has.
        {{"Оригинал", "", 0}, {"A", "B", "C"}, {"Дубляж", "1080p", 0}},
        {{"", "4K", 0}, {"B"}, {"", "4K", 0}},
        {{"Многоголосый", "", 0}, {"C"}, {"Многоголосый", "720p", 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.choice.voice + " " + c.choice.quality);
        auto o = computeOptions("movie", film(), {}, c.choice, std::nullopt);
        EXPECT_EQ(o.kind, "movie");
        EXPECT_EQ(o.voices, (std::vector<std::string>{"Дубляж", "Многоголосый"}));
        EXPECT_EQ(o.qualities, (std::vector<std::string>{"4K", "1080p", "720p"}));
        EXPECT_TRUE(o.seasons.empty());
        // The wish is handed back as it was made, even where no release meets it; only picked
        // moves to what was found.
        EXPECT_EQ(o.selected, c.choice);
        EXPECT_TRUE(o.found);
        EXPECT_EQ(names(o), c.ranked);
        ASSERT_NE(o.release(), nullptr);
        EXPECT_EQ(o.release()->title, c.ranked.front());
        EXPECT_EQ(o.picked, c.picked);
    }
}

TEST(ComputeOptions, OfferComesFromEveryReleaseEvenThoseNeverPicked)
{
    auto releases = film();
    // As a camera copy F cannot be ranked, yet its quality and voice still join the offer.
    releases.push_back(rel("F", "SD", 30, {"Авторский"}, "CAMRip"));
    auto o = computeOptions("movie", releases, {}, {}, std::nullopt);
    EXPECT_EQ(o.qualities, (std::vector<std::string>{"4K", "1080p", "720p", "SD"}));
    EXPECT_EQ(o.voices, (std::vector<std::string>{"Дубляж", "Многоголосый", "Авторский"}));
    EXPECT_EQ(names(o), (std::vector<std::string>{"A", "B", "C"}));

    // F alone has this voice and quality, and it cannot play. Both wishes are therefore dropped,
    // and the plain ranking with A in front returns.
    auto onlyF = computeOptions("movie", releases, {}, {"Авторский", "SD", 0}, std::nullopt);
    EXPECT_EQ(names(onlyF), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(onlyF.picked, (Choice{"Дубляж", "1080p", 0}));
}

TEST(ComputeOptions, FilmHasNoSeasons)
{
    auto releases = film();
    // For a film the season is ignored in the release, the choice and the progress alike. A, B and
    // C carry no season, so filtering by season 2 would have dropped them.
    releases.push_back(rel("S", "720p", 5, {}, "WEB-DL", "2"));
    auto o = computeOptions("movie", releases, {}, {"", "", 2}, progressIn(2));
    EXPECT_TRUE(o.seasons.empty());
    EXPECT_EQ(o.selected.season, 0);
    EXPECT_EQ(o.picked.season, 0);
    EXPECT_EQ(names(o), (std::vector<std::string>{"A", "B", "C", "S"}));
    nlohmann::ordered_json j = o;
    // An empty season list leaves the key out altogether, while the selected season is still
    // written as 0.
    EXPECT_FALSE(j.contains("seasons"));
    EXPECT_EQ(j["selected"]["season"], 0);
}

TEST(ComputeOptions, SeriesSeasonFromChoiceProgressOrFirst)
{
    // The seasons on offer are the union of 1, 2 and 1-3. "bare" names no season, so despite its
    // 90 seeders neither it nor its voice appears once a season is settled.
    const std::vector<trackers::Release> releases = {
        rel("one", "1080p", 20, {"LostFilm"}, "WEB-DL", "1"),
        rel("two", "720p", 30, {"Многоголосый", "NewStudio"}, "WEB-DL", "2"),
        rel("pack", "1080p", 10, {"Дубляж"}, "WEB-DL", "1-3"),
        rel("bare", "SD", 90, {"Субтитры"}),
    };
    struct Case
    {
        std::string name;
        Choice choice;
        std::optional<Progress> progress;
        int season;
        std::vector<std::string> voices;
        std::vector<std::string> ranked;
    };
    // The season is the chosen one if on offer, else that of the progress if on offer, else the
    // first. In season 1, pack scores 300 + 10 + 100 for its voice = 410 and beats one with 300 +
    // 20 + 80 for a single season = 400.
    const Case cases[] = {
        {"progress in season 2", {}, progressIn(2), 2, {"Дубляж", "Многоголосый", "NewStudio"}, {"two", "pack"}},
        {"no season chosen, none played", {}, std::nullopt, 1, {"Дубляж", "LostFilm"}, {"pack", "one"}},
        {"a season no release has", {"", "", 7}, std::nullopt, 1, {"Дубляж", "LostFilm"}, {"pack", "one"}},
        {"progress in a season no release has", {"", "", 7}, progressIn(5), 1, {"Дубляж", "LostFilm"}, {"pack", "one"}},
        // A season on offer is the viewer's choice, whatever was played last.
        {"offered season beats progress", {"", "", 3}, progressIn(2), 3, {"Дубляж"}, {"pack"}},
        {"offered season", {"", "", 2}, std::nullopt, 2, {"Дубляж", "Многоголосый", "NewStudio"}, {"two", "pack"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto o = computeOptions("tv", releases, {}, c.choice, c.progress);
        EXPECT_EQ(o.seasons, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(o.selected.season, c.season);
        EXPECT_EQ(o.picked.season, c.season);
        EXPECT_EQ(o.voices, c.voices);
        EXPECT_EQ(names(o), c.ranked);
        // The progress comes back unchanged, even when its season is not the one selected.
        EXPECT_EQ(o.resume, c.progress);
    }
}

TEST(ComputeOptions, SeriesWithoutSeasonsKeepsTheChoice)
{
    // With no seasons on offer there is nothing to check the choice against, so 4 stands and the
    // progress in season 2 does not replace it.
    const std::vector<trackers::Release> releases = {rel("bare", "SD", 90, {"Субтитры"})};
    auto o = computeOptions("anime", releases, {}, {"", "", 4}, progressIn(2));
    EXPECT_TRUE(o.seasons.empty());
    EXPECT_EQ(o.selected.season, 4);
    // No release covers season 4, so nothing fits; the voices are those of season 4.
    EXPECT_FALSE(o.found);
    EXPECT_TRUE(o.voices.empty());

    // Season 0 means no season is asked for, so a release that names none fits again.
    auto any = computeOptions("anime", releases, {}, {}, std::nullopt);
    EXPECT_EQ(any.selected.season, 0);
    EXPECT_EQ(any.voices, (std::vector<std::string>{"Субтитры"}));
    EXPECT_EQ(names(any), (std::vector<std::string>{"bare"}));
}

TEST(ComputeOptions, JSON)
{
    // Without releases, voices and qualities are written as null, but seasons and resume are left
    // out.
    auto nothing = computeOptions("tv", {}, {"NNM-Club", "RuTor"}, {"Дубляж", "", 0}, std::nullopt);
    EXPECT_FALSE(nothing.found);
    EXPECT_EQ(nothing.release(), nullptr);
    EXPECT_EQ(nlohmann::ordered_json(nothing).dump(),
              R"({"kind":"tv","voices":null,"qualities":null,"selected":{"voice":"Дубляж","quality":"","season":0},)"
              R"("picked":{"voice":"","quality":"","season":0},"found":false,"failed":["NNM-Club","RuTor"]})");

    const std::vector<trackers::Release> releases = {rel("two", "2160p", 30, {"Многоголосый"}, "WEB-DL", "1-2")};
    // The season comes from the progress, as the choice is empty and 2 lies within "1-2". With no
    // failed site the "failed" key is missing.
    auto some = computeOptions("tv", releases, {}, {}, progressIn(2));
    EXPECT_EQ(nlohmann::ordered_json(some).dump(),
              R"({"kind":"tv","voices":["Многоголосый"],"qualities":["4K"],"seasons":[1,2],)"
              R"("selected":{"voice":"","quality":"","season":2},"picked":{"voice":"Многоголосый","quality":"4K","season":2},)"
              R"("found":true,"resume":{"title_id":"t1","hash":"ab","file":3,"season":2,"episode":4,"position":61.5,)"
              R"("duration":0.0,"finished":false,"updated":0}})");
}

TEST(ChoiceFrom, QueryOverridesStoredPreferences)
{
    using Query = std::vector<std::pair<std::string, std::string>>;
    const Prefs stored{"Дубляж", "1080p", 2};
    struct Case
    {
        Query query;
        Choice choice;
    };
    // The first of repeated keys wins and key names are case-sensitive. A season that is no
    // number, or is too large for an int, becomes 0 and does not fall back to the stored 2.
    const Case cases[] = {
        {{}, {"Дубляж", "1080p", 2}},
        // A key with an empty value still overrides: any voice.
        {{{"voice", ""}}, {"", "1080p", 2}},
        {{{"quality", "4K"}, {"quality", "720p"}}, {"Дубляж", "4K", 2}},
        {{{"season", "5"}}, {"Дубляж", "1080p", 5}},
        {{{"season", "+5"}}, {"Дубляж", "1080p", 5}},
        {{{"season", "two"}}, {"Дубляж", "1080p", 0}},
        {{{"season", ""}}, {"Дубляж", "1080p", 0}},
        {{{"season", "99999999999"}}, {"Дубляж", "1080p", 0}},
        {{{"Voice", "Оригинал"}, {"other", "1"}}, {"Дубляж", "1080p", 2}},
        {{{"voice", "Оригинал"}, {"quality", ""}, {"season", "1"}}, {"Оригинал", "", 1}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.query));
        EXPECT_EQ(choiceFrom(c.query, stored), c.choice);
    }
    EXPECT_EQ(choiceFrom(Query{{"season", "3"}}, Prefs{}), (Choice{"", "", 3}));
}

} // namespace
} // namespace nemra::release
