// Viewing-state figures with 10,000 titles that have progress: a progress write (store alone,
// and the whole POST /api/progress endpoint) and the continue list (GET /api/continue, with
// its catalog look-ups and JSON), on the built-in catalog.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include <unistd.h>

#include <fmt/format.h>

#include "catalog/catalog.h"
#include "catalog/embedded.h"
#include "catalog/json.h"
#include "server/state_endpoints.h"
#include "state/json.h"
#include "state/store.h"

using namespace nemra;
using Clock = std::chrono::steady_clock;

namespace
{

// Upper bound, not a promise: a catalog with fewer titles fills fewer rows, which is why the fill
// message prints ids.size() instead of this number.
constexpr int kTitles = 10'000;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the samples by value, so sorting leaves the caller's run order alone. The rank is p times
// the count, cut to an integer: 5000 samples at 0.99 read index 4950. At 1.0 the product is 5000,
// one past the end, and the clamp turns it into 4999, the maximum. There must be at least one
// sample, since size() - 1 wraps around on an empty vector.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Wall time, and the thread's CPU time: on a shared, loaded machine the wall time's tail is the
// scheduler's, the CPU time's is ours.
struct Samples
{
    std::vector<double> wall, cpu;
};

double threadCpuMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The 2 ms target is text in the format string; no figure is compared with it and a slow run still
// exits with 0.
void report(const char* what, const Samples& s)
{
    std::printf("%-22s n=%zu  wall p50 %.3f p99 %.3f max %.3f ms | cpu p50 %.3f p99 %.3f ms  (target p99 < 2 ms)\n", what,
                s.wall.size(), percentile(s.wall, 0.5), percentile(s.wall, 0.99), percentile(s.wall, 1.0),
                percentile(s.cpu, 0.5), percentile(s.cpu, 0.99));
}

template <class Fn>
Samples sample(int n, Fn&& fn)
{
    Samples out;
    // Room is reserved up front because the push to cpu happens before the wall clock is read
    // again; a reallocation there would count as wall time.
    out.wall.reserve(n);
    out.cpu.reserve(n);
    for (int i = 0; i < n; ++i)
    {
        auto t0 = Clock::now();
        double c0 = threadCpuMs();
        fn(i);
        // The CPU interval sits inside the wall interval, so the wall figure also carries the two
        // CPU clock reads and this push.
        out.cpu.push_back(threadCpuMs() - c0);
        out.wall.push_back(ms(Clock::now() - t0));
    }
    return out;
}

} // namespace

int main()
{
    // The process id in the name gives runs at the same time separate databases.
    auto dir = std::filesystem::temp_directory_path() / ("nemra-state-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto bg = Context::background();

    auto snap = catalog::decodeSnapshot(*catalog::gunzip(catalog::embeddedSnapshot()));
    auto cat = catalog::Catalog::open(bg, {.path = dir / "catalog.db"});
    auto store = state::Store::open(bg, {.path = dir / "state.db"});
    if (!snap || !cat || !store)
    {
        std::fprintf(stderr, "state_bench: setting up failed\n");
        return 1;
    }
    std::vector<std::string> ids;
    for (const auto& t : snap->titles)
        if (static_cast<int>(ids.size()) < kTitles)
            ids.push_back(t.id);

    // A viewing history: films half watched or finished, series somewhere in a season.
    std::mt19937 rng(7);
    // Draws from the shared rng, so each call moves the sequence on. The fields of a braced
    // initializer are evaluated in order, which keeps the draws repeatable for seed 7. The hash is
    // one 32-bit draw padded with zeros to 40 hex digits.
    auto progressOf = [&](const std::string& id)
    {
        // An id that doesn't start with 'm' counts as a series; films get season and episode 0.
        const bool series = id[0] != 'm';
        return state::Progress{.titleId = id,
                               .hash = fmt::format("{:040x}", rng()),
                               .file = static_cast<int>(rng() % 12),
                               .season = series ? static_cast<int>(1 + rng() % 5) : 0,
                               .episode = series ? static_cast<int>(1 + rng() % 12) : 0,
                               .position = static_cast<double>(rng() % 7200),
                               .duration = 7200,
                               .finished = rng() % 3 == 0};
    };
    auto t0 = Clock::now();
    for (const auto& id : ids)
        if (!(*store)->setProgress(bg, progressOf(id)))
        {
            std::fprintf(stderr, "state_bench: write failed\n");
            return 1;
        }
    std::printf("filled %zu progress rows in %.1f ms\n", ids.size(), ms(Clock::now() - t0));
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r"))
    {
        // A missing or unreadable load file leaves 0 in the output and doesn't stop the benchmark.
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    std::printf("load average %.2f on %u cores\n", load, std::thread::hardware_concurrency());

    // The ids were all written during the fill, so no sample here is a title's first write. Making
    // the Progress value is part of the measured time.
    report("progress write (store)",
           sample(5000, [&](int) { (void)(*store)->setProgress(bg, progressOf(ids[rng() % ids.size()])); }));

    server::StateEndpoints endpoints(**store, **cat);
    report("POST /api/progress", sample(5000,
                                        [&](int)
                                        {
                                            auto req = server::newRequest("POST", "/api/progress");
                                            // Turning the progress into JSON text is timed too, so
                                            // this figure covers encoding the body as well as the
                                            // endpoint's own work.
                                            req.body = state::toJSON(progressOf(ids[rng() % ids.size()])).dump();
                                            (void)endpoints.setProgress(req);
                                        }));

    std::size_t items = 0;
    report("GET /api/continue", sample(5000,
                                       [&](int)
                                       {
                                           auto req = server::newRequest("GET", "/api/continue");
                                           // Holds the byte size of the last reply's body, not a
                                           // number of list entries.
                                           items = endpoints.continueWatching(req).body.size();
                                       }));
    std::printf("continue list reply: %zu bytes\n", items);
    report("Store::recent(20)", sample(5000, [&](int) { (void)(*store)->recent(bg, 20); }));

    // Both databases are let go before their directory is deleted. The endpoints object was built
    // on them, so it must not be called from here on.
    store->reset();
    cat->reset();
    std::filesystem::remove_all(dir);
    return 0;
}
