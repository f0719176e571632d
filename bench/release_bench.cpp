// The release decisions on the saved tracker pages: the relevance filter over 10,000 real
// release titles, the watch options and pick for a title with 300 releases, and a title's
// release list through the whole service against loopback sites that answer at once.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "config/config.h"
#include "release/options.h"
#include "release/relevance.h"
#include "server/server.h"
#include "support/sandbox.h"
#include "support/saved_sites.h"
#include "trackers/cp1251.h"
#include "trackers/html.h"
#include "trackers/info.h"
#include "trackers/parse.h"
#include "trackers/scrape.h"

using namespace nemra;
using Clock = std::chrono::steady_clock;

namespace
{

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// CPU time of this thread, or of the whole process when the work spreads over threads: on a
// machine shared with other work the wall clock also counts the waits for a core.
double cpuMs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Collects one wall and one CPU figure per run. The default clock sees only the calling thread, so
// work that spreads over threads needs the process clock passed in.
struct Timing
{
    clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
    std::vector<double> wall;
    std::vector<double> cpu;

    template <class Fn>
    void run(Fn&& fn)
    {
        // The wall clock is read first and last, so it encloses the CPU readings; the CPU
        // difference is taken right after the work, before either vector grows.
        auto w = Clock::now();
        double c = cpuMs(clock);
        fn();
        cpu.push_back(cpuMs(clock) - c);
        wall.push_back(ms(Clock::now() - w));
    }
};

// Takes a copy, so the runs keep their order. The vector must not be empty; with an even count
// this is the upper of the two middle values. The odd run counts used here have a true middle: 7
// runs give index 3, 51 give 25.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Every release of both saved pages, as the tracker client gives them.
std::vector<trackers::Release> savedReleases()
{
    // The parse results are dereferenced directly, so main checks that the fixtures are available
    // before calling this.
    auto rutor = trackers::parseRutor(*trackers::html::Document::parse(test::SavedSites::rutorPage()));
    // This page is stored as Windows-1251 and has to be decoded before the HTML parser sees it.
    auto nnm = trackers::parseNNM(*trackers::html::Document::parse(trackers::decodeWindows1251(test::SavedSites::nnmPage())));
    rutor.insert(rutor.end(), nnm.begin(), nnm.end());
    // Done once, ahead of the timing, so this pass over the titles isn't in the measured figures.
    for (auto& r : rutor)
        r.info = trackers::parse(r.title);
    return rutor;
}

catalog::Title theMatrix()
{
    return {.id = "m603", .kind = "movie", .title = "Матрица", .original = "The Matrix", .year = 1999};
}

} // namespace

