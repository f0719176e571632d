/*
 * Checks the search, title releases and options endpoints from request to JSON reply, in one
 * process. SavedSites stands in for both trackers with saved pages and counts the searches it
 * receives; the server is pointed at its addresses. Expected lists are computed from the same
 * pages with the tracker parsers, then compared with what the handler returns. The counters add up
 * over a test, so the order of requests within it matters: an unchanged count proves a cached
 * answer. The last test swaps the trackers for fixed releases and adds stored preferences and
 * progress.
 */
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "server/server.h"
#include "server/watch_endpoints.h"
#include "server_fixture.h"
#include "support/sandbox.h"
#include "support/saved_sites.h"
#include "trackers/cp1251.h"
#include "trackers/html.h"
#include "trackers/info.h"
#include "trackers/parse.h"
#include "trackers/scrape.h"

using namespace nemra;
using namespace nemra::server;
using json = nlohmann::ordered_json;

namespace
{

// Hands a request straight to the server's handler without opening a socket. The remote address
// and Host header are filled in by hand, as no connection supplies them.
Reply get(Server& s, const std::string& target)
{
    Request req = newRequest("GET", target);
    req.remoteAddr = "127.0.0.1";
    req.headers.push_back({"Host", "127.0.0.1:9200"});
    return s.handler()(req);
}

// Parsing throws on text that is not JSON, so plain-text error replies must be compared through
// r.body instead.
json body(const Reply& r)
{
    return json::parse(r.body);
}

// A release as "tracker|source value": what tells listings apart across both sites.
std::string key(const json& r)
{
    return r["tracker"].get<std::string>() + "|" + r["source"]["value"].get<std::string>();
}

// Must build the same text as the JSON overload above, because the tests compare keys from parsed
// pages with keys from replies.
std::string key(const trackers::Release& r)
{
    return r.tracker + "|" + r.source.value;
}

// The releases of the saved pages as the sites list them, with a free-text search's kind:
// NNM-Club's non-video categories left out.
std::vector<trackers::Release> pageReleases(const std::string& tracker)
{
    if (tracker == "RuTor")
        return trackers::parseRutor(*trackers::html::Document::parse(test::SavedSites::rutorPage()));
    // The page has to be decoded from Windows-1251 before the HTML parser sees it, or the Cyrillic
    // titles would not match those in the replies.
    auto nnm = trackers::parseNNM(*trackers::html::Document::parse(trackers::decodeWindows1251(test::SavedSites::nnmPage())));
    std::erase_if(nnm, [](const trackers::Release& r) { return !trackers::keepNNMCategory(r.category, ""); });
    return nnm;
}

// Music, a game and software on the saved pages, which a search drops as junk.
const std::set<std::string> kJunk = {
    "VA - Orbital Synth Matrix (2026) MP3",
    "VA - Matrix 11 Albums (2011-2023) MP3",
    "VA - Matrix+Downloaded 012 (2025) MP3",
    "VA - The Dance Matrix (2025) MP3",
    "OST - Don Davis - The Matrix [Original Motion Picture Score / 25th Anniversary Expanded Edition] (2024) MP3",
    "OST - Don Davis - The Matrix [Original Motion Picture Score / 25th Anniversary Expanded Edition] (2024) FLAC",
    "VA - Sounds From The Matrix 025 (2024) MP3",
    "VA - Matrix+Downloaded 011 (2023) MP3",
    "VA - matriXX - 20 Years of Alfa Matrix (Best of Electro, Synthpop, EBM, Darkwave) (2021) MP3",
    "Sonic Underworld - Space Matrix (2024) MP3",
    "VA - Tribal Matrix 2 (2009) MP3",
    "VA - Tribal Matrix (2006) MP3",
    "DJ Polkovnik - Matrix (2022) MP3",
    "OST - Матрица: Воскрешение / The Matrix Resurrections [24-bit Hi-Res] (2021) FLAC",
    "OST - Матрица: Воскрешение / The Matrix Resurrections [Score by Johnny Klimek & Tom Tykwer] (2021) MP3",
    "VA - Rock Matrix (2021) MP3",
    "Матрица: Путь Нео / The Matrix: Path of Neo  (2005) PC | RePack от Yaroslav98",
    "VA - Alfa Matrix Re:Covered [A Tribute To Depeche Mode]  Vol. 1-3 (2009 - 2019) MP3",
    "Urban Matrix - Das Auge der Welt [EP] (2021) MP3",
};

// Each test gets its own SavedSites and Server, so search counters start at zero and cached
// results do not carry over from another test.
class SavedSitesService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NEMRA_REQUIRE_FIXTURE(test::SavedSites::available(), test::SavedSites::dir());
        // The sites must exist before the options are filled in, as their base addresses are only
        // known from the object.
        sites_ = std::make_unique<test::SavedSites>();
        auto options = test::testServerOptions();
        options.trackers.rutorBase = sites_->rutorBase();
        options.trackers.nnmBase = sites_->nnmBase();
        auto s = Server::create(config::defaultConfig(), options);
        ASSERT_TRUE(s.has_value()) << s.error().message;
        server_ = std::move(*s);
    }

    // What a free-text search must give from one site: the page's releases without junk,
    // stable-sorted by seeders.
    static std::vector<std::string> expectedFrom(const std::string& tracker)
    {
        auto releases = pageReleases(tracker);
        std::erase_if(releases, [](const trackers::Release& r) { return kJunk.contains(r.title); });
        // The sort has to be stable: releases with equal seeders keep their page order. Seeders of
        // 5, 9, 5 become 9, the first 5, the second 5. An unstable sort could swap the two equal
        // rows and make the comparison fail at random.
        std::stable_sort(releases.begin(), releases.end(), [](const auto& a, const auto& b) { return a.seeders > b.seeders; });
        std::vector<std::string> keys;
        for (const auto& r : releases)
            keys.push_back(key(r));
        return keys;
    }

    // The releases of one site in reply order.
    static std::vector<std::string> fromSite(const json& releases, const std::string& tracker)
    {
        // Picking out one site keeps its rows in reply order, so the comparison does not depend on
        // how rows of the two sites with equal seeders are interleaved.
        std::vector<std::string> keys;
        for (const auto& r : releases)
        {
            if (r["tracker"] == tracker)
                keys.push_back(key(r));
        }
        return keys;
    }

    // True when no release has more seeders than the one before it. Equal neighbours pass, and so
    // do lists of zero or one release, because the loop starts at the second element.
    static bool bySeeders(const json& releases)
    {
        for (std::size_t i = 1; i < releases.size(); ++i)
        {
            if (releases[i - 1]["seeders"].get<int>() < releases[i]["seeders"].get<int>())
                return false;
        }
        return true;
    }

    std::unique_ptr<test::SavedSites> sites_;
    // Declared after sites_ so that it is destroyed first: the server goes away while the sites it
    // talks to still exist.
    std::unique_ptr<Server> server_;
};

