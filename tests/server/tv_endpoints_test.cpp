/*
 * Requests the TV app's pages the way the app does and follows the links inside them, so pages,
 * choice panels, the play route and the state store are tested as one chain. call() sends a GET as
 * another device on the local network, and document() adds the checks that hold for every JSON
 * page. Most tests run on the assembled service, where no title has a release. The ready-listing
 * test therefore builds its own TvEndpoints, with prepared sources, over the same catalog and
 * state.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "server/server.h"
#include "server/tv_endpoints.h"
#include "server_fixture.h"
#include "support/msx_check.h"
#include "support/sandbox.h"

using namespace nemra;
using namespace nemra::server;
using json = nlohmann::ordered_json;
using ::testing::IsEmpty;

namespace
{

// Sent as the Host header; the links in the documents are expected to start with it, not with an
// address of the service's own choosing.
const std::string kHost = "192.168.1.5:9200";
// Must stay below kHost: these strings are initialised in the order they are defined, and an
// earlier kBase would read an unset kHost.
const std::string kBase = "http://" + kHost;
// Forty hex digits, the form the play route accepts; its test drops one digit, or uses forty
// letters z, to get a refusal.
const std::string kHash = "0123456789abcdef0123456789abcdef01234567";
// What the app adds to every request it makes.
const std::string kAppKeys = "v=0.1.128&t=1612867695816";

// Joins with & when the target already has a query: /msx/browse/anime?sort=rating becomes
// ...?sort=rating&v=0.1.128&t=..., while a bare path gets ? first.
std::string withAppKeys(const std::string& target)
{
    return target + (target.find('?') == std::string::npos ? "?" : "&") + kAppKeys;
}

// The assembled service over the shared test catalog with a state database of its own; the
// tracker sites are unreachable, so no title has a release.
class TvEndpointsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto options = test::testServerOptions();
        options.statePath = box_ / "state.db";
        auto s = Server::create(config::defaultConfig(), options);
        ASSERT_TRUE(s) << s.error().what();
        server_ = std::move(*s);
        auto films = server_->catalog().browse(ctx_, {.kind = "movie", .limit = 1});
        auto series = server_->catalog().browse(ctx_, {.kind = "tv", .limit = 1});
        // The order matters: the results are tested for success before empty() looks into them,
        // and both lists must have a title before front() is called below.
        ASSERT_TRUE(films && series && !films->empty() && !series->empty());
        film_ = films->front();
        series_ = series->front();
    }

    // An empty Handler means the assembled service; a test with routes of its own passes another.
    // The request carries no X-Nemra header, so these pages have to work without it, even those
    // that store something.
    Reply call(const std::string& target, Handler h = {})
    {
        Request req = newRequest("GET", target);
        req.remoteAddr = "192.168.1.20";
        req.headers.push_back({"Host", kHost});
        return h ? h(req) : server_->handler()(req);
    }

    // Checks what all the app's documents share: status 200, JSON in UTF-8, an open cross-origin
    // header, and an object followed by a newline. The checks do not stop the test, but a body
    // that is not JSON makes parse throw, which fails it.
    json document(const std::string& target, Handler h = {})
    {
        Reply r = call(target, h);
        EXPECT_EQ(r.status, 200) << target << " " << r.body;
        EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json; charset=utf-8") << target;
        EXPECT_EQ(r.header("Access-Control-Allow-Origin").value_or(""), "*") << target;
        EXPECT_TRUE(r.body.ends_with("}\n")) << target;
        return json::parse(r.body);
    }

    Context ctx_ = Context::background();
    // Declared ahead of server_, so the directory outlives the service that has its state database
    // open there.
    test::Sandbox box_;
    std::unique_ptr<Server> server_;
    catalog::Title film_, series_;
};

} // namespace

// Every route through the service, with the app's own query keys, gives a document the app
// shows; every in-place replace names a flag that the page it replaces carries.
TEST_F(TvEndpointsTest, EveryRouteGivesADocumentTheAppShows)
{
    // hostFlag is the flag of the page that a panel's replace actions aim at. It stays empty for
    // documents that are pages themselves.
    struct Row
    {
        std::string target;
        test::MsxShape shape;
        std::string hostFlag;
    };
    // The odd cases belong here too: a search for two spaces and the title m0, which the catalog
    // lacks, must still give a document the app can show, not an HTTP error.
    const std::vector<Row> rows = {
        {"/msx/start.json", test::MsxShape::Start, ""},
        {"/msx/menu.json", test::MsxShape::Menu, ""},
        {"/msx/home.json", test::MsxShape::Content, ""},
        {"/msx/browse/movie", test::MsxShape::Content, ""},
        {"/msx/browse/anime?sort=rating", test::MsxShape::Content, ""},
        {"/msx/browse/cartoons", test::MsxShape::Content, ""},
        {"/msx/search?q=%D0%BC%D0%B0%D1%82%D1%80", test::MsxShape::Input, ""},
        {"/msx/search?q=%20%20", test::MsxShape::Input, ""},
        {"/msx/title/" + film_.id, test::MsxShape::Content, ""},
        {"/msx/title/" + series_.id, test::MsxShape::Content, ""},
        {"/msx/title/m0", test::MsxShape::Content, ""},
        {"/msx/choose/" + series_.id + "/season", test::MsxShape::Panel, "title"},
        {"/msx/choose/" + film_.id + "/other", test::MsxShape::Panel, "title"},
        {"/msx/choose/m0/voice", test::MsxShape::Panel, "title"},
    };
    for (const Row& r : rows)
    {
        json doc = document(withAppKeys(r.target));
        EXPECT_THAT(test::msxProblems(doc, r.shape, r.hostFlag), IsEmpty()) << r.target << "\n" << doc.dump(1);
        // Each replace action is followed: its URL is fetched and the document found there must
        // carry the flag the action names, or the app would have nothing to replace.
        for (const auto& [flag, url] : test::replaceTargets(doc))
        {
            ASSERT_TRUE(url.starts_with(kBase)) << url;
            // The handler takes a path, so the scheme and host are cut off once they are known to
            // be there.
            json target = document(withAppKeys(url.substr(kBase.size())));
            EXPECT_EQ(target.value("flag", ""), flag) << url;
        }
    }
    EXPECT_EQ(document("/msx/start.json")["parameter"], "menu:http://192.168.1.5:9200/msx/menu.json");
    EXPECT_EQ(document("/msx/title/m0")["headline"], "Не найдено");
    EXPECT_EQ(document("/msx/title/" + film_.id)["pages"][0]["items"][2]["title"],
              "Источники сейчас недоступны — попробуйте позже.");
}

TEST_F(TvEndpointsTest, HomeBeginsWithTheTitlesToContinue)
{
    // Taken before any progress exists, as the baseline for the page count compared at the end.
    json fresh = document("/msx/home.json");
    EXPECT_NE(fresh["pages"][0]["items"][0]["title"], "Продолжить просмотр");
    ASSERT_TRUE(server_->state().setProgress(
        ctx_, {.titleId = series_.id, .hash = kHash, .file = 2, .season = 1, .episode = 3, .position = 600, .duration = 2400}));
    // Written after the series and so the more recent row, yet it must not appear, because the
    // catalog has no m0.
    ASSERT_TRUE(server_->state().setProgress(ctx_, {.titleId = "m0", .hash = kHash, .position = 1, .duration = 2}));
    json home = document(withAppKeys("/msx/home.json"));
    EXPECT_THAT(test::msxProblems(home, test::MsxShape::Content), IsEmpty());
    const json& row = home["pages"][0]["items"];
    ASSERT_EQ(row.size(), 2u); // the heading and the one title the catalog has
    EXPECT_EQ(row[0]["title"], "Продолжить просмотр");
    // 600 of 2400 seconds watched.
    EXPECT_EQ(row[1]["progress"], 0.25);
    EXPECT_EQ(row[1]["titleFooter"], "Серия 3");
    EXPECT_EQ(row[1]["action"], "content:" + kBase + "/msx/title/" + series_.id);
    EXPECT_EQ(home["pages"].size(), fresh["pages"].size() + 1);
}

TEST_F(TvEndpointsTest, MenuLogoIsServed)
{
    json menu = document("/msx/menu.json");
    // The address is taken from the menu itself, so the test fails if the menu and the route that
    // serves the picture drift apart.
    std::string logo = menu["logo"];
    ASSERT_TRUE(logo.starts_with(kBase));
    Reply r = call(logo.substr(kBase.size()));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type").value_or(""), "image/png");
    // The first four bytes of the PNG signature. The hex escape ends by itself before the P, which
    // is not a hex digit.
    EXPECT_TRUE(r.bodyBytes().starts_with("\x89PNG"));
}

TEST_F(TvEndpointsTest, BrowseByRatingKeepsTheVoteFloor)
{
    json doc = document("/msx/browse/movie?sort=rating");
    int tiles = 0;
    for (const json& page : doc["pages"])
    {
        for (const json& item : page["items"])
        {
            std::string action = item.value("action", "");
            // Items that do not open a content page are skipped. For a tile, the id is whatever
            // follows the last slash of its action.
            if (!action.starts_with("content:"))
                continue;
            std::string id = action.substr(action.rfind('/') + 1);
            auto t = server_->catalog().get(ctx_, id);
            ASSERT_TRUE(t && *t) << id;
            EXPECT_GE((*t)->votes, 300) << id;
            ++tiles;
        }
    }
    // Without the exact count the vote check would also pass on a page with no tiles at all. 120
    // tiles on 20 pages make six to a page on average.
    EXPECT_EQ(tiles, 120);
    EXPECT_EQ(doc["pages"].size(), 20u);
}

TEST_F(TvEndpointsTest, TitleStoresTheChoiceFromItsQueryOnly)
{
    ASSERT_TRUE(server_->state().setPrefs(ctx_, series_.id, {.voice = "LostFilm", .quality = "720p", .season = 2}));
    // The app's own keys v and t are in this query and must not be taken for a choice: the stored
    // preferences stay as they were.
    document(withAppKeys("/msx/title/" + series_.id));
    EXPECT_EQ(server_->state().prefs(ctx_, series_.id), (state::Prefs{.voice = "LostFilm", .quality = "720p", .season = 2}));

    document(withAppKeys("/msx/title/" + series_.id + "?voice=%D0%94%D1%83%D0%B1%D0%BB%D1%8F%D0%B6"));
    // The query merges where the preferences POST replaces: just the voice was given, so 720p and
    // season 2 remain.
    EXPECT_EQ(server_->state().prefs(ctx_, series_.id), (state::Prefs{.voice = "Дубляж", .quality = "720p", .season = 2}));

    document("/msx/title/" + series_.id + "?season=abc&quality=SD");
    // A season that is no number is neither refused nor skipped: it is stored as 0 in place of the
    // 2, and the voice not named stays.
    EXPECT_EQ(server_->state().prefs(ctx_, series_.id), (state::Prefs{.voice = "Дубляж", .quality = "SD", .season = 0}));
}

// A plain GET that also writes: opening the link stores the file, season and episode at position
// 0, then sends the player on to the stream address.
TEST_F(TvEndpointsTest, PlayRecordsTheStartAndRedirectsToTheStream)
{
    const std::string id = film_.id;
    Reply r = call(withAppKeys("/msx/play/" + id + "?hash=" + kHash + "&file=3&season=1&episode=2"));
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.header("Location").value_or(""), kBase + "/stream/" + kHash + "/3");
    auto p = server_->state().progress(ctx_, id);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->hash, kHash);
    EXPECT_EQ(p->file, 3);
    EXPECT_EQ(p->season, 1);
    EXPECT_EQ(p->episode, 2);
    EXPECT_EQ(p->position, 0);

    // Reopening the same unfinished file keeps the resume point; another file starts over.
    p->position = 600;
    p->duration = 2400;
    ASSERT_TRUE(server_->state().setProgress(ctx_, *p));
    EXPECT_EQ(call("/msx/play/" + id + "?hash=" + kHash + "&file=3").status, 302);
    EXPECT_EQ(server_->state().progress(ctx_, id)->position, 600);
    EXPECT_EQ(call("/msx/play/" + id + "?hash=" + kHash + "&file=4").status, 302);
    EXPECT_EQ(server_->state().progress(ctx_, id)->position, 0);

    // In turn: a hash of 39 digits, a file that is no number, no hash, forty characters that are
    // not hex, and a title the catalog lacks. All get the same 404.
    for (const std::string& bad :
         {"/msx/play/" + id + "?hash=" + kHash.substr(1) + "&file=3", "/msx/play/" + id + "?hash=" + kHash + "&file=abc",
          "/msx/play/" + id + "?file=1", "/msx/play/" + id + "?hash=" + std::string(40, 'z') + "&file=1",
          "/msx/play/m0?hash=" + kHash + "&file=1"})
    {
        Reply rep = call(bad);
        EXPECT_EQ(rep.status, 404) << bad;
        EXPECT_EQ(rep.body, "404 page not found\n") << bad;
    }
    // The refusals wrote nothing: file 4 is from the last accepted play, and m0 has no row.
    EXPECT_EQ(server_->state().progress(ctx_, id)->file, 4);
    EXPECT_FALSE(server_->state().progress(ctx_, "m0"));
}

// With a release and a ready listing (the sources stand in for the trackers and the swarm),
// the title page's play and episode buttons lead through the play route to the stream, and
// the choice panel marks what the listing was made with.
TEST_F(TvEndpointsTest, ReadyListingPlaysThroughThePlayRoute)
{
    release::Options options;
    options.kind = "tv";
    options.voices = {"Дубляж", "LostFilm"};
    options.qualities = {"1080p"};
    options.seasons = {1};
    options.selected = {.voice = "", .quality = "", .season = 1};
    options.found = true;
    tv::FilesSoon ready{.ready = true, .error = std::nullopt, .files = {}};
    ready.files.hash = kHash;
    // The voice LostFilm is set here but left empty in options.selected, so the check mark seen
    // later can be traced to the listing and not to the viewer's selection.
    ready.files.choice = {.voice = "LostFilm", .quality = "1080p", .season = 1};
    for (int i = 1; i <= 14; ++i)
        ready.files.episodes.push_back({.id = i + 4, .season = 1, .episode = i, .label = "", .size = 1});
    // Collects the wait passed on each request for files. This, options and ready are captured by
    // reference, so they are declared before tvRoutes and outlive it.
    std::vector<std::chrono::milliseconds> waits;
    TvEndpoints tvRoutes(server_->catalog(), server_->state(),
                         {.options = [&](const Context&, const catalog::Title&) { return options; },
                          .files =
                              [&](const Context&, const catalog::Title&, std::chrono::milliseconds wait)
                          {
                              waits.push_back(wait);
                              return std::optional<tv::FilesSoon>(ready);
                          }});
    Router router;
    tvRoutes.addRoutes(router);
    Handler h = [&](Request& req)
    {
        return router.serve(req);
    };

    json page = document(withAppKeys("/msx/title/" + series_.id), h);
    EXPECT_THAT(test::msxProblems(page, test::MsxShape::Content), IsEmpty()) << page.dump(1);
    ASSERT_EQ(page["pages"].size(), 2u);
    std::vector<std::string> plays;
    for (const json& p : page["pages"])
        for (const json& i : p["items"])
            if (i.value("action", "").starts_with("video:"))
                plays.push_back(i["action"].get<std::string>().substr(std::string("video:").size()));
    ASSERT_EQ(plays.size(), 15u); // the play button and fourteen episodes
    for (const std::string& url : plays)
    {
        ASSERT_TRUE(url.starts_with(kBase + "/msx/play/")) << url;
        Reply r = call(url.substr(kBase.size()), h);
        EXPECT_EQ(r.status, 302) << url;
        EXPECT_TRUE(r.header("Location").value_or("").starts_with(kBase + "/stream/" + kHash + "/")) << url;
    }
    // Each play replaced the title's progress row, and the links were followed in page order, so
    // the fourteenth episode is what remains.
    EXPECT_EQ(server_->state().progress(ctx_, series_.id)->episode, 14);

    json panel = document("/msx/choose/" + series_.id + "/voice", h);
    EXPECT_THAT(test::msxProblems(panel, test::MsxShape::Panel, "title"), IsEmpty());
    // Index 1 is LostFilm, the second voice in options.voices and the one the listing was made
    // with.
    EXPECT_EQ(panel["items"][1]["stamp"], "{ico:check}");
    // Each entry closes the panel and replaces the title page, which carries the flag named.
    auto targets = test::replaceTargets(panel);
    ASSERT_EQ(targets.size(), 2u);
    for (const auto& [flag, url] : targets)
        EXPECT_EQ(document(url.substr(kBase.size()), h).value("flag", ""), flag) << url;
    // Opening a target stores its voice; the entries were followed in order, so the last one,
    // LostFilm, stands.
    EXPECT_EQ(server_->state().prefs(ctx_, series_.id).voice, "LostFilm");
    // One entry for the title page, one for the panel and one for each of the two pages opened
    // from it. The fifteen plays add none, so the play route does not ask for the files.
    EXPECT_THAT(waits, ::testing::ElementsAre(kTvTitleWait, kTvChooseWait, kTvTitleWait, kTvTitleWait));
}

// tvFiles turns the release side's answer into what the pages use. A wait that ran out also
// carries an error, but there it means "not yet", so the text is dropped; once ready is set, an
// error is a real failure and its text is kept.
TEST(TvFiles, ListingAnswerAsTheTvSeesIt)
{
    release::FilesSoon waitedOut{.files = {}, .ready = false, .err = Error("context canceled")};
    EXPECT_FALSE(tvFiles(waitedOut).ready);
    EXPECT_FALSE(tvFiles(waitedOut).error);

    release::FilesSoon failed{.files = {}, .ready = true, .err = Error("no video in the release")};
    EXPECT_TRUE(tvFiles(failed).ready);
    EXPECT_EQ(tvFiles(failed).error, "no video in the release");

    release::FilesSoon done{.files = {}, .ready = true, .err = std::nullopt};
    done.files.hash = kHash;
    done.files.movie = release::File{.id = 2, .season = 0, .episode = 0, .label = "Фильм", .size = 7};
    done.files.episodes = {{.id = 5, .season = 1, .episode = 3, .label = "Серия 3", .size = 9}};
    done.files.choice = {.voice = "Дубляж", .quality = "4K", .season = 1};
    tv::FilesSoon seen = tvFiles(done);
    // Ready and without an error, so the listing can be played; the checks that follow make sure
    // ids, episode numbers and the choice came through unchanged.
    EXPECT_TRUE(seen.usable());
    EXPECT_EQ(seen.files.hash, kHash);
    ASSERT_TRUE(seen.files.movie);
    EXPECT_EQ(seen.files.movie->id, 2);
    ASSERT_EQ(seen.files.episodes.size(), 1u);
    EXPECT_EQ(seen.files.episodes[0].episode, 3);
    EXPECT_EQ(seen.files.episodes[0].id, 5);
    EXPECT_EQ(seen.files.choice.quality, "4K");
}
