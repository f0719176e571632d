// TV page figures on the built-in catalog with 1,000 titles that have progress: the home page
// (continue row with its catalog look-ups, every shelf) and the title page of a film and of a
// series with 50 episodes, each through its endpoint and as the document alone. The watch
// options and the file listing are given, as a cached release and a finished listing would be.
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
#include "server/tv_endpoints.h"
#include "state/store.h"
#include "tv/title_page.h"

using namespace nemra;
using Clock = std::chrono::steady_clock;

namespace
{

// The fill loop indexes the shuffled titles directly up to this number, so the catalog must hold
// at least as many.
constexpr int kProgressRows = 1'000;
// Runs behind each printed line. At 2,000 runs the p99 is the sorted sample at index 1980, with 19
// samples after it.
constexpr int kRuns = 2'000;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Sorts a copy and picks index p * size. For p = 1.0 that index would be one past the end, so it
// is clamped to the last element, the maximum. Needs at least one sample.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double threadCpuMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Calls fn kRuns times and prints the spread of its times. fn returns a size in bytes; the last
// one is printed, which also shows that a real document came back.
template <class Fn>
void measure(const char* what, Fn&& fn)
{
    std::vector<double> wall, cpu;
    std::size_t bytes = 0;
    for (int i = 0; i < kRuns; ++i)
    {
        auto t0 = Clock::now();
        double c0 = threadCpuMs();
        bytes = fn();
        // Taken before the wall clock is read again, so the growth of this vector falls into wall
        // time but not into CPU time.
        cpu.push_back(threadCpuMs() - c0);
        wall.push_back(ms(Clock::now() - t0));
    }
    std::printf("%-34s n=%d  wall p50 %.3f p99 %.3f max %.3f ms | cpu p50 %.3f p99 %.3f ms | %zu bytes  (target < 10 ms)\n",
                what, kRuns, percentile(wall, 0.5), percentile(wall, 0.99), percentile(wall, 1.0), percentile(cpu, 0.5),
                percentile(cpu, 0.99), bytes);
}

} // namespace

