#include "stream/fixture.h"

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

std::string replaceAll(std::string s, const std::string& from, const std::string& to)
{
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Every magnet link of a saved search page pointed at one torrent.
std::string withMagnets(const std::string& page, const std::string& magnet)
{
    std::string out;
    std::size_t from = 0;
    for (auto at = page.find("href=\"magnet:"); at != std::string::npos; at = page.find("href=\"magnet:", from))
    {
        out.append(page, from, at - from);
        out += "href=\"" + magnet;
        from = page.find('"', at + 6);
    }
    out.append(page, from);
    return out;
}

test::SwarmTorrent seasonPack()
{
    test::SwarmTorrent t{.name = "Mr.Robot.S01.720p.WEB-DL", .pieceLength = 16 * 1024, .seed = 7};
    // In the torrent's own order, which is not the play order.
    for (int e : {3, 1, 2, 10, 9, 8, 7, 6, 5, 4, 12, 11})
        t.files.push_back({fmt::format("Mr.Robot.S01E{:02}.720p.WEB-DL.mkv", e), 20'000 + e});
    t.files.push_back({"Extras/Trailer.mp4", 9'000});
    t.files.push_back({"Mr.Robot.S01.nfo", 500});
    return t;
}

test::SwarmTorrent film()
{
    return {.name = "The.Matrix.1999.1080p",
            .files = {{"Sample/sample.mkv", 30'000}, {"The.Matrix.1999.1080p.mkv", 300'000}, {"cover.jpg", 40'000}},
            .pieceLength = 16 * 1024,
            .seed = 8};
}

class FilesOnSwarm : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        seeder_ = new test::Peer();
        pack_ = new std::shared_ptr<const libtorrent::torrent_info>(seeder_->add(seasonPack()));
        film_ = new std::shared_ptr<const libtorrent::torrent_info>(seeder_->add(film()));
    }
    static void TearDownTestSuite()
    {
        delete pack_;
        delete film_;
        delete seeder_;
    }

    void SetUp() override
    {
        if (!test::SavedSites::available())
            GTEST_SKIP() << "tracker fixture pages not found in " << test::SavedSites::dir();
        const std::string packMagnet = seeder_->magnet(**pack_);
        const std::string deadMagnet = test::unknownMagnet(seeder_->port());
        // The best-ranked release of the series is one nobody seeds.
        const std::string series = test::SavedSites::rutorPageWith(
            test::SavedSites::rutorRow("Мистер Робот / Mr. Robot [S01] (2015) WEB-DL 1080p | Дубляж", deadMagnet, 150) +
            test::SavedSites::rutorRow("Мистер Робот / Mr. Robot [S01] (2015) WEB-DL 720p | Дубляж", packMagnet, 90) +
            test::SavedSites::rutorRow("Мистер Робот / Mr. Robot [S01] (2015) WEB-DL 720p | LostFilm", packMagnet, 80));
        const std::string films = withMagnets(test::SavedSites::rutorPage(), seeder_->magnet(**film_));
        const std::string empty = test::readFile(test::SavedSites::dir() / "rutor" / "rutor_search_empty_2026-04-30_lava.html");
        rutor_.route("GET", "/search/0/*",
                     [=](const test::HttpRequest& r)
                     {
                         const std::string path = r.path();
                         const std::string& body = path.starts_with("/search/0/1/")   ? films
                                                   : path.starts_with("/search/0/4/") ? series
                                                                                      : empty;
                         return test::HttpResponse::text(200, body, "text/html; charset=utf-8");
                     });

        static test::Sandbox data;
        ServerOptions o;
        o.catalogPath = data / "catalog.db";
        o.statePath = data / "state.db";
        o.tuneEngine = [](engine::Settings& s)
        {
            auto loop = test::loopbackSettings();
            s.listenInterfaces = loop.listenInterfaces;
            s.dht = loop.dht;
            s.utp = loop.utp;
            s.multipleConnectionsPerIp = loop.multipleConnectionsPerIp;
            s.metadataTimeout = loop.metadataTimeout;
        };
        o.trackers.rutorBase = rutor_.url();
        o.trackers.nnmBase = "http://127.0.0.1:9";
        o.backgroundTasks = false;
        o.openStagger = std::chrono::duration_cast<std::chrono::milliseconds>(kStagger);
        auto cfg = config::defaultConfig();
        cfg.trackers.nnm = false;
        auto s = Server::create(cfg, o);
        ASSERT_TRUE(s.has_value()) << s.error().message;
        server_ = std::move(*s);
    }

    Reply get(const std::string& target)
    {
        Request req = newRequest("GET", target);
        req.remoteAddr = "127.0.0.1";
        req.headers.push_back({"Host", "127.0.0.1:9200"});
        return server_->handler()(req);
    }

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
        return magnet.substr(magnet.find(btih) + btih.size(), 40);
    }

    static inline test::Peer* seeder_ = nullptr;
    static inline std::shared_ptr<const libtorrent::torrent_info>* pack_ = nullptr;
    static inline std::shared_ptr<const libtorrent::torrent_info>* film_ = nullptr;
    test::TestHttpServer rutor_;
    std::unique_ptr<Server> server_;
};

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
    EXPECT_GE(took, kStagger);
    EXPECT_FALSE(j.contains("movie"));

    ASSERT_EQ(j["episodes"].size(), 12u);
    const auto pack = seasonPack();
    for (int n = 1; n <= 12; ++n)
    {
        const json& ep = j["episodes"][n - 1];
        EXPECT_EQ(ep["episode"], n);
        EXPECT_EQ(ep["season"], 1);
        EXPECT_EQ(ep["label"], fmt::format("Серия {}", n));
        const auto& file = pack.files[ep["id"].get<int>()];
        EXPECT_EQ(file.path, fmt::format("Mr.Robot.S01E{:02}.720p.WEB-DL.mkv", n));
        EXPECT_EQ(ep["size"], file.size);
    }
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
    EXPECT_LT(std::chrono::steady_clock::now() - start, kStagger);
    EXPECT_EQ(again.body, r.body);
}

TEST_F(FilesOnSwarm, FilmListsItsMainFileUnderTheTitlesName)
{
    Reply r = get("/api/title/m603/files");
    ASSERT_EQ(r.status, 200) << r.body;
    json j = json::parse(r.body);
    EXPECT_EQ(j["hash"], hashOf(**film_));
    EXPECT_EQ(j["movie"], (json{{"id", 1}, {"label", title("m603").title}, {"size", 300'000}}));
    EXPECT_FALSE(j.contains("episodes"));
    EXPECT_FALSE(j.contains("extras"));
    EXPECT_EQ(j["choice"]["season"], 0);

    EXPECT_EQ(get("/api/title/m0/files").status, 404);
}

TEST_F(FilesOnSwarm, SameChoiceSharesOneJobAnotherVoiceStartsItsOwn)
{
    std::mutex relMu;
    release::FilesJobs jobs;
    JobTasks tasks;
    std::atomic<int> started{0};
    trackers::Client& sites = server_->trackers();
    engine::Engine& eng = server_->engine();
    Server* srv = server_.get();
    WatchEndpoints watch(
        server_->catalog(), [srv](const Context& ctx, const catalog::Title& t) { return srv->releasesFor(ctx, t); },
        release::ViewerState{.prefs = [](const Context&, std::string_view) { return release::Prefs{}; },
                             .progress = [](const Context&, std::string_view) -> std::optional<release::Progress>
                             {
                                 return std::nullopt;
                             }},
        FileListing{.relMu = &relMu,
                    .jobs = &jobs,
                    .openers = {.magnet = [&sites](const Context& ctx, const trackers::Release& rel)
                                { return sites.magnet(ctx, rel.source.kind, rel.source.value); },
                                .open = [&eng](const Context& ctx, const std::string& m) { return eng.open(ctx, m); },
                                .stagger = std::chrono::duration_cast<std::chrono::milliseconds>(kStagger)},
                    .start = [&](std::function<void()> task)
                    {
                        ++started;
                        tasks.start(std::move(task));
                    }});
    Router router;
    watch.addRoutes(router);
    auto get = [&](const std::string& target)
    {
        Request req = newRequest("GET", target);
        return router.serve(req);
    };

    std::vector<Reply> same(2);
    Reply lostFilm;
    {
        std::vector<std::jthread> clients;
        for (auto& reply : same)
            clients.emplace_back([&] { reply = get("/api/title/t62560/files?season=1&voice="); });
        clients.emplace_back([&] { lostFilm = get("/api/title/t62560/files?season=1&voice=LostFilm"); });
    }
    EXPECT_EQ(started, 2);
    ASSERT_EQ(same[0].status, 200) << same[0].body;
    EXPECT_EQ(same[0].body, same[1].body);
    ASSERT_EQ(lostFilm.status, 200) << lostFilm.body;
    json j = json::parse(lostFilm.body);
    EXPECT_EQ(j["choice"]["voice"], "LostFilm");
    EXPECT_EQ(j["hash"], hashOf(**pack_));
    tasks.waitAll();
}

} // namespace
