/*
 * Runs the files listing of a title end to end: a request enters the server, the title is looked
 * up on a local RuTor server, the found magnets are opened on a loopback swarm, and the files of
 * the release that opened come back as JSON. FilesOnSwarm sends requests through the complete
 * server, while CountedJobs builds separate watch endpoints over the same catalog, trackers and
 * engine, so that a test can shorten the wait and count job starts. Timing is part of what is
 * checked: kStagger is the gap before the next-ranked release gets its turn, and a reply slower or
 * faster than it shows whether releases were opened.
 */
#include "stream/fixture.h"
#include "stream/release_sites.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "server/server.h"
#include "server/watch_endpoints.h"
#include "support/sandbox.h"
#include "support/saved_sites.h"
#include "support/test_http_server.h"
#include "swarm/swarm.h"

using namespace nemra;
using namespace nemra::server;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

namespace
{

// Each next-ranked release starts this much later; the service's own 4 s would only slow the
// test down.
constexpr auto kStagger = 1s;

class FilesOnSwarm : public test::SeededReleases
{
protected:
    void SetUp() override
    {
        // Comes first because the tracker pages are built from the saved sites.
        NEMRA_REQUIRE_FIXTURE(test::SavedSites::available(), test::SavedSites::dir());
        serveReleases(rutor_);
        // Being static, the directory is made at the first SetUp and kept for the tests that
        // follow, so their servers use the same catalog.db and state.db paths.
        static test::Sandbox data;
        ServerOptions o = test::swarmServerOptions(data.path(), rutor_.url(),
                                                   std::chrono::duration_cast<std::chrono::milliseconds>(kStagger));
        auto cfg = config::defaultConfig();
        // With this tracker off, the 502 text expected further down names RuTor alone.
        cfg.trackers.nnm = false;
        auto s = Server::create(cfg, o);
        ASSERT_TRUE(s.has_value()) << s.error().message;
        server_ = std::move(*s);
    }

    // Calls the handler directly without a socket, so the remote address and the Host header,
    // which a connection would supply, are filled in by hand.
    Reply get(const std::string& target)
    {
        Request req = newRequest("GET", target);
        req.remoteAddr = "127.0.0.1";
        req.headers.push_back({"Host", "127.0.0.1:9200"});
        return server_->handler()(req);
    }

    // The lookup has two layers, a result and the title inside it, and both must be there. A miss
    // is recorded as a non-fatal failure and gives an empty Title, so the caller carries on
    // without dereferencing nothing.
    catalog::Title title(const std::string& id)
    {
        auto t = server_->catalog().get(Context::background(), id);
        EXPECT_TRUE(t && *t) << id;
        return t && *t ? **t : catalog::Title{};
    }

    // The info-hash as the magnet link names it.
    static std::string hashOf(const libtorrent::torrent_info& ti)
    {
        const std::string magnet = seeder_->magnet(ti);
        const std::string btih = "urn:btih:";
        // Takes the 40 hex digits after the marker. In a link that begins magnet:?xt=urn:btih: the
        // marker is found at 11 and is 9 long, so the hash starts at 20. The link must contain the
        // marker.
        return magnet.substr(magnet.find(btih) + btih.size(), 40);
    }

    // Declared before server_ and so destroyed after it: the server never outlives the tracker it
    // was pointed at.
    test::TestHttpServer rutor_;
    std::unique_ptr<Server> server_;
};

// The 1080p row carries the dead magnet, so the listing has to come from the 720p pack after one
// stagger.
TEST_F(FilesOnSwarm, SeasonPackListsItsEpisodesWhenTheBestReleaseNeverOpens)
{
    auto start = std::chrono::steady_clock::now();
    Reply r = get("/api/title/t62560/files?season=1");
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.status, 200) << r.body;
    json j = json::parse(r.body);

    EXPECT_EQ(j["hash"], hashOf(**pack_));
    // The 1080p release was ranked first but never opened; the 720p one opened from its turn on.
    EXPECT_EQ(j["choice"], json::parse(R"({"voice":"Дубляж","quality":"720p","season":1})"));
    // A faster reply would mean that the second release did not wait for its turn.
    EXPECT_GE(took, kStagger);
    EXPECT_FALSE(j.contains("movie"));

