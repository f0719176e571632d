// The file listing: the episode parser over 100,000 file paths of the kinds real releases hold,
// on one core; and GET /api/title/{id}/files for a 24-file season pack seeded on loopback,
// with the title's releases already cached, through the whole service.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "config/config.h"
#include "media/episodes.h"
#include "server/server.h"
#include "support/sandbox.h"
#include "support/saved_sites.h"
#include "support/test_http_server.h"
#include "swarm/swarm.h"

using namespace nemra;
using Clock = std::chrono::steady_clock;

namespace
{

// Processor time of the calling thread alone: time spent waiting for a core and work done by other
// threads do not count.
double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Shows, seasons, episodes and name shapes cycle at different lengths, so the list is the same on
// every run. For example, i = 11 gives "The_Office/Сезон 5/Серия 12.avi". The combination repeats
// after 840 entries, the least common multiple of 6, 7, 24 and 10; only the id goes on rising.
std::vector<engine::FileEntry> realLookingPaths(int count)
{
    const char* shows[] = {"Mr.Robot", "Breaking Bad", "Во все тяжкие", "Shingeki no Kyojin", "Тед Лассо", "The_Office"};
    std::vector<engine::FileEntry> out;
    out.reserve(count);
    for (int i = 0; out.size() < static_cast<std::size_t>(count); ++i)
    {
        const char* show = shows[i % std::size(shows)];
        int s = i % 7 + 1;
        int e = i % 24 + 1;
        std::string path;
        switch (i % 10)
        {
        case 0:
            path = fmt::format("{}.S{:02}.1080p.WEB-DL/{}.S{:02}E{:02}.1080p.WEB-DL.H.264.mkv", show, s, show, s, e);
            break;
        case 1:
            path = fmt::format("{}/Сезон {}/Серия {:02}.avi", show, s, e);
            break;
        case 2:
            path = fmt::format("[SubGroup] {} - {:02} [1080p][HEVC 10bit].mkv", show, e);
            break;
        case 3:
            // The year, resolution, codec and sound channels put other numbers next to the
            // episode: i = 23 gives "The_Office 3x24 (2019) 720p x264 5.1.avi".
            path = fmt::format("{} {}x{:02} (2019) 720p x264 5.1.avi", show, s, e);
            break;
        case 4:
            path = fmt::format("{}/{:02}.mkv", show, e);
            break;
        // This shape and the next hold extras and samples, so the parser also meets files that are
        // not regular episodes.
        case 5:
            path = fmt::format("[SubGroup] {}/Extras/NCOP{}.mkv", show, e % 3 + 1);
            break;
        case 6:
            path = fmt::format("{} (2021) BDRip 1080p/Sample/{}.sample.mkv", show, show);
            break;
        case 7:
            path = fmt::format("{}.Season.{}/{}.Ep.{:02}.WEBRip.6ch.mkv", show, s, show, e);
            break;
        case 8:
            path = fmt::format("{} [{:02}v2] [BD 1920x1080].mkv", show, e);
            break;
        default:
            path = fmt::format("{}/{} - {:02} серия.mp4", show, show, e);
            break;
        }
        out.push_back({.id = i, .path = std::move(path), .size = 1'000'000});
    }
    return out;
}

void parseBench()
{
    auto paths = realLookingPaths(100'000);
    // Done before the clocks start, so this one-time cost stays out of the rate.
    media::parseEpisode(paths.front()); // compiles the patterns
    long found = 0;
    double c = cpuSeconds();
    auto w = Clock::now();
    for (const auto& p : paths)
        found += media::parseEpisode(p).number;
    double wall = std::chrono::duration<double>(Clock::now() - w).count();
    double cpu = cpuSeconds() - c;
    // The rate divides by processor time, not wall time, so other programs competing for the core
    // do not lower it.
    std::printf("parseEpisode: %zu paths in %.3f s cpu (%.3f s wall): %.0f paths/s on one core (target >= 100000); "
                "checksum %ld\n",
                paths.size(), cpu, wall, static_cast<double>(paths.size()) / cpu, found);
}

// shipped: the engine's network settings as the program ships them (DHT and incoming uTP on), the script
// keeping every packet inside a namespace with only the loopback; otherwise DHT and uTP off.
void listingBench(bool shipped)
{
    const char* settings = shipped ? "shipped settings (DHT, incoming uTP on)" : "DHT and uTP off";
    if (!test::SavedSites::available())
    {
        std::printf("files endpoint: skipped, tracker fixture pages not found in %s\n", test::SavedSites::dir().c_str());
        return;
    }
    // The seeder, the tracker server and the sandbox are declared before the service, so they are
    // destroyed after it and outlast its use of them.
    test::Peer seeder;
    test::SwarmTorrent pack{.name = "Mr.Robot.S01.1080p", .pieceLength = 16 * 1024, .seed = 3};
    // Each file gets its own size, from 200,001 to 200,024 bytes, so no two episodes are equally
    // long.
    for (int e = 1; e <= 24; ++e)
        pack.files.push_back({fmt::format("Mr.Robot.S01E{:02}.1080p.WEB-DL.mkv", e), 200'000 + e});
    auto ti = seeder.add(pack);
    const std::string page = test::SavedSites::rutorPageWith(
        test::SavedSites::rutorRow("Мистер Робот / Mr. Robot [S01] (2015) WEB-DL 1080p | Дубляж", seeder.magnet(*ti), 50));
    const std::string empty = test::readFile(test::SavedSites::dir() / "rutor" / "rutor_search_empty_2026-04-30_lava.html");
    test::TestHttpServer rutor;
    // Only searches under /search/0/4/ get the page with the release; the others get the empty
    // one, so the same row does not come back from every search. The handler holds its own copies
    // of both pages.
    rutor.route("GET", "/search/0/*",
                [=](const test::HttpRequest& r) {
                    return test::HttpResponse::text(200, r.path().starts_with("/search/0/4/") ? page : empty,
                                                    "text/html; charset=utf-8");
                });

    test::Sandbox data;
    server::ServerOptions o;
    o.catalogPath = data / "catalog.db";
    o.statePath = data / "state.db";
    o.tuneEngine = [shipped](engine::Settings& s)
    {
        s.listenInterfaces = "127.0.0.1:0";
        s.multipleConnectionsPerIp = true;
        if (!shipped)
        {
            s.dht = false;
            s.utp = false;
        }
    };
    o.trackers.rutorBase = rutor.url();
    o.backgroundTasks = false;
    auto cfg = config::defaultConfig();
    // Only rutor has a local server here, so the other tracker is switched off.
    cfg.trackers.nnm = false;
    auto server = server::Server::create(cfg, o);
    if (!server)
    {
        std::printf("files endpoint: %s\n", server.error().message.c_str());
        return;
    }
    // Two things can go wrong: the lookup itself may fail, or it may succeed without finding the
    // title. Both are checked before the title is dereferenced twice below.
    auto title = (*server)->catalog().get(Context::background(), "t62560");
    if (!title || !*title)
    {
        std::printf("files endpoint: no title t62560 in the catalog\n");
        return;
    }
    (*server)->releasesFor(Context::background(), **title); // the releases are cached from here on
    // A service whose releases are cached has been running for a while; a BitTorrent session
    // younger than a second makes its first outgoing connection only once that second is over.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    // Calls the service's handler directly, without a socket, so the time leaves out the HTTP
    // connection. The remote address and Host header, which a real connection would supply, are
    // filled in by hand before the clock starts.
    auto get = [&](const std::string& target)
    {
        http::Request req = http::newRequest("GET", target);
        req.remoteAddr = "127.0.0.1";
        req.headers.push_back({"Host", "127.0.0.1:9200"});
        auto w = Clock::now();
        auto reply = (*server)->handler()(req);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - w).count();
        return std::pair{reply, ms};
    };
    // A new job each time (another season query); the first one also fetches the torrent's
    // metadata from the seeder, the later ones find the torrent open.
    auto [first, firstMs] = get("/api/title/t62560/files?season=1");
    // The body is parsed only for status 200; with another status the episode count is printed as
    // 0.
    int episodes = first.status == 200 ? static_cast<int>(nlohmann::json::parse(first.body)["episodes"].size()) : 0;
    std::printf("files endpoint, %s, 24-file pack, releases cached, torrent not yet open: %.1f ms (status %d, %d "
                "episodes; target < 500 ms)\n",
                settings, firstMs, first.status, episodes);
    std::vector<double> warm;
    // The dub named in the release row above, as percent-encoded UTF-8, since it goes into a query
    // string.
    const std::string dub = "%D0%94%D1%83%D0%B1%D0%BB%D1%8F%D0%B6";
    // The five queries differ from each other and from the first request, so none of them can be
    // answered by an earlier job. Seasons 2 and 3 are not in the pack and serve to ask for
    // something new.
    for (const std::string& query : {std::string("season=1&quality=1080p"), "season=1&voice=" + dub,
                                     "season=1&quality=1080p&voice=" + dub, std::string("season=2"), std::string("season=3")})
    {
        auto [reply, ms] = get("/api/title/t62560/files?" + query);
        if (reply.status != 200)
            std::printf("files endpoint, %s: status %d %s", query.c_str(), reply.status, reply.body.c_str());
        // The time is kept whatever the status was, so a status line printed above means the warm
        // figures include a failed request.
        warm.push_back(ms);
    }
    // Exactly the first request's target, so it finds that finished job; another query here would
    // start a new one.
    auto [cached, cachedMs] = get("/api/title/t62560/files?season=1");
    std::printf("files endpoint, new job on an open torrent: %.1f ms first, %.1f ms last of %zu; finished job reused: "
                "%.2f ms\n",
                warm.front(), warm.back(), warm.size(), cachedMs);
}

} // namespace

int main()
{
    parseBench();
    // Each call builds its own seeder, service and data directory, so the second run starts with
    // no cached releases and no open torrent from the first.
    listingBench(true);
    listingBench(false);
}
