// Streaming engine figures against a generated seeder on loopback, run in a child process so
// the engine's memory is measured alone.
//
//   engine_bench firstbyte [runs]   Open of a 500 MB magnet to the first byte, default settings:
//                                   the engine's upload gate (limits on only while peers want our
//                                   data) versus the session-wide limiter from the start, and
//                                   upload off
//   engine_bench seek [runs]        first byte after a seek to 70 % of a fresh 500 MB torrent
//                                   (READAHEAD_MB overrides the readahead)
//   engine_bench throughput         sequential read of the 500 MB file through the Reader
//   engine_bench memory             1.5 GB file with a 256 MiB cache: peak RSS, then seeks back
//                                   into evicted data
//   engine_bench upload             what a third session gets from the engine at 100 KiB/s
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "engine/engine.h"
#include "swarm/swarm.h"

using namespace nemra;
using namespace nemra::engine;
using Clock = std::chrono::steady_clock;

namespace
{

constexpr std::int64_t MiB = 1 << 20;
constexpr std::int64_t period = 16 * MiB; // content repeats: hashing the torrent stays cheap

test::SwarmTorrent film(const std::string& name, std::int64_t size)
{
    return {name, {{"", size}}, static_cast<int>(MiB), 42, period};
}

// The seeder runs in a child process until the parent exits; gives its magnet links.
std::vector<std::string> startSeeder(const std::vector<test::SwarmTorrent>& torrents)
{
    int toParent[2];
    int toChild[2];
    if (pipe(toParent) != 0 || pipe(toChild) != 0)
        std::exit(2);
    const pid_t pid = fork();
    if (pid == 0)
    {
        close(toParent[0]);
        close(toChild[1]);
        test::Peer seeder;
        // Magnets found on trackers carry announce URLs; the first answer makes libtorrent
        // connect at once.
        test::LoopbackTracker tracker(seeder.port());
        std::string out;
        for (const auto& t : torrents)
            out += seeder.magnet(*seeder.add(t)) + "&tr=" + tracker.announceUrl() + "\n";
        (void)!write(toParent[1], out.data(), out.size());
        close(toParent[1]);
        char c;
        while (read(toChild[0], &c, 1) > 0)
        {
        }
        _exit(0);
    }
    close(toParent[1]);
    close(toChild[0]); // the child's read ends when we exit
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = read(toParent[0], buf, sizeof buf)) > 0)
        all.append(buf, static_cast<std::size_t>(n));
    std::vector<std::string> magnets;
    std::size_t start = 0;
    for (std::size_t nl; (nl = all.find('\n', start)) != std::string::npos; start = nl + 1)
        magnets.push_back(all.substr(start, nl - start));
    if (magnets.size() != torrents.size())
    {
        std::fprintf(stderr, "seeder did not start\n");
        std::exit(2);
    }
    return magnets;
}

// The service's defaults: cache 1024 MiB, readahead 256 MiB, upload 100 KiB/s, DHT and incoming
// uTP on (engine.sh keeps the traffic on a loopback-only network). NEMRA_BENCH_SETTINGS=loopback
// turns DHT and uTP off, as the earlier figures were measured.
Settings benchSettings()
{
    Settings s;
    s.listenInterfaces = "127.0.0.1:0";
    s.multipleConnectionsPerIp = true;
    if (const char* v = std::getenv("NEMRA_BENCH_SETTINGS"); v != nullptr && std::string_view(v) == "loopback")
    {
        s.dht = false;
        s.utp = false;
    }
    return s;
}

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::int64_t statusKiB(const char* key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0)
            return std::atoll(line.c_str() + std::strlen(key));
    return 0;
}

struct Opened
{
    std::unique_ptr<Engine> engine;
    std::unique_ptr<Reader> reader;
    double metadata = 0;
    double streamSetup = 0;
};