int main()
{
    auto dir = std::filesystem::temp_directory_path() / ("nemra-tv-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto bg = Context::background();

    auto snap = catalog::decodeSnapshot(*catalog::gunzip(catalog::embeddedSnapshot()));
    auto cat = catalog::Catalog::open(bg, {.path = dir / "catalog.db"});
    auto store = state::Store::open(bg, {.path = dir / "state.db"});
    if (!snap || !cat || !store)
    {
        std::fprintf(stderr, "tv_bench: setting up failed\n");
        return 1;
    }
    std::printf("catalog: %zu titles, %zu shelves\n", snap->titles.size(), snap->shelves.size());

    std::mt19937 rng(7);
    // The shuffle works on a copy and leaves the snapshot's own order alone. With a fixed seed it
    // spreads the progress rows over the catalog in a repeatable way, instead of taking its first
    // titles.
    std::vector<catalog::Title> titles = snap->titles;
    std::shuffle(titles.begin(), titles.end(), rng);
    for (int i = 0; i < kProgressRows; ++i)
    {
        const auto& t = titles[i];
        // Anything that isn't a "movie" counts as a series here and gets season 1 with an episode
        // from 1 to 12; films get 0 for both.
        const bool series = t.kind != "movie";
        state::Progress p{.titleId = t.id,
                          .hash = fmt::format("{:040x}", rng()),
                          .file = static_cast<int>(rng() % 12),
                          .season = series ? 1 : 0,
                          .episode = series ? static_cast<int>(1 + rng() % 12) : 0,
                          .position = static_cast<double>(rng() % 7200),
                          .duration = 7200,
                          .finished = rng() % 3 == 0};
        if (!(*store)->setProgress(bg, p))
        {
            std::fprintf(stderr, "tv_bench: write failed\n");
            return 1;
        }
    }

    // Takes the first film and the first "tv" title in shuffled order, so the same two pages are
    // measured on each run with the same catalog and library.
    auto film = std::find_if(titles.begin(), titles.end(), [](const catalog::Title& t) { return t.kind == "movie"; });
    auto series = std::find_if(titles.begin(), titles.end(), [](const catalog::Title& t) { return t.kind == "tv"; });
    const std::string hash(40, 'a');
    auto optionsFor = [&](const catalog::Title& t)
    {
        release::Options o;
        o.kind = t.kind;
        o.voices = {"Дубляж", "Многоголосый", "LostFilm"};
        o.qualities = {"1080p", "720p"};
        if (t.kind != "movie")
            o.seasons = {1, 2, 3};
        o.selected.season = t.kind != "movie" ? 1 : 0;
        o.found = true;
        // For a series the resume point matches the listing made by filesFor: the hash is the
        // same, and file 7 is episode 4 because ids there are the episode number plus 3.
        o.resume = state::Progress{
            .titleId = t.id, .hash = hash, .file = 7, .season = 1, .episode = 4, .position = 60, .duration = 2400};
        return o;
    };
    auto filesFor = [&](const catalog::Title& t)
    {
        // Marked ready with no error, so the page is built from a finished listing. A film gets
        // one file; a series gets 50 episodes with ids 4 to 53.
        tv::FilesSoon f{.ready = true, .error = std::nullopt, .files = {}};
        f.files.hash = hash;
        f.files.choice = {.voice = "Дубляж", .quality = "1080p", .season = 1};
        if (t.kind == "movie")
            f.files.movie = tv::PlayFile{.id = 0, .season = 0, .episode = 0, .label = t.title, .size = 1 << 30};
        else
            for (int e = 1; e <= 50; ++e)
                f.files.episodes.push_back(
                    {.id = e + 3, .season = 1, .episode = e, .label = fmt::format("Серия {}", e), .size = 1 << 28});
        return f;
    };
    // Both callbacks build their answer anew on each call, so the endpoint figures include making
    // these values. They capture the local lambdas by reference, which must therefore outlive the
    // endpoints. The time limit passed to the files callback is ignored, as the listing is there
    // at once.
    server::TvEndpoints endpoints(**cat, **store,
                                  {.options = [&](const Context&, const catalog::Title& t) { return optionsFor(t); },
                                   .files =
                                       [&](const Context&, const catalog::Title& t, std::chrono::milliseconds)
                                   {
                                       return std::optional<tv::FilesSoon>(filesFor(t));
                                   }});

    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r"))
    {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    std::printf("load average %.2f on %u cores\n", load, std::thread::hardware_concurrency());

    // Calls an endpoint method directly through a member pointer, with no router or socket in the
    // measured time. Since no router fills in the path values, the title id is set by hand; the
    // home page has none and leaves it out.
    auto call =
        [&](server::Reply (server::TvEndpoints::*route)(server::Request&), const std::string& target, std::string id = {})
    {
        auto req = server::newRequest("GET", target);
        req.headers.push_back({"Host", "192.168.1.5:9200"});
        if (!id.empty())
            req.pathValues["id"] = id;
        auto r = (endpoints.*route)(req);
        // Another status is reported on stderr, but the run goes on and its time and size still
        // count, so check stderr before trusting the figures.
        if (r.status != 200)
            std::fprintf(stderr, "tv_bench: %s answered %d\n", target.c_str(), r.status);
        return r.body.size();
    };

    measure("GET /msx/home.json", [&] { return call(&server::TvEndpoints::home, "/msx/home.json"); });
    measure("GET /msx/title/{film}", [&] { return call(&server::TvEndpoints::title, "/msx/title/" + film->id, film->id); });
    measure("GET /msx/title/{series, 50 ep.}",
            [&] { return call(&server::TvEndpoints::title, "/msx/title/" + series->id, series->id); });
    // Title, options and files are prepared once, before the timing, so the last figure covers
    // building and serializing the document alone. Compared with the series line above, the
    // difference is the endpoint's share plus the callbacks.
    auto seriesTitle = (*cat)->get(bg, series->id);
    const auto opts = optionsFor(**seriesTitle);
    const auto files = std::optional<tv::FilesSoon>(filesFor(**seriesTitle));
    measure("titleDocument (series) + dump",
            [&] { return tv::titleDocument("http://192.168.1.5:9200", **seriesTitle, opts, files).dump().size(); });

    // The store and the catalog are released before their files are deleted; the endpoints must
    // not be used after this.
    store->reset();
    cat->reset();
    std::filesystem::remove_all(dir);
    return 0;
}
