// Pictures from the service's image endpoint with 64 clients at once: posters already in memory,
// then a restarted service whose memory is empty answering every poster from its disk folder.
// Judged over HTTP: every client keeps a connection to the listening service, as a TV's picture
// loader does. The same requests straight through the route table (guard included, no sockets)
// follow, with each request's CPU time: the service's own share. The hosts are unreachable, so a
// request that needed the network would fail and be counted.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "config/config.h"
#include "server/server.h"
#include "support/raw_client.h"
#include "support/sandbox.h"

using namespace nemra;
using Clock = std::chrono::steady_clock;

namespace
{

constexpr int kClients = 64;
// Twice what memory holds, so every picture of the disk run is a first read.
constexpr int kPosters = 4096;
// What the memory run walks: 48 MiB, within the 64 MiB held.
constexpr int kHeld = 2048;
constexpr std::size_t kPosterBytes = 24 * 1024; // a w185 poster
constexpr int kMemoryRounds = 400;              // requests per client from memory

std::unique_ptr<server::Server> makeServer(const test::Sandbox& dir)
{
    auto cfg = config::defaultConfig();
    cfg.listen = "127.0.0.1:0";
    server::ServerOptions o;
    o.catalogPath = dir / "catalog.db";
    o.statePath = dir / "state.db";
    o.tuneEngine = [](engine::Settings& s)
    {
        s.listenInterfaces = "127.0.0.1:0";
        s.dht = false;
    };
    o.trackers.rutorBase = "http://127.0.0.1:9";
    o.trackers.nnmBase = "http://127.0.0.1:9";
    o.images.dir = dir / "img";
    o.imageHosts = {.tmdb = "https://127.0.0.1:9/t/p/", .shikimori = "https://127.0.0.1:9"};
    o.backgroundTasks = false;
    auto s = server::Server::create(cfg, o);
    if (!s)
    {
        std::fprintf(stderr, "service: %s\n", s.error().what().c_str());
        std::exit(1);
    }
    return std::move(*s);
}

std::string target(int i)
{
    return "/img/w185/poster" + std::to_string(i) + ".jpg";
}

// This thread's CPU time: on a machine shared with other work the wall clock also counts the
// waits for a core, which 64 clients on two cores make long.
double cpuUs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

struct Figures
{
    std::vector<double> us;
    std::vector<double> cpu;
    int failures = 0;
};

// Every client asks for its share of `targets(client, n)` one after another; each request's
// wall time is recorded.
enum class Via
{
    Http,
    RouteTable,
};

template <class Targets>
Figures run(server::Server& s, Via via, int perClient, Targets targets, std::size_t bodyBytes = kPosterBytes)
{
    auto handler = s.handler();
    std::vector<Figures> per(kClients);
    std::atomic<int> ready{0};
    std::vector<std::jthread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back(
            [&, c]
            {
                std::optional<test::RawConn> conn;
                if (via == Via::Http)
                    conn.emplace(s.port());
                ready++;
                while (ready < kClients)
                    std::this_thread::yield();
                for (int n = 0; n < perClient; ++n)
                {
                    if (via == Via::Http)
                    {
                        auto start = Clock::now();
                        conn->send("GET " + targets(c, n) + " HTTP/1.1\r\nHost: 127.0.0.1:9200\r\n\r\n");
                        auto reply = conn->read();
                        per[c].us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                        if (!reply || reply->status != 200 || reply->body.size() != bodyBytes)
                        {
                            per[c].failures++;
                            conn.emplace(s.port());
                        }
                        continue;
                    }
                    auto req = server::newRequest("GET", targets(c, n));
                    req.remoteAddr = "127.0.0.1";
                    req.headers.push_back({"Host", "127.0.0.1:9200"});
                    auto start = Clock::now();
                    double cpu = cpuUs();
                    auto reply = handler(req);
                    per[c].cpu.push_back(cpuUs() - cpu);
                    per[c].us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                    if (reply.status != 200 || reply.bodyBytes().size() != bodyBytes)
                        per[c].failures++;
                }
            });
    clients.clear();
    Figures all;
    for (auto& f : per)
    {
        all.us.insert(all.us.end(), f.us.begin(), f.us.end());
        all.cpu.insert(all.cpu.end(), f.cpu.begin(), f.cpu.end());
        all.failures += f.failures;
    }
    std::sort(all.us.begin(), all.us.end());
    std::sort(all.cpu.begin(), all.cpu.end());
    return all;
}

double at(const std::vector<double>& v, double q)
{
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))] / 1000.0;
}