Opened openStream(const Settings& s, const std::string& magnet)
{
    Opened o;
    auto e = Engine::create(s);
    if (!e)
    {
        std::fprintf(stderr, "engine: %s\n", e.error().message.c_str());
        std::exit(1);
    }
    o.engine = std::move(*e);
    // The service starts its session long before the first Open; a session younger than a
    // second makes its first outgoing connection only at the end of that second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto t0 = Clock::now();
    auto info = o.engine->open(Context::background(), magnet);
    if (!info)
    {
        std::fprintf(stderr, "open: %s\n", info.error().message.c_str());
        std::exit(1);
    }
    o.metadata = secondsSince(t0);
    const auto t1 = Clock::now();
    auto r = o.engine->stream(Context::background(), info->hash, 0);
    if (!r)
        std::exit(1);
    o.streamSetup = secondsSince(t1);
    o.reader = std::move(*r);
    return o;
}

// Time to the first bytes at the reader's position, checking them.
double firstByte(Reader& r, const test::SwarmTorrent& t)
{
    std::vector<char> buf(64 * 1024);
    const std::int64_t at = r.pos();
    const auto t0 = Clock::now();
    auto got = r.read(Context::background().withTimeout(std::chrono::seconds(120)), buf);
    const double secs = secondsSince(t0);
    if (!got || *got == 0 || test::firstMismatch(t.seed, 0, at, std::span(buf).first(*got), t.period) != -1)
    {
        std::fprintf(stderr, "bad first read at %lld\n", static_cast<long long>(at));
        std::exit(1);
    }
    return secs;
}

// Reads to the end; checks the head of every read. Gives MB/s.
double readAll(Reader& r, const test::SwarmTorrent& t, std::int64_t* peakCache = nullptr, Engine* e = nullptr)
{
    std::vector<char> buf(256 * 1024);
    const auto ctx = Context::background();
    const std::int64_t from = r.pos();
    const auto t0 = Clock::now();
    while (true)
    {
        const std::int64_t at = r.pos();
        auto got = r.read(ctx, buf);
        if (!got)
        {
            std::fprintf(stderr, "read: %s\n", got.error().message.c_str());
            std::exit(1);
        }
        if (*got == 0)
            break;
        const std::size_t check = std::min<std::size_t>(*got, 64);
        if (test::firstMismatch(t.seed, 0, at, std::span(buf).first(check), t.period) != -1)
        {
            std::fprintf(stderr, "bad bytes at %lld\n", static_cast<long long>(at));
            std::exit(1);
        }
        if (peakCache && e)
            *peakCache = std::max(*peakCache, e->cacheBytes());
    }
    return static_cast<double>(r.pos() - from) / 1e6 / secondsSince(t0);
}