TEST_F(SavedSitesService, SearchGivesEveryNonJunkReleaseOfBothSites)
{
    Reply r = get(*server_, "/api/search?q=matrix");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    json j = body(r);
    // The failed key is absent when both sites answered.
    EXPECT_FALSE(j.contains("failed"));
    const json& releases = j["releases"];

    auto rutor = expectedFrom("RuTor");
    auto nnm = expectedFrom("NNM-Club");
    // 100 rows less 19 junk on RuTor; NNM-Club's software categories are gone before the
    // junk filter, which then has nothing left to drop there.
    EXPECT_EQ(rutor.size(), 100u - kJunk.size());
    EXPECT_EQ(nnm.size(), 48u);
    // 81 from RuTor and 48 from NNM-Club make 129. Together with the two per-site comparisons
    // below, the total rules out rows from another source.
    EXPECT_EQ(releases.size(), rutor.size() + nnm.size());
    EXPECT_EQ(fromSite(releases, "RuTor"), rutor);
    EXPECT_EQ(fromSite(releases, "NNM-Club"), nnm);
    EXPECT_TRUE(bySeeders(releases));
    // Every RuTor section was asked; only the first had the page.
    EXPECT_EQ(sites_->rutorSearches(), 9u);
    EXPECT_EQ(sites_->nnmSearches(), 1u);
}

TEST_F(SavedSitesService, SearchNamesTheSiteThatAnswered503)
{
    sites_->failNNM();
    json j = body(get(*server_, "/api/search?q=matrix"));
    // One failing site does not fail the search: it is named in the reply, and the other site's
    // releases come through complete.
    EXPECT_EQ(j["failed"], json::array({"NNM-Club"}));
    EXPECT_EQ(fromSite(j["releases"], "RuTor"), expectedFrom("RuTor"));
    EXPECT_EQ(j["releases"].size(), expectedFrom("RuTor").size());

    // NNM-Club is still failing from the step above, so now neither site answers. The reply
    // remains a 200 with an empty array and both names.
    sites_->failRutor();
    Reply both = get(*server_, "/api/search?q=matrix");
    EXPECT_EQ(both.status, 200);
    json none = body(both);
    EXPECT_EQ(none["releases"], json::array());
    auto failed = none["failed"].get<std::vector<std::string>>();
    // Sorted before comparing, so this test does not depend on the order in which the failures are
    // reported.
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, (std::vector<std::string>{"NNM-Club", "RuTor"}));
}

