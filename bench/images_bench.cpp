// Pictures through the service's image endpoint (route table and guard included, no sockets):
// 64 clients at once asking for posters already in memory, then a restarted service whose
// memory is empty answering every poster from its disk folder. The hosts are unreachable, so a
// request that needed the network would fail and be counted.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "server/server.h"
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
    auto s = server::Server::create(config::defaultConfig(), o);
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
template <class Targets>
Figures run(server::Server& s, int perClient, Targets targets, std::size_t bodyBytes = kPosterBytes)
{
    auto handler = s.handler();
    std::vector<Figures> per(kClients);
    std::atomic<int> ready{0};
    std::vector<std::jthread> clients;
    for (int c = 0; c < kClients; ++c)
        clients.emplace_back(
            [&, c]
            {
                ready++;
                while (ready < kClients)
                    std::this_thread::yield();
                for (int n = 0; n < perClient; ++n)
                {
                    auto req = server::newRequest("GET", targets(c, n));
                    req.remoteAddr = "127.0.0.1";
                    req.headers.push_back({"Host", "127.0.0.1:9200"});
                    auto start = Clock::now();
                    double cpu = cpuUs();
                    auto reply = handler(req);
                    per[c].cpu.push_back(cpuUs() - cpu);
                    per[c].us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                    if (reply.status != 200 || reply.body.size() != bodyBytes)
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

// Judged on the wall clock; the CPU time per request shows what is left once the waits for a
// core on a loaded machine are taken out.
void report(const char* what, const Figures& f, double limitMs)
{
    double p99 = at(f.us, 0.99);
    std::printf("%s: %zu requests, %d clients\n", what, f.us.size(), kClients);
    std::printf("  wall: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", at(f.us, 0.5), p99, f.us.back() / 1000.0);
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

    auto s = makeServer(dir);
    // From disk: every client asks for its own posters, each for the first time since the start.
    auto disk = run(*s, kPosters / kClients, [](int c, int n) { return target(c * (kPosters / kClients) + n); });
    report("from disk after a restart", disk, 5);

    // From memory: a first pass brings the posters walked back into memory, then clients walk
    // them in different orders.
    auto handler = s->handler();
    for (int i = 0; i < kHeld; ++i)
    {
        auto req = server::newRequest("GET", target(i));
        req.remoteAddr = "127.0.0.1";
        req.headers.push_back({"Host", "127.0.0.1:9200"});
        handler(req);
    }
    auto memory = run(*s, kMemoryRounds, [](int c, int n) { return target((c * 131 + n * 17) % kHeld); });
    report("from memory", memory, 1);

    // The floor the machine sets: the same clients on the ping endpoint, which touches no cache
    // and takes no lock of its own.
    auto ping = run(
        *s, kMemoryRounds, [](int, int) { return std::string("/api/ping"); }, 5);
    report("reference: GET /api/ping", ping, 1);
    return disk.failures + memory.failures == 0 ? 0 : 1;
}