void summary(const char* what, std::vector<double> v, const char* unit)
{
    std::ranges::sort(v);
    std::printf("%-58s min %.3f  median %.3f  max %.3f %s  (%zu runs)\n", what, v.front(), v[v.size() / 2], v.back(), unit,
                v.size());
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "firstbyte";
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const auto film500 = film("film500.mkv", 500'000'000);
    const auto film1500 = film("film1500.mkv", 1'500'000'000);

    if (mode == "firstbyte")
    {
        const auto magnets = startSeeder({film500});
        struct Variant
        {
            const char* name;
            int upload;
            bool atStart;
        };
        for (const Variant v : {Variant{"upload 100 KiB/s, limit on while peers want our data", 100, false},
                                Variant{"upload 100 KiB/s, session limiter from the start", 100, true},
                                Variant{"upload off (upload_kib 0)", 0, false}})
        {
            std::vector<double> meta;
            std::vector<double> first;
            for (int i = 0; i < runs; ++i)
            {
                auto s = benchSettings();
                s.uploadKiB = v.upload;
                s.uploadLimitAtStart = v.atStart;
                auto o = openStream(s, magnets[0]);
                first.push_back(o.metadata + o.streamSetup + firstByte(*o.reader, film500));
                meta.push_back(o.metadata);
            }
            std::printf("[%s]\n", v.name);
            summary("  Open -> metadata", meta, "s");
            summary("  Open -> first byte of the 500 MB file", first, "s");
        }
    }
    else if (mode == "seek")
    {
        const auto magnets = startSeeder({film500});
        std::vector<double> seek;
        for (int i = 0; i < runs; ++i)
        {
            auto s = benchSettings();
            if (const char* ra = std::getenv("READAHEAD_MB"))
                s.readaheadMB = std::atoi(ra);
            auto o = openStream(s, magnets[0]);
            firstByte(*o.reader, film500);
            (void)o.reader->seek(o.reader->size() * 7 / 10, Reader::Whence::Start);
            seek.push_back(firstByte(*o.reader, film500));
        }
        summary("seek to 70 % -> first byte", seek, "s");
    }
    else if (mode == "throughput")
    {
        const auto magnets = startSeeder({film500});
        std::vector<double> rate;
        for (int i = 0; i < runs; ++i)
        {
            auto o = openStream(benchSettings(), magnets[0]);
            rate.push_back(readAll(*o.reader, film500));
        }
        summary("sequential read of 500 MB through the Reader", rate, "MB/s");
    }
    else if (mode == "memory")
    {
        const auto magnets = startSeeder({film1500});
        auto s = benchSettings();
        s.cacheMB = 256;
        const std::int64_t rssBefore = statusKiB("VmRSS:");
        auto o = openStream(s, magnets[0]);
        std::int64_t peakCache = 0;
        const double rate = readAll(*o.reader, film1500, &peakCache, o.engine.get());
        const std::int64_t hwm = statusKiB("VmHWM:");
        std::printf("1.5 GB read with cache 256 MiB: %.1f MB/s, %lld pieces evicted\n", rate,
                    static_cast<long long>(o.engine->storePiecesEvicted()));
        std::printf("  peak RSS (VmHWM) %.1f MiB (before the engine: %.1f MiB), target <= %lld MiB\n", hwm / 1024.0,
                    rssBefore / 1024.0, static_cast<long long>(256 + 150));
        std::printf("  peak store bytes %.1f MiB\n", static_cast<double>(peakCache) / MiB);
        for (const double where : {0.0, 0.5})
        {
            (void)o.reader->seek(static_cast<std::int64_t>(o.reader->size() * where), Reader::Whence::Start);
            const double t = firstByte(*o.reader, film1500);
            std::printf("  seek back into evicted data at %.0f %% -> first byte %.3f s (rechecks so far %d)\n", where * 100, t,
                        o.engine->rechecks());
        }
    }
    else if (mode == "upload")
    {
        // In-process seeder: it must stop seeding before the third session asks, or that session
        // would take everything from it (the engine tells it of the seeder by peer exchange).
        test::Peer seeder;
        auto ti = seeder.add(film500);
        auto s = benchSettings();
        auto o = openStream(s, seeder.magnet(*ti));
        std::vector<char> buf(1 << 20);
        while (o.reader->pos() < 64 * MiB)
            (void)o.reader->read(Context::background(), buf);
        seeder.session().remove_torrent(seeder.session().find_torrent(ti->info_hashes().get_best()));
        test::Peer third(test::Peer::Options{.seed = false, .extensions = false});
        third.add(ti, film500);
        third.connect(*ti, o.engine->listenPort());
        const auto t0 = Clock::now();
        double burstAt = -1;
        std::int64_t burstBytes = 0;
        std::int64_t got = 0;
        while (secondsSince(t0) < 30)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            got = third.payloadFrom(*ti, o.engine->listenPort());
            if (burstAt < 0 && got >= 262144)
            {
                burstAt = secondsSince(t0);
                burstBytes = got;
            }
        }
        const double total = secondsSince(t0);
        std::printf("upload 100 KiB/s to a third session over %.1f s: %lld bytes; first 262,144 B after %.1f s\n", total,
                    static_cast<long long>(got), burstAt);
        if (burstAt >= 0)
            std::printf("  rate after the first 262,144 B: %.0f B/s (limit 102,400)\n",
                        static_cast<double>(got - burstBytes) / (total - burstAt));
    }
    else
    {
        std::fprintf(stderr, "usage: engine_bench firstbyte|seek|throughput|memory|upload [runs]\n");
        return 2;
    }
    return 0;
}
