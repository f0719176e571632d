/*
 * Runs searchTitle, searchText and the cached releasesFor against a fake set of sites, and then
 * searchTitle with a real client over saved pages. A search is a SiteSearch callback that takes a
 * query and a kind and returns releases plus the names of failed sites; searchTitle calls it for
 * each search name, then filters, merges and sorts the answers. The cache tests replace the clock,
 * so that hours pass without waiting. The fake's record of queries serves as the count of searches
 * made.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "release/cache.h"
#include "release/title_search.h"
#include "support/sandbox.h"
#include "support/saved_sites.h"
#include "trackers/client.h"
#include "trackers/info.h"
#include "trackers/parse.h"

namespace nemra::release
{
namespace
{

using namespace std::chrono_literals;

// The info is parsed from the title as it would be for a real listing, so the title text alone
// decides how the filters see it.
trackers::Release listing(std::string tracker, std::string title, int seeders, std::string source)
{
    trackers::Release r;
    r.tracker = std::move(tracker);
    r.title = std::move(title);
    r.seeders = seeders;
    r.source = {"magnet", std::move(source)};
    r.info = trackers::parse(r.title);
    return r;
}

// The year admits 2020 to 2022, and the id is the key under which the cache tests find the entry.
catalog::Title dune()
{
    catalog::Title t;
    t.id = "m438631";
    t.kind = "movie";
    t.title = "Дюна";
    t.original = "Dune";
    t.year = 2021;
    return t;
}

std::vector<std::string> titles(const trackers::SearchResult& r)
{
    std::vector<std::string> out;
    for (const auto& rel : r.releases)
        out.push_back(rel.tracker + ": " + rel.title);
    return out;
}

// Answers each query with its own list, records what it was asked, and counts searches.
struct FakeSites
{
    struct Asked
    {
        std::string query;
        std::string kind;
    };

    // A query without an entry gets an empty result with no failed site, which counts as a
    // successful search. Fill this before searching.
    std::map<std::string, trackers::SearchResult> answers;
    std::mutex mu;
    std::vector<Asked> asked;

    SiteSearch search()
    {
        // The callback keeps a pointer to this object, which must outlive it.
        return [this](const Context&, std::string_view query, std::string_view kind)
        {
            // The searches for the two names may run at the same time, so the record needs the
            // lock.
            std::lock_guard lock(mu);
            // The views are copied into strings, because the text they point to need not outlast
            // the call.
            asked.push_back({std::string(query), std::string(kind)});
            auto it = answers.find(std::string(query));
            return it == answers.end() ? trackers::SearchResult{} : it->second;
        };
    }
};

TEST(SearchTitle, BothNamesFilteredDeduplicatedAndSortedBySeeders)
{
    FakeSites sites;
    // Only m1 and 101 get through: 1984 lies outside the years allowed, and a colon with further
    // words makes m3 another title.
    sites.answers["Дюна"] = {
        {
            listing("RuTor", "Дюна / Dune (2021) WEB-DL 1080p | D", 40, "m1"),
            listing("RuTor", "Дюна (1984) BDRip", 90, "m2"),
            listing("RuTor", "Дюна: Пророчество (2024) WEB-DL", 80, "m3"),
            listing("NNM-Club", "Дюна / Dune (2021) BDRip [H.264/1080p]", 7, "101"),
        },
        {"NNM-Club"},
    };
    // m4 is dropped as music although it has the most seeders. m6 stays because 2020 is next to
    // 2021.
    sites.answers["Dune"] = {
        {
            // The same release seen again under the original name is taken once.
            listing("RuTor", "Дюна / Dune (2021) WEB-DL 1080p | D", 40, "m1"),
            listing("RuTor", "Dune OST (2021) MP3", 300, "m4"),
            listing("RuTor", "Dune (2021) 2160p", 7, "m5"),
            listing("RuTor", "Dune (2020) BDRip", 40, "m6"),
        },
        {"RuTor", "NNM-Club"},
    };

    auto found = searchTitle(Context::background(), dune(), sites.search());

    // Compared as a set, since the order in which the two names are asked is not fixed.
    std::set<std::pair<std::string, std::string>> asked;
    for (const auto& a : sites.asked)
        asked.emplace(a.query, a.kind);
    EXPECT_EQ(asked, (std::set<std::pair<std::string, std::string>>{{"Дюна", "movie"}, {"Dune", "movie"}}));
    EXPECT_EQ(sites.asked.size(), 2u);

    // NNM-Club failed under both names but is listed once, in an order that does not depend on
    // which search ended first.
    EXPECT_EQ(found.failed, (std::vector<std::string>{"NNM-Club", "RuTor"}));
    ASSERT_EQ(found.releases.size(), 4u) << ::testing::PrintToString(titles(found));
    // 40, 40, 7, 7: equal counts in the order they were taken, which depends on which name's
    // search ended first; the m1 release comes from either.
    EXPECT_EQ(found.releases[0].seeders, 40);
    EXPECT_EQ(found.releases[1].seeders, 40);
    std::set<std::string> top{found.releases[0].source.value, found.releases[1].source.value};
    EXPECT_EQ(top, (std::set<std::string>{"m1", "m6"}));
    std::set<std::string> bottom{found.releases[2].source.value, found.releases[3].source.value};
    EXPECT_EQ(bottom, (std::set<std::string>{"101", "m5"}));
}

TEST(SearchTitle, CyrillicOriginalIsNotSearched)
{
    FakeSites sites;
    catalog::Title t;
    t.id = "a20";
    t.kind = "anime";
    t.title = "Наруто";
    // Only an original name in Latin letters is searched as well, so this one leaves a single
    // query.
    t.original = "ナルト";
    sites.answers["Наруто"] = {{listing("RuTor", "Наруто / Naruto [TV] [1-220]", 3, "m1")}, {}};
    auto found = searchTitle(Context::background(), t, sites.search());
    ASSERT_EQ(sites.asked.size(), 1u);
    EXPECT_EQ(sites.asked[0].query, "Наруто");
    EXPECT_EQ(sites.asked[0].kind, "anime");
    EXPECT_EQ(found.releases.size(), 1u);
    EXPECT_TRUE(found.failed.empty());
}

TEST(SearchText, DropsOnlyJunkAndKeepsTheSitesOrder)
{
    FakeSites sites;
    // There is no title to compare with here, so m7 and the film of 1984 stay although searchTitle
    // would refuse them for Dune. The soundtrack and the RePack go as junk.
    sites.answers["Dune"] = {
        {
            listing("RuTor", "Dune OST (2021) MP3", 300, "m4"),
            listing("RuTor", "Песчаная Дюна / Dune Sands (1999)", 50, "m7"),
            listing("NNM-Club", "Dune: Spice Wars [RePack]", 20, "102"),
            listing("RuTor", "Дюна (1984) BDRip", 9, "m2"),
        },
        {"NNM-Club", "RuTor"},
    };
    auto found = searchText(Context::background(), "Dune", sites.search());
    EXPECT_EQ(titles(found),
              (std::vector<std::string>{"RuTor: Песчаная Дюна / Dune Sands (1999)", "RuTor: Дюна (1984) BDRip"}));
    EXPECT_EQ(found.failed, (std::vector<std::string>{"NNM-Club", "RuTor"}));
    ASSERT_EQ(sites.asked.size(), 1u);
    // A free text search belongs to no kind of title, so the sites are asked with an empty one.
    EXPECT_EQ(sites.asked[0].kind, "");

    // The first 13 characters are exactly the opening of the object and its list, which shows that
    // "releases" comes first.
    EXPECT_EQ(releasesResponse(found).dump().substr(0, 13), R"({"releases":[)");
    // With nothing found the list is written as [] and not as null, and "failed" is left out when
    // no site failed.
    EXPECT_EQ(releasesResponse({}).dump(), R"({"releases":[]})");
    EXPECT_TRUE(releasesResponse(found).contains("failed"));
}

// --- the release cache -----------------------------------------------------------------------

class ReleaseCache : public ::testing::Test
{
protected:
    // The offset counts from start_, not from the previous call. The clock stands still between
    // calls, so entries age only by the offsets the test passes.
    trackers::SearchResult callAt(std::chrono::seconds offset)
    {
        now_ = start_ + offset;
        return releasesFor(Context::background(), dune(), relMu_, relCache_, sites_.search(), [this] { return now_; });
    }
    // Each uncached call asks for "Дюна" and for "Dune", so two queries make one search.
    std::size_t searches() const { return sites_.asked.size() / 2; } // one per search name

    FakeSites sites_;
    // Passed to releasesFor along with the cache; both live in the fixture, so each test starts
    // with an empty cache.
    std::mutex relMu_;
    RelCache relCache_;
    TimePoint start_ = std::chrono::steady_clock::now();
    // Must stay below start_, because members are initialised in the order they are declared.
    TimePoint now_ = start_;
};

TEST_F(ReleaseCache, AFailedSiteIsRetriedAfter180Seconds)
{
    // One failed site is enough to shorten the entry's life from 1800 to 180 seconds, even though
    // the other site found a release.
    sites_.answers["Дюна"] = {{listing("NNM-Club", "Дюна / Dune (2021)", 7, "101")}, {"RuTor"}};
    EXPECT_EQ(callAt(0s).failed, (std::vector<std::string>{"RuTor"}));
    EXPECT_EQ(searches(), 1u);
    // The failed site is reported from the cache too, so a caller still learns that the list is
    // incomplete.
    auto cached = callAt(179s);
    EXPECT_EQ(searches(), 1u);
    EXPECT_EQ(cached.releases.size(), 1u);
    EXPECT_EQ(cached.failed, (std::vector<std::string>{"RuTor"}));

    // RuTor answers now; the search is due again.
    sites_.answers["Дюна"].failed.clear();
    auto again = callAt(181s);
    EXPECT_EQ(searches(), 2u);
    EXPECT_TRUE(again.failed.empty());
    // The new entry counts from its own store.
    callAt(181s + 1799s);
    // The entry was stored at 181 s without failures, so it lasts until 1981 s. The call at 1980 s
    // still finds it, and the one at 1981 s searches again.
    EXPECT_EQ(searches(), 2u);
    callAt(181s + 1800s);
    EXPECT_EQ(searches(), 3u);
}

TEST_F(ReleaseCache, AFullResultHoldsFor30Minutes)
{
    sites_.answers["Dune"] = {{listing("RuTor", "Dune (2021)", 7, "m5")}, {}};
    callAt(0s);
    // Past the 180 seconds of a partial result, but nothing failed here, so the entry holds on.
    callAt(181s);
    auto cached = callAt(1799s);
    EXPECT_EQ(searches(), 1u);
    ASSERT_EQ(cached.releases.size(), 1u);
    EXPECT_EQ(cached.releases[0].source.value, "m5");
    callAt(1800s);
    EXPECT_EQ(searches(), 2u);
}

TEST_F(ReleaseCache, EmptyBecauseOfFailuresIsNotKept)
{
    // No releases and a failed site: storing this would hide titles until the entry ran out, so
    // the next call, one second later, searches again.
    sites_.answers["Дюна"] = {{}, {"NNM-Club", "RuTor"}};
    callAt(0s);
    callAt(1s);
    EXPECT_EQ(searches(), 2u);
    EXPECT_TRUE(relCache_.empty());

    // Nothing found and nothing failed is an answer like any other.
    sites_.answers["Дюна"].failed.clear();
    // This is the third search, and its empty result is stored. The call at 1000 s comes 998
    // seconds later, within the 30 minutes, and adds none.
    callAt(2s);
    callAt(1000s);
    EXPECT_EQ(searches(), 3u);
    ASSERT_EQ(relCache_.count("m438631"), 1u);
    EXPECT_TRUE(relCache_.at("m438631").releases.empty());
}

TEST(Fresh, Boundaries)
{
    // The age at which an entry expires is itself too old: 180 seconds with a failed site, 1800
    // without.
    const TimePoint at = std::chrono::steady_clock::now();
    const RelEntry failed{{}, {"RuTor"}, at};
    const RelEntry full{{}, {}, at};
    EXPECT_TRUE(fresh(failed, at + 179s));
    EXPECT_FALSE(fresh(failed, at + 180s));
    EXPECT_TRUE(fresh(full, at + 1799s));
    EXPECT_FALSE(fresh(full, at + 1800s));
}

// --- the saved pages of both sites ------------------------------------------------------------

class SavedPages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NEMRA_REQUIRE_FIXTURE(test::SavedSites::available(), test::SavedSites::dir());
        sites_ = std::make_unique<test::SavedSites>();
        // The client takes its base addresses from the saved sites, which must therefore exist
        // first.
        client_ = std::make_unique<trackers::Client>(
            trackers::ClientOptions{.rutorBase = sites_->rutorBase(), .nnmBase = sites_->nnmBase()});
    }

    SiteSearch search()
    {
        return [this](const Context& ctx, std::string_view q, std::string_view kind)
        {
            return client_->search(ctx, trackers::Sites{}, q, kind);
        };
    }

    // Declared before the client so that it is destroyed after it; the client points at addresses
    // this object serves.
    std::unique_ptr<test::SavedSites> sites_;
    std::unique_ptr<trackers::Client> client_;
};

TEST_F(SavedPages, TheMatrixOf1999)
{
    catalog::Title matrix;
    matrix.id = "m603";
    matrix.kind = "movie";
    matrix.title = "Матрица";
    matrix.original = "The Matrix";
    matrix.year = 1999;
    auto found = searchTitle(Context::background(), matrix, search());

    // The film itself and the collections that start with it; not its sequels, the fan cut of
    // a fourth part, the game, the soundtrack, nor the films with "matrix" elsewhere in the
    // name. NNM-Club's "handmade" and anime categories are not film categories.
    const std::set<std::string> expected = {
        "RuTor: Матрица / The Matrix (1999) UHD WEB-DL 2160p | 4K | HDR | Dolby Vision Profile 8 | D",
        "RuTor: Матрица / The Matrix (1999) UHD BDRip 2160p | 4K | HDR | D, P2, A",
        "RuTor: Матрица: Трилогия / The Matrix: Trilogy (1999-2003) HD-DVDRip-HEVC 1080p от RIPS CLUB | D, P, P2, A, L2, L1",
        "RuTor: Матрица / The Matrix (1999) WEBRip-AVC | Open Matte | P | Jaskier",
        "RuTor: Матрица / The Matrix (1999) HDTVRip 720p | D, P, P2, A | Open Matte",
        "RuTor: Матрица / The Matrix (1999) UHD Blu-ray 2160p | 4K | HDR | Remastered | D",
        "RuTor: Матрица: Трилогия / The Matrix: Trilogy (1999-2003) BDRip 1080p от HDReactor | D | Remastered",
        "RuTor: Матрица: Трилогия / The Matrix: Trilogy (1999-2003) UHD BDRip-HEVC 1080p | HDR | D",
        "RuTor: Матрица: Трилогия / Matrix: Trilogy (1999-2003) UHD BDRemux 2160p | 4K | HDR10 | Dolby Vision | D",
        "RuTor: Матрица / The Matrix (1999) HybridRip-AVC | D, P | Open Matte",
        "RuTor: Матрица / The Matrix (1999) HybridRip 720p от SuperMin | D, P, A | Open Matte",
        "NNM-Club: Матрица / The Matrix (1999-2003) HD-DVDRip [H.265/1080p] [10-bit] [Трилогия]",
        "NNM-Club: Матрица / The Matrix (1999) BDRip [H.264/1080p] [VO]",
        "NNM-Club: Матрица: Трилогия / The Matrix Trilogy (1999-2003) UHD BDRip [AV1/2160p] [4K, HDR, DV Profile 10.1, 10-bit]",
        "NNM-Club: Матрица / The Matrix (1999) BDRip [H.265/2160p] [4K, HDR10, 10-bit]",
        "NNM-Club: Матрица / The Matrix (1999) BDRemux [H.264/1080p]",
        "NNM-Club: Матрица / The Matrix (1999 - 2021) BDRemux [VC-1/H.264/1080p] [Коллекция]",
        "NNM-Club: Матрица / The Matrix (1999-2003) HybridRip [H.264/1080p-LQ] [Open Matte] [handmade AI] [Трилогия]",
        "NNM-Club: Матрица / The Matrix (1999-2003) HybridRip [H.264/1080p-LQ] [Open Matte] [Трилогия]",
        "NNM-Club: Матрица / The Matrix (1999) UHD BDRip [H.265/2160p] [4K, HDR10, Dolby Vision, Profile 8, 10-bit]",
        "NNM-Club: Матрица / The Matrix (1999 - 2021) BDRip [H.264/720p] [Коллекция]",
        "NNM-Club: Матрица / The Matrix (1999 - 2003) WEB-DL [H.264/1080p] [Трилогия] [Open Matte]",
    };
    // Compared as a set, because releases with equal seeders may come in either order. A set would
    // also hide duplicates, hence the separate check of the size.
    auto got = titles(found);
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);
    // Both names found every release once: no duplicates.
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(found.failed.empty());
    // With a strict comparison, neighbours with equal seeders still count as sorted.
    EXPECT_TRUE(std::is_sorted(found.releases.begin(), found.releases.end(),
                               [](const auto& a, const auto& b) { return a.seeders > b.seeders; }));
    // Two names, each searching RuTor's four film sections and NNM-Club once.
    EXPECT_EQ(sites_->rutorSearches(), 8u);
    EXPECT_EQ(sites_->nnmSearches(), 2u);
}

TEST_F(SavedPages, FailingSiteIsNamed)
{
    // Has to come before the search, so that the queries for both names meet the failure.
    sites_->failNNM();
    catalog::Title matrix{.id = "m603", .kind = "movie", .title = "Матрица", .original = "The Matrix", .year = 1999};
    auto found = searchTitle(Context::background(), matrix, search());
    // Both names hit the failing site, yet it is named once.
    EXPECT_EQ(found.failed, (std::vector<std::string>{"NNM-Club"}));
    // The same 11 RuTor releases as in the full list above: one site's failure costs nothing of
    // what the other found.
    EXPECT_EQ(found.releases.size(), 11u);
    for (const auto& r : found.releases)
        EXPECT_EQ(r.tracker, "RuTor");
}

} // namespace
} // namespace nemra::release