TEST_F(SavedSitesService, SearchNeedsAQuery)
{
    // The third target decodes to two spaces and a tab, which counts as empty just like a missing
    // q.
    for (const std::string target : {"/api/search", "/api/search?q=", "/api/search?q=+%20%09", "/api/search?x=matrix"})
    {
        SCOPED_TRACE(target);
        Reply r = get(*server_, target);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "empty query\n");
    }
    // The counters show that an empty query is refused before either site is asked.
    EXPECT_EQ(sites_->rutorSearches() + sites_->nnmSearches(), 0u);
}

TEST_F(SavedSitesService, TitleReleasesAreSearchedEveryTime)
{
    Reply r = get(*server_, "/api/title/m603/releases");
    ASSERT_EQ(r.status, 200) << r.body;
    json j = body(r);
    EXPECT_FALSE(j.contains("failed"));
    // Includes the one release without seeders, which the options ranking drops; that is why
    // RankedReleasesOfTheMatrix expects 21.
    EXPECT_EQ(j["releases"].size(), 22u);
    EXPECT_TRUE(bySeeders(j["releases"]));
    for (const auto& rel : j["releases"])
    {
        SCOPED_TRACE(rel["title"].get<std::string>());
        EXPECT_TRUE(rel["title"].get<std::string>().starts_with("Матрица"));
        // The year is looked for anywhere in the title, so the trilogy packs marked 1999-2003
        // qualify.
        EXPECT_TRUE(rel["title"].get<std::string>().find("1999") != std::string::npos);
        EXPECT_TRUE(rel["info"].is_object());
    }
    // Two names, four film sections of RuTor and one NNM-Club search each.
    EXPECT_EQ(sites_->rutorSearches(), 8u);
    EXPECT_EQ(sites_->nnmSearches(), 2u);

    get(*server_, "/api/title/m603/releases");
    // The second request doubles the count from 2 to 4, so this endpoint does not reuse the
    // earlier result, unlike the options endpoint.
    EXPECT_EQ(sites_->nnmSearches(), 4u);

    Reply unknown = get(*server_, "/api/title/m0/releases");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, "no such title\n");
}

TEST_F(SavedSitesService, OptionsOfTheMatrix)
{
    Reply r = get(*server_, "/api/title/m603/options");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // The 1080p trilogy with every voice (23 seeders + 300 + 100) beats the better seeded
    // 1080p releases without a dub (26 + 300) and every 4K one.
    EXPECT_EQ(r.body,
              R"({"kind":"movie","voices":["Дубляж","Многоголосый","Двухголосый","Авторский","Любительский","Jaskier"],)"
              R"("qualities":["4K","1080p","720p"],"selected":{"voice":"","quality":"","season":0},)"
              R"("picked":{"voice":"Дубляж","quality":"1080p","season":0},"found":true})"
              "\n");
    // One NNM-Club search for each of the film's two names. The requests below must leave this
    // number alone.
    EXPECT_EQ(sites_->nnmSearches(), 2u);

    // Fresh from the cache: no new search. No 4K release has a multi-voice track, so the
    // quality gives way; a film has no seasons whatever the query says.
    json multi =
        body(get(*server_,
                 "/api/title/m603/"
                 "options?voice=%D0%9C%D0%BD%D0%BE%D0%B3%D0%BE%D0%B3%D0%BE%D0%BB%D0%BE%D1%81%D1%8B%D0%B9&quality=4K&season=2"));
    EXPECT_EQ(sites_->nnmSearches(), 2u);
    // The selected object echoes the wish and picked tells what was found: 4K stays in the first
    // and becomes 1080p in the second. The season=2 of the query is reported as 0 in both.
    EXPECT_EQ(multi["selected"], json::parse(R"({"voice":"Многоголосый","quality":"4K","season":0})"));
    EXPECT_EQ(multi["picked"], json::parse(R"({"voice":"Многоголосый","quality":"1080p","season":0})"));
    EXPECT_FALSE(multi.contains("seasons"));

    // Nobody offers the original voice: the pick is as without a voice, and says so.
    json original = body(get(*server_, "/api/title/m603/options?voice=%D0%9E%D1%80%D0%B8%D0%B3%D0%B8%D0%BD%D0%B0%D0%BB"));
    // The voice that could not be met is still echoed in selected, so a caller can see that the
    // pick differs from the wish.
    EXPECT_EQ(original["selected"]["voice"], "Оригинал");
    EXPECT_EQ(original["picked"], json::parse(R"({"voice":"Дубляж","quality":"1080p","season":0})"));

    Reply unknown = get(*server_, "/api/title/m0/options");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, "no such title\n");
}

