// Processes for bench/stream_bench.sh: a loopback seeder of generated content, the stream
// endpoints over real HTTP on an engine, and a bare engine reader for comparison.
//
//   stream_bench seed [clip]        prints "magnet <name> <link>" lines, then seeds until stdin closes;
//                                   a clip (a real media file) is seeded from its folder as well
//   stream_bench serve <cache MiB>  prints "url http://127.0.0.1:<port>", serves until stdin closes
//   stream_bench read <magnet>...   reads file 0 of each whole through one engine's Reader, prints MB/s
#include <utility> // before any Boost.Asio header (g++ 12)

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "engine/engine.h"
#include "engine/preload.h"
#include "http/router.h"
#include "http/transport.h"
#include "server/stream_endpoints.h"
#include "swarm/file_seeder.h"
#include "swarm/swarm.h"

using namespace nemra;
using Clock = std::chrono::steady_clock;

namespace
{

engine::Settings settings(std::int64_t cacheMB)
{
    engine::Settings s;
    s.cacheMB = cacheMB;
    s.uploadKiB = 0;
    s.listenInterfaces = "127.0.0.1:0";
    s.multipleConnectionsPerIp = true;
    // As shipped unless asked otherwise; stream_bench.sh keeps the traffic on the loopback.
    if (const char* v = std::getenv("NEMRA_BENCH_SETTINGS"); v != nullptr && std::string_view(v) == "loopback")
    {
        s.dht = false;
        s.utp = false;
    }
    return s;
}

void waitForStdin()
{
    std::string line;
    while (std::getline(std::cin, line))
    {
    }
}

int seed(const std::string& clip)
{
    test::Peer peer;
    // Magnets found on trackers carry announce URLs, and libtorrent connects at once on the first
    // answer; with only x.pe peers it would wait for its next one-second tick.
    test::LoopbackTracker tracker(peer.port());
    auto add = [&](const std::string& name, std::int64_t size, std::uint64_t seed)
    {
        test::SwarmTorrent t;
        t.name = name;
        t.files = {{"", size}};
        t.pieceLength = 1 << 20;
        t.seed = seed;
        t.period = 8 << 20; // hashing stays cheap for large files
        auto ti = peer.add(t);
        fmt::print("magnet {} {}&tr={}\n", name, peer.magnet(*ti), tracker.announceUrl());
    };
    add("big.mkv", 500'000'000, 1);
    add("big2.mkv", 500'000'000, 2);
    for (int i = 0; i < 8; ++i)
        add(fmt::format("part{}.mkv", i), 100'000'000, 10 + i);
    test::FileSeeder files;
    std::optional<test::LoopbackTracker> filesTracker;
    if (!clip.empty())
    {
        filesTracker.emplace(files.port());
        auto ti = files.add(clip);
        fmt::print("magnet clip {}&tr={}\n", files.magnet(*ti), filesTracker->announceUrl());
    }
    std::fflush(stdout);
    waitForStdin();
    return 0;
}

int serve(std::int64_t cacheMB)
{
    auto e = engine::Engine::create(settings(cacheMB));
    if (!e)
    {
        fmt::print(stderr, "engine: {}\n", e.error().message);
        return 1;
    }
    engine::Preloader preloader(**e);
    server::StreamEndpoints endpoints(**e, preloader,
                                      [](const Context&, std::string_view kind, std::string_view value) -> Result<std::string>
                                      {
                                          if (kind != "magnet")
                                              return fail("only magnet sources here");
                                          return std::string(value);
                                      });
    http::Router router;
    endpoints.addRoutes(router);
    auto l = http::Listener::bind("127.0.0.1:0");
    if (!l)
    {
        fmt::print(stderr, "listen: {}\n", l.error().message);
        return 1;
    }
    std::thread t([&] { (*l)->serve([&](http::Request& r) { return router.serve(r); }); });
    fmt::print("url http://127.0.0.1:{}\n", (*l)->port());
    std::fflush(stdout);
    waitForStdin();
    (*l)->close();
    t.join();
    return 0;
}

// Reads file 0 of one torrent whole; the engine is shared so that later torrents find the
// cache full, as the service does after its first stream.
int readOne(engine::Engine& e, const std::string& magnet)
{
    auto start = Clock::now();
    auto info = e.open(Context::background(), magnet);
    if (!info)
    {
        fmt::print(stderr, "open: {}\n", info.error().message);
        return 1;
    }
    auto r = e.stream(Context::background(), info->hash, 0);
    if (!r)
        return 1;
    std::vector<char> buf(256 * 1024);
    std::int64_t total = 0;
    auto readStart = Clock::now();
    Clock::time_point first{};
    while (true)
    {
        auto n = (*r)->read(Context::background(), buf);
        if (!n)
        {
            fmt::print(stderr, "read: {}\n", n.error().message);
            return 1;
        }
        if (*n == 0)
            break;
        if (total == 0)
            first = Clock::now();
        total += static_cast<std::int64_t>(*n);
    }
    double secs = std::chrono::duration<double>(Clock::now() - readStart).count();
    double openSecs = std::chrono::duration<double>(readStart - start).count();
    double firstSecs = std::chrono::duration<double>(first - readStart).count();
    fmt::print("reader {} bytes in {:.2f} s: {:.1f} MB/s (open {:.3f} s, first byte {:.3f} s after open)\n", total, secs,
               total / secs / 1e6, openSecs, firstSecs);
    std::fflush(stdout);
    return 0;
}

int read(const std::vector<std::string>& magnets)
{
    auto e = engine::Engine::create(settings(256));
    if (!e)
        return 1;
    for (const auto& m : magnets)
        if (int rc = readOne(**e, m); rc != 0)
            return rc;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "seed")
        return seed(argc > 2 ? argv[2] : "");
    if (mode == "serve")
        return serve(argc > 2 ? std::stoll(argv[2]) : 256);
    if (mode == "read" && argc > 2)
        return read(std::vector<std::string>(argv + 2, argv + argc));
    fmt::print(stderr, "usage: stream_bench seed [clip] | serve [cache MiB] | read <magnet>...\n");
    return 2;
}