    ASSERT_EQ(j["episodes"].size(), 12u);
    const auto pack = test::seasonPack();
    // The pack stores its episodes out of order, and the listing must sort them. Episode 3 is file
    // 0 with size 20003, while episode 1 is file 1 with size 20001.
    for (int n = 1; n <= 12; ++n)
    {
        const json& ep = j["episodes"][n - 1];
        EXPECT_EQ(ep["episode"], n);
        EXPECT_EQ(ep["season"], 1);
        EXPECT_EQ(ep["label"], fmt::format("Серия {}", n));
        // The id is the file's index in the torrent, so path and size together prove that it
        // points at the right episode.
        const auto& file = pack.files[ep["id"].get<int>()];
        EXPECT_EQ(file.path, fmt::format("Mr.Robot.S01E{:02}.720p.WEB-DL.mkv", n));
        EXPECT_EQ(ep["size"], file.size);
    }
    // Files 0 to 11 are the episodes, which makes the trailer 12. The .nfo at 13 is not listed,
    // and the label drops both folder and extension.
    EXPECT_EQ(j["extras"], json::parse(R"([{"id":12,"label":"Trailer","size":9000}])"));

    // The release that lost left no torrent behind.
    EXPECT_TRUE(test::waitFor([&] { return server_->engine().clientTorrents() == 1; }, 5s))
        << server_->engine().clientTorrents();
    auto rows = server_->engine().status();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].hash, hashOf(**pack_));

    // A finished listing is served again without opening anything.
    start = std::chrono::steady_clock::now();
    Reply again = get("/api/title/t62560/files?season=1");
    // Opening again would meet the dead release first and take at least one stagger.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kStagger);
    EXPECT_EQ(again.body, r.body);
}