// Judged on the wall clock. Through the route table the clients never wait for the network, so
// 64 of them on two cores are cut off mid-request by the scheduler and wait out the others'
// slices: there the CPU time per request is the figure that tells the service's own work.
void report(const char* what, const Figures& f, double limitMs)
{
    double p99 = at(f.us, 0.99);
    std::printf("%s: %zu requests, %d clients\n", what, f.us.size(), kClients);
    std::printf("  wall: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", at(f.us, 0.5), p99, f.us.back() / 1000.0);
    if (!f.cpu.empty())
        std::printf("  cpu:  p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", at(f.cpu, 0.5), at(f.cpu, 0.99), f.cpu.back() / 1000.0);
    std::printf("  failures %d -> %s (wall p99 < %.0f ms)\n", f.failures, p99 < limitMs && f.failures == 0 ? "PASS" : "FAIL",
                limitMs);
    double load[3] = {};
    if (getloadavg(load, 3) > 0)
        std::printf("  load average %.2f on %u cores\n", load[0], std::thread::hardware_concurrency());
}

} // namespace

int main()
{
    test::Sandbox dir;
    {
        // The disk folder as an earlier run left it.
        auto s = makeServer(dir);
        for (int i = 0; i < kPosters; ++i)
        {
            std::string bytes = "\xFF\xD8\xFF\xE0";
            bytes.resize(kPosterBytes, static_cast<char>('a' + i % 26));
            test::writeFile(s->images().file("https://127.0.0.1:9/t/p/w185/poster" + std::to_string(i) + ".jpg"), bytes);
        }
    }

    // Two restarts, one per way in, each starting with an empty memory.
    Figures disk[2];
    Figures memory[2];
    Figures ping[2];
    for (Via via : {Via::Http, Via::RouteTable})
    {
        auto s = makeServer(dir);
        std::jthread serving;
        if (via == Via::Http)
        {
            serving = std::jthread([&s] { s->run(); });
            while (s->port() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const int i = via == Via::Http ? 0 : 1;
        const char* how = via == Via::Http ? "over HTTP" : "through the route table";
        // From disk: every client asks for its own posters, each for the first time since the start.
        disk[i] = run(*s, via, kPosters / kClients, [](int c, int n) { return target(c * (kPosters / kClients) + n); });
        report(fmt::format("from disk after a restart, {}", how).c_str(), disk[i], 5);

        // From memory: a first pass brings the posters walked back into memory, then clients
        // walk them in different orders.
        auto handler = s->handler();
        for (int k = 0; k < kHeld; ++k)
        {
            auto req = server::newRequest("GET", target(k));
            req.remoteAddr = "127.0.0.1";
            req.headers.push_back({"Host", "127.0.0.1:9200"});
            handler(req);
        }
        memory[i] = run(*s, via, kMemoryRounds, [](int c, int n) { return target((c * 131 + n * 17) % kHeld); });
        report(fmt::format("from memory, {}", how).c_str(), memory[i], 1);

        // The floor the machine sets: the same clients on the ping endpoint, which touches no
        // cache and takes no lock of its own.
        ping[i] = run(
            *s, via, kMemoryRounds, [](int, int) { return std::string("/api/ping"); }, 5);
        report(fmt::format("reference: GET /api/ping, {}", how).c_str(), ping[i], 1);
        s->shutdown();
    }
    bool met = at(disk[0].us, 0.99) < 5 && at(memory[0].us, 0.99) < 1;
    int failures = disk[0].failures + disk[1].failures + memory[0].failures + memory[1].failures;
    return met && failures == 0 ? 0 : 1;
}