int main()
{
    if (!test::SavedSites::available())
    {
        std::fprintf(stderr, "tracker fixture pages not found in %s\n", test::SavedSites::dir().c_str());
        return 1;
    }
    const auto saved = savedReleases();
    const auto matrix = theMatrix();

    // --- relevant over 10,000 titles ---
    constexpr std::size_t kTitles = 10000;
    std::vector<trackers::Release> many;
    many.reserve(kTitles);
    // Repeats the saved releases in order until the count is reached. The saved list must not be
    // empty, or the remainder would divide by zero.
    for (std::size_t i = 0; i < kTitles; ++i)
        many.push_back(saved[i % saved.size()]);
    // Runs before the first timed pass, so its own cost stays out of the relevance figures.
    release::warmUp();
    std::size_t kept = 0;
    Timing relevance;
    for (int r = 0; r < 7; ++r)
    {
        // Starts over each run, so the count printed is for one pass over the titles, not the sum
        // of seven.
        kept = 0;
        relevance.run(
            [&]
            {
                for (const auto& rel : many)
                    kept += release::relevant(matrix, rel) ? 1 : 0;
            });
    }
    double relCpu = median(relevance.cpu);

    // --- options and pick over 300 releases ---
    constexpr std::size_t kReleases = 300;
    std::vector<trackers::Release> three;
    for (std::size_t i = 0; i < kReleases; ++i)
    {
        auto r = saved[i % saved.size()];
        // The number keeps repeats of one saved release apart: their source values would otherwise
        // be equal.
        r.source.value += "#" + std::to_string(i);
        // 37 and 250 share no factor, so the first 250 releases get each count from 0 to 249 once,
        // in scattered order: 0, 37, 74 and so on. Release 250 starts again at 0.
        r.seeders = static_cast<int>((i * 37) % 250);
        three.push_back(std::move(r));
    }
    // The same releases as a series: every third one a season or a pack of seasons.
    auto series = three;
    // Releases 0, 3 and 6 get seasons 1, 4 and 2; release 1 gets the pack "1-4"; release 2 gets no
    // season.
    for (std::size_t i = 0; i < series.size(); ++i)
        series[i].info.season = i % 3 == 0 ? std::to_string(1 + i % 5) : (i % 3 == 1 ? "1-4" : "");
    Timing film, show;
    std::size_t ranked = 0;
    for (int r = 0; r < 51; ++r)
    {
        film.run(
            [&]
            {
                // The film case has no watch progress; the series case below passes progress at
                // season 3, so the two runs take different input through the same function.
                auto o = release::computeOptions("movie", three, {}, {"Многоголосый", "4K", 0}, std::nullopt);
                ranked = o.ranked.size();
            });
        show.run(
            [&]
            {
                auto o = release::computeOptions("tv", series, {}, {"Дубляж", "1080p", 0},
                                                 release::Progress{.titleId = "t1", .season = 3});
                // Adds to what the film run just assigned, so the total covers one round only. Its
                // last digit is printed at the end, which keeps the results in use.
                ranked += o.ranked.size();
            });
    }

    // --- GET /api/title/{id}/releases through the service ---
    test::Sandbox data;
    // Declared before the service, so it is destroyed after it and the service never outlives the
    // sites it is pointed at.
    test::SavedSites sites;
    server::ServerOptions options;
    options.catalogPath = data / "catalog.db";
    options.tuneEngine = [](engine::Settings& s)
    {
        s.listenInterfaces = "127.0.0.1:0";
        s.dht = false;
    };
    options.trackers.rutorBase = sites.rutorBase();
    options.trackers.nnmBase = sites.nnmBase();
    options.images.dir = data / "img";
    // The endpoint is timed with the process clock, which would count background work as well.
    options.backgroundTasks = false;
    auto service = server::Server::create(config::defaultConfig(), options);
    if (!service)
    {
        std::fprintf(stderr, "service: %s\n", service.error().message.c_str());
        return 1;
    }
    // Requests go straight to the handler without a socket, so the remote address and Host header
    // are filled in by hand below.
    auto handler = (*service)->handler();
    Timing endpoint{CLOCK_PROCESS_CPUTIME_ID};
    std::size_t bodyBytes = 0;
    for (int r = 0; r < 31; ++r)
    {
        endpoint.run(
            [&]
            {
                auto req = server::newRequest("GET", "/api/title/m603/releases");
                req.remoteAddr = "127.0.0.1";
                req.headers.push_back({"Host", "127.0.0.1:9200"});
                auto reply = handler(req);
                // Any status but 200 leaves zero, which the check after the loop takes as failure.
                bodyBytes = reply.status == 200 ? reply.body.size() : 0;
            });
    }
    if (bodyBytes == 0)
    {
        std::fprintf(stderr, "the releases endpoint failed\n");
        return 1;
    }

    // The rate comes from the median CPU time: 50 ms for 10,000 titles would be 10000 / 0.05 =
    // 200,000 per second, just the target.
    std::printf("relevant: %zu real release titles (%zu saved, repeated), %zu kept, median of 7: %.2f ms wall, %.2f ms "
                "cpu = %.0f titles/s per core (target >= 200000)\n",
                kTitles, saved.size(), kept, median(relevance.wall), relCpu, static_cast<double>(kTitles) / (relCpu / 1000.0));
    std::printf("computeOptions + pick, film, %zu releases, median of 51: %.3f ms wall, %.3f ms cpu (target < 2 ms)\n",
                kReleases, median(film.wall), median(film.cpu));
    std::printf("computeOptions + pick, series with seasons, %zu releases, median of 51: %.3f ms wall, %.3f ms cpu "
                "(target < 2 ms) [%zu]\n",
                kReleases, median(show.wall), median(show.cpu), ranked % 10);
    std::printf("GET /api/title/m603/releases, loopback sites answering at once (2 names x (4 RuTor sections + "
                "NNM-Club)), %zu-byte reply, median of 31: %.2f ms wall, %.2f ms cpu of the whole process, all "
                "threads (target < 20 ms)\n",
                bodyBytes, median(endpoint.wall), median(endpoint.cpu));
    // The targets are printed beside the figures but not enforced; zero means that each part ran.
    return 0;
}