TEST_F(SavedSitesService, RankedReleasesOfTheMatrix)
{
    // value_or folds a catalog error into the same empty result as an unknown id, and the
    // assertion below catches both.
    auto title = server_->catalog().get(Context::background(), "m603").value_or(std::nullopt);
    ASSERT_TRUE(title.has_value());
    auto titles = [](const release::Options& o)
    {
        std::vector<std::string> out;
        for (const auto& r : o.ranked)
            out.push_back(r.title);
        return out;
    };

    // Called directly rather than over the endpoint because the full ranked list is not part of
    // the JSON reply.
    auto any = server_->computeOptions(Context::background(), newRequest("GET", "/api/title/m603/options"), *title);
    // Every release with seeders, best first; the one without seeders is left out.
    ASSERT_EQ(any.ranked.size(), 21u);
    auto best = titles(any);
    // Relies on the size assertion above: resizing a shorter list would pad it with empty titles.
    best.resize(3);
    EXPECT_EQ(best,
              (std::vector<std::string>{
                  "Матрица: Трилогия / The Matrix: Trilogy (1999-2003) HD-DVDRip-HEVC 1080p от RIPS CLUB | D, P, P2, A, L2, L1",
                  "Матрица: Трилогия / The Matrix: Trilogy (1999-2003) BDRip 1080p от HDReactor | D | Remastered",
                  "Матрица: Трилогия / The Matrix: Trilogy (1999-2003) UHD BDRip-HEVC 1080p | HDR | D",
              }));
    // The chosen release is the head of the ranking.
    EXPECT_EQ(any.release()->title, best.front());

    auto multi = server_->computeOptions(
        Context::background(),
        newRequest("GET", "/api/title/m603/"
                          "options?voice=%D0%9C%D0%BD%D0%BE%D0%B3%D0%BE%D0%B3%D0%BE%D0%BB%D0%BE%D1%81%D1%8B%D0%B9&quality=4K"),
        *title);
    // A requested voice filters the list: all five titles carry the P mark. The requested 4K only
    // influences the order, since no release meets it: the 1080p release leads, followed by the
    // 720p ones and then those that name no resolution.
    EXPECT_EQ(titles(multi),
              (std::vector<std::string>{
                  "Матрица: Трилогия / The Matrix: Trilogy (1999-2003) HD-DVDRip-HEVC 1080p от RIPS CLUB | D, P, P2, A, L2, L1",
                  "Матрица / The Matrix (1999) HDTVRip 720p | D, P, P2, A | Open Matte",
                  "Матрица / The Matrix (1999) HybridRip 720p от SuperMin | D, P, A | Open Matte",
                  "Матрица / The Matrix (1999) HybridRip-AVC | D, P | Open Matte",
                  "Матрица / The Matrix (1999) WEBRip-AVC | Open Matte | P | Jaskier",
              }));
    // Both calls and the endpoint share one search.
    EXPECT_EQ(sites_->nnmSearches(), 2u);
}

TEST_F(SavedSitesService, FailedSiteIsRetriedNotRemembered)
{
    // Both sites must fail before the first request, so that there is no earlier good result to
    // serve from the cache.
    sites_->failNNM();
    sites_->failRutor();
    json none = body(get(*server_, "/api/title/m603/options"));
    EXPECT_FALSE(none["found"].get<bool>());
    EXPECT_EQ(none["failed"], json::array({"NNM-Club", "RuTor"}));
    // With no releases at all, voices and qualities read as null rather than as empty arrays.
    EXPECT_TRUE(none["voices"].is_null());
    EXPECT_TRUE(none["qualities"].is_null());
    // Nothing found because both sites failed: the next call searches again.
    get(*server_, "/api/title/m603/options");
    // Failed searches are counted too: two for the first request and two for the second. Had the
    // empty result been remembered, the count would have stayed at 2.
    EXPECT_EQ(sites_->nnmSearches(), 4u);
}

// --- stored preferences and progress ---------------------------------------------------------