TEST_F(FilesOnSwarm, FilmListsItsMainFileUnderTheTitlesName)
{
    Reply r = get("/api/title/m603/files");
    ASSERT_EQ(r.status, 200) << r.body;
    json j = json::parse(r.body);
    EXPECT_EQ(j["hash"], hashOf(**film_));
    // File 1 is the 300,000-byte film between the sample and the cover, neither of which is
    // listed. The label is the catalog's title, not the file name.
    EXPECT_EQ(j["movie"], (json{{"id", 1}, {"label", title("m603").title}, {"size", 300'000}}));
    EXPECT_FALSE(j.contains("episodes"));
    EXPECT_FALSE(j.contains("extras"));
    EXPECT_EQ(j["choice"]["season"], 0);

    // This 404 is distinct from the 502 that a failed tracker search gives.
    EXPECT_EQ(get("/api/title/m0/files").status, 404);
}

TEST_F(FilesOnSwarm, FailedJobAnswers502AndTheNextRequestRunsANewOne)
{
    // Replaces the route set in SetUp, so the search itself fails before there is a magnet to
    // open.
    rutor_.route("GET", "/search/0/*", [](const test::HttpRequest&) { return test::HttpResponse::text(503, "busy"); });
    Reply down = get("/api/title/m603/files");
    EXPECT_EQ(down.status, 502);
    EXPECT_EQ(down.body, "trackers unavailable: RuTor\n");

    const std::string films = test::withMagnets(test::SavedSites::rutorPage(), seeder_->magnet(**film_));
    // The handler stays in rutor_, which outlives this test body, so it holds its own copy of
    // films. Paths outside /search/0/1/ get an empty page with status 200, which is an answer and
    // not a failure.
    rutor_.route("GET", "/search/0/*",
                 [films](const test::HttpRequest& r) {
                     return test::HttpResponse::text(200, r.path().starts_with("/search/0/1/") ? films : "",
                                                     "text/html; charset=utf-8");
                 });
    Reply up = get("/api/title/m603/files");
    ASSERT_EQ(up.status, 200) << up.body;
    EXPECT_EQ(json::parse(up.body)["hash"], hashOf(**film_));
}

// The service's watch endpoints with a job map of their own whose job starts are counted.
struct CountedJobs
{
    // Holds references into server, which must outlive this object. Default preferences and no
    // progress keep a viewer's saved state out of the choice, and wait bounds how long a request
    // stays with its job.
    CountedJobs(Server& server, std::chrono::milliseconds wait)
        : watch(
              server.catalog(), [&server](const Context& ctx, const catalog::Title& t) { return server.releasesFor(ctx, t); },
              release::ViewerState{.prefs = [](const Context&, std::string_view) { return release::Prefs{}; },
                                   .progress = [](const Context&, std::string_view) -> std::optional<release::Progress>
                                   {
                                       return std::nullopt;
                                   }},
              FileListing{.relMu = &relMu,
                          .jobs = &jobs,
                          .openers = {.magnet = [&sites = server.trackers()](const Context& ctx, const trackers::Release& rel)
                                      { return sites.magnet(ctx, rel.source.kind, rel.source.value); },
                                      .open = [&eng = server.engine()](const Context& ctx, const std::string& m)
                                      { return eng.open(ctx, m); },
                                      .stagger = std::chrono::duration_cast<std::chrono::milliseconds>(kStagger)},
                          .start =
                              [this](std::function<void()> task)
                          {
                              // Counts jobs and not requests: a request that joins a running job
                              // does not come through here.
                              ++started;
                              tasks.start(std::move(task));
                          },
                          .wait = wait})
    {
        // Done in the body because router is declared after watch and does not exist yet while
        // watch is being built.
        watch.addRoutes(router);
    }
    // A job can outlast the request that started it, so the tasks are waited for while the members
    // they use still exist.
    ~CountedJobs() { tasks.waitAll(); }

    Reply get(const std::string& target)
    {
        Request req = newRequest("GET", target);
        return router.serve(req);
    }

    // The order matters: watch is given pointers to relMu and jobs and starts its work through
    // tasks, so these come before it and are destroyed after it.
    std::mutex relMu;
    release::FilesJobs jobs;
    JobTasks tasks;
    std::atomic<int> started{0};
    WatchEndpoints watch;
    Router router;
};

TEST_F(FilesOnSwarm, SameChoiceSharesOneJobAnotherVoiceStartsItsOwn)
{
    CountedJobs c(*server_, kFilesWait);
    std::vector<Reply> same(2);
    Reply lostFilm;
    {
        // The threads join at the end of this block, so the replies are complete before they are
        // read. same already has its final size, and each client writes to its own Reply.
        std::vector<std::jthread> clients;
        for (auto& reply : same)
            clients.emplace_back([&] { reply = c.get("/api/title/t62560/files?season=1&voice="); });
        clients.emplace_back([&] { lostFilm = c.get("/api/title/t62560/files?season=1&voice=LostFilm"); });
    }
    // Three requests make two jobs: the two with an empty voice share one, and LostFilm gets the
    // other.
    EXPECT_EQ(c.started, 2);
    ASSERT_EQ(same[0].status, 200) << same[0].body;
    EXPECT_EQ(same[0].body, same[1].body);
    ASSERT_EQ(lostFilm.status, 200) << lostFilm.body;
    json j = json::parse(lostFilm.body);
    EXPECT_EQ(j["choice"]["voice"], "LostFilm");
    EXPECT_EQ(j["hash"], hashOf(**pack_));
}

TEST_F(FilesOnSwarm, AListingThatTakesLongerThanTheWaitGoesOnForTheNextRequest)
{
    // The dead first release holds the job past the wait; the second opens from its turn on.
    CountedJobs c(*server_, 200ms);
    // The wait of 200 ms is shorter than the 1 s stagger, so this request gives up before the
    // second release gets its turn.
    Reply early = c.get("/api/title/t62560/files?season=1");
    EXPECT_EQ(early.status, 502);
    EXPECT_EQ(early.body, "the release did not open in time\n");

    Reply later;
    // Each poll is a request of its own. The last reply is kept outside the lambda so that a
    // failure can print it.
    ASSERT_TRUE(test::waitFor(
        [&]
        {
            later = c.get("/api/title/t62560/files?season=1");
            return later.status == 200;
        },
        20s))
        << later.body;
    EXPECT_EQ(json::parse(later.body)["hash"], hashOf(**pack_));
    // The count is still one after the polling, so the retries joined the first job.
    EXPECT_EQ(c.started, 1);
}

} // namespace