trackers::Release seriesRelease(std::string title, int seeders, std::string source)
{
    // The info comes from the real title parser, so voice, quality and season are determined by
    // the title text alone. It reads r.title because the parameter has already been moved from.
    trackers::Release r;
    r.tracker = "RuTor";
    r.title = std::move(title);
    r.seeders = seeders;
    r.source = {"magnet", std::move(source)};
    r.info = trackers::parse(r.title);
    return r;
}

TEST(WatchOptions, StoredPreferencesAndProgress)
{
    // Only the catalog of this server is used. Search and viewer state come from the callbacks
    // below, so no tracker is contacted.
    auto s = Server::create(config::defaultConfig(), test::testServerOptions());
    ASSERT_TRUE(s.has_value()) << s.error().message;
    Server& server = **s;

    // One release for season 1, one for season 2 and a pack of seasons 1 to 3, each with a
    // different voice. The search callback refers to this vector, so it must outlive the
    // endpoints; declaring it earlier ensures that.
    const std::vector<trackers::Release> releases = {
        seriesRelease("Мистер Робот / Mr. Robot [S01] (2015) WEB-DL 1080p | LostFilm", 40, "m1"),
        seriesRelease("Мистер Робот / Mr. Robot [S02] (2016) WEB-DL 720p | Дубляж", 30, "m2"),
        seriesRelease("Мистер Робот / Mr. Robot [S01-S03] (2015-2017) WEB-DL 1080p | MVO", 10, "m3"),
    };
    std::vector<std::string> asked;
    release::ViewerState viewer{
        .prefs =
            [&](const Context&, std::string_view id)
        {
            // Recorded to show that preferences are looked up once in a request, under the title's
            // id.
            asked.emplace_back(id);
            return release::Prefs{"LostFilm", "720p", 3};
        },
        .progress = [](const Context&, std::string_view id) -> std::optional<release::Progress>
        { return release::Progress{.titleId = std::string(id), .hash = "ab", .file = 2, .season = 2, .episode = 5}; },
    };
    WatchEndpoints watch(
        server.catalog(),
        [&](const Context&, const catalog::Title&) {
            return trackers::SearchResult{releases, {"NNM-Club"}};
        },
        viewer);
    // A bare router holding only these routes, so the requests do not pass through the server's
    // own handler.
    Router router;
    watch.addRoutes(router);
    auto options = [&](const std::string& target)
    {
        Request req = newRequest("GET", target);
        Reply r = router.serve(req);
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.body);
    };

    // The stored season 3 is on offer (the pack), so it stands; the stored voice and quality
    // fit nothing there, and the pack is what remains.
    json stored = options("/api/title/t62560/options");
    EXPECT_EQ(asked, (std::vector<std::string>{"t62560"}));
    EXPECT_EQ(stored["kind"], "tv");
    // The union of all releases: season 3 is on offer only because of the pack.
    EXPECT_EQ(stored["seasons"], json::array({1, 2, 3}));
    EXPECT_EQ(stored["selected"], json::parse(R"({"voice":"LostFilm","quality":"720p","season":3})"));
    EXPECT_EQ(stored["picked"], json::parse(R"({"voice":"Многоголосый","quality":"1080p","season":3})"));
    // Voices are listed for the picked season. LostFilm and the dub exist only in seasons 1 and 2,
    // so they are missing here.
    EXPECT_EQ(stored["voices"], json::array({"Многоголосый"}));
    // A site that failed is reported even though releases were found.
    EXPECT_EQ(stored["failed"], json::array({"NNM-Club"}));
    EXPECT_EQ(stored["resume"], json::parse(R"({"title_id":"t62560","hash":"ab","file":2,"season":2,"episode":5,)"
                                            R"("position":0.0,"duration":0.0,"finished":false,"updated":0})"));

    // An empty voice in the query means any voice; a season nobody has gives way to the
    // season of the progress.
    json query = options("/api/title/t62560/options?voice=&season=9");
    // The query overrides stored preferences field by field. Quality is not in the query, so the
    // stored 720p stays. Season 9 is not on offer and becomes 2, where the dubbed 720p release
    // fits.
    EXPECT_EQ(query["selected"], json::parse(R"({"voice":"","quality":"720p","season":2})"));
    EXPECT_EQ(query["picked"], json::parse(R"({"voice":"Дубляж","quality":"720p","season":2})"));

    // The empty quality lifts the stored 720p, while the voice is not mentioned and remains
    // LostFilm. That leads to the season 1 release in 1080p.
    json season1 = options("/api/title/t62560/options?season=1&quality=");
    EXPECT_EQ(season1["picked"], json::parse(R"({"voice":"LostFilm","quality":"1080p","season":1})"));
}

} // namespace
