// Catalog figures on the built-in snapshot: first-start lay-out, start-up on an existing
// database, search latency over realistic queries, a whole-kind browse and the home shelves.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "catalog/catalog.h"
#include "catalog/embedded.h"
#include "catalog/json.h"

using namespace nemra;
using Clock = std::chrono::steady_clock;

namespace
{

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The callable's own result is dropped, so callers carry values out through reference captures.
// Temporaries destroyed inside the callable count towards its time.
template <class Fn>
double timeIt(Fn&& fn)
{
    auto t0 = Clock::now();
    fn();
    return ms(Clock::now() - t0);
}

// Takes the vector by value, so sorting leaves the caller's order alone. It needs at least one
// value. The index is truncated and capped at the last element: 0.99 of 1,000 values gives index
// 990, and 0.5 of 7 values gives index 3, the middle one.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// With an even count this is the upper of the two middle values: 20 timings give index 10, the
// 11th smallest.
double median(std::vector<double> v)
{
    return percentile(std::move(v), 0.5);
}

std::vector<std::string> words(const std::string& s)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size())
    {
        auto j = s.find(' ', i);
        if (j == std::string::npos)
            j = s.size();
        // Two spaces in a row, or one at either end, make j equal to i, so no empty word is
        // stored.
        if (j > i)
            out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// Cuts a UTF-8 word to at most n code points.
std::string prefix(const std::string& w, std::size_t n)
{
    std::size_t i = 0, cps = 0;
    while (i < w.size() && cps < n)
    {
        ++i;
        // Bytes of the form 10xxxxxx continue a code point, so they are taken along with its first
        // byte. Two Cyrillic letters therefore give a cut at byte 4, not in the middle of a
        // letter.
        while (i < w.size() && (static_cast<unsigned char>(w[i]) & 0xC0) == 0x80)
            ++i;
        ++cps;
    }
    return w.substr(0, i);
}

// What viewers type: a whole first word, a fragment of 2 to 6 letters, two words, the original
// title's first word; popular titles more often than obscure ones.
std::vector<std::string> makeQueries(const catalog::Snapshot& s, std::size_t n)
{
    std::vector<const catalog::Title*> byPop;
    for (const auto& t : s.titles)
        byPop.push_back(&t);
    std::sort(byPop.begin(), byPop.end(), [](auto* a, auto* b) { return a->pop > b->pop; });
    // The fixed seed repeats the same draws on every run, which keeps latencies comparable between
    // runs on the same snapshot.
    std::mt19937 rng(42);
    std::vector<std::string> out;
    while (out.size() < n)
    {
        // Skewed towards the top: the square of a uniform number.
        double u = std::uniform_real_distribution<>(0, 1)(rng);
        // Squaring pulls the index towards 0, the most popular title: a draw of 0.5 lands a
        // quarter of the way down, so about half of the queries come from the top quarter. The
        // snapshot must hold at least one title.
        const auto& t = *byPop[static_cast<std::size_t>(u * u * static_cast<double>(byPop.size() - 1))];
        auto ws = words(catalog::normalize(t.title));
        if (ws.empty())
            continue;
        // The kind follows from how many queries exist already, so 1,000 queries hold 200 of each.
        // A title skipped above adds nothing to out, and the same kind is tried again with the
        // next draw.
        switch (out.size() % 5)
        {
        case 0:
            out.push_back(ws[0]);
            break;
        case 1:
            // The remainder runs from 0 to 4, which gives lengths of 2 to 6 code points; prefix
            // returns a shorter word whole.
            out.push_back(prefix(ws[0], 2 + rng() % 5));
            break;
        case 2:
            out.push_back(ws.size() > 1 ? ws[0] + " " + prefix(ws[1], 3) : ws[0]);
            break;
        case 3:
            out.push_back(t.title); // as written, punctuation and capitals included
            break;
        default:
        {
            // The first word of the original title that is not a short article or preposition.
            std::string w = ws[0];
            for (const auto& o : words(catalog::normalize(t.original)))
                if (o.size() >= 4)
                {
                    w = prefix(o, 5);
                    break;
                }
            out.push_back(w);
        }
        }
    }
    return out;
}

} // namespace

int main()
{
    // The process id in the name keeps benchmarks running at the same time out of each other's
    // database.
    auto dir = std::filesystem::temp_directory_path() / ("nemra-catalog-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    catalog::OpenOptions opts;
    opts.path = dir / "catalog.db";
    auto bg = Context::background();

    catalog::Snapshot snap;
    std::string json;
    double unzip = timeIt([&] { json = *catalog::gunzip(catalog::embeddedSnapshot()); });
    double decode = timeIt([&] { snap = *catalog::decodeSnapshot(json); });
    // Reports the fastest of four decodes, which dampens noise from the rest of the machine. The
    // last decoded snapshot stays in snap, where makeQueries takes its titles from.
    for (int i = 0; i < 3; ++i)
        decode = std::min(decode, timeIt([&] { snap = *catalog::decodeSnapshot(json); }));
    std::printf("snapshot: %zu titles, %zu bytes gzip, %zu bytes JSON; gunzip %.1f ms, JSON decode %.1f ms\n",
                snap.titles.size(), catalog::embeddedSnapshot().size(), json.size(), unzip, decode);

    std::unique_ptr<catalog::Catalog> cat;
    double first = timeIt([&] { cat = std::move(*catalog::Catalog::open(bg, opts)); });
    std::printf("first start (decode + lay-out): %.1f ms  (target < 2000)\n", first);
    // Lets go of the catalog before the file is opened again, so the next loop times a start on a
    // database that the first open has laid out.
    cat.reset();

    std::vector<double> starts;
    for (int i = 0; i < 7; ++i)
    {
        starts.push_back(timeIt([&] { cat = std::move(*catalog::Catalog::open(bg, opts)); }));
        // The seventh catalog stays open, because the searches and browses below use it.
        if (i < 6)
            cat.reset();
    }
    std::printf("start on an existing database (integrity check included): median %.1f ms, max %.1f ms  (target < 300)\n",
                median(starts), *std::max_element(starts.begin(), starts.end()));

    auto queries = makeQueries(snap, 1000);
    std::vector<double> lat;
    std::size_t hits = 0, empty = 0;
    for (int round = 0; round < 2; ++round) // the first round warms the page cache
    {
        // Only the second round's latencies survive, so the percentiles describe warm searches.
        // hits and empty are not reset and add up over both rounds.
        lat.clear();
        for (const auto& q : queries)
        {
            std::size_t n = 0;
            lat.push_back(timeIt([&] { n = cat->search(bg, q, 60).value().size(); }));
            hits += n;
            empty += n == 0;
        }
    }
    {
        // Sorts indices instead of the latencies themselves, so that each time can still be
        // matched with its query.
        std::vector<std::size_t> order(queries.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](auto a, auto b) { return lat[a] > lat[b]; });
        std::printf("slowest queries:");
        for (std::size_t i = 0; i < 5; ++i)
            std::printf(" \"%s\" %.1f ms;", queries[order[i]].c_str(), lat[order[i]]);
        std::printf("\n");
    }
    // The divisors undo the two rounds: 2,000 searches for the hits, and 2 for the empty count,
    // since both rounds ask the same queries. The 2000.0 must change along with the number of
    // queries or rounds.
    std::printf("search, %zu queries: p50 %.3f ms, p90 %.3f ms, p99 %.3f ms, max %.3f ms; %.1f hits/query, %zu "
                "empty  (target p50 < 1, p99 < 5)\n",
                queries.size(), percentile(lat, 0.5), percentile(lat, 0.9), percentile(lat, 0.99),
                *std::max_element(lat.begin(), lat.end()), static_cast<double>(hits) / 2000.0, empty / 2);

    std::vector<double> page, whole, rated, home12, home30;
    std::size_t wholeCount = 0;
    // The five calls take turns within each pass, so a slow spell of the machine is spread over
    // all of them instead of hitting one figure.
    for (int i = 0; i < 20; ++i)
    {
        page.push_back(timeIt([&] { cat->browse(bg, {.kind = "movie"}); }));
        whole.push_back(
            timeIt([&] { wholeCount = cat->browse(bg, {.kind = "movie", .limit = catalog::kMaxPageSize})->size(); }));
        rated.push_back(timeIt([&] { cat->browse(bg, {.kind = "tv", .rating = 7, .sort = "rating"}); }));
        home30.push_back(timeIt([&] { cat->home(bg, 30); }));
        home12.push_back(timeIt([&] { cat->home(bg, 12); }));
    }
    std::printf("browse films by popularity, first page of 60: median %.2f ms  (target < 30)\n", median(page));
    std::printf("browse films by popularity, the largest page (%zu rows): median %.2f ms\n", wholeCount, median(whole));
    std::printf("browse series rated 7+ by rating: median %.2f ms\n", median(rated));
    std::printf("home, 30 per shelf: median %.2f ms; 12 per shelf: median %.2f ms  (target < 20)\n", median(home30),
                median(home12));

    // The catalog goes first, so its database is no longer in use when the directory is deleted.
    cat.reset();
    std::filesystem::remove_all(dir);
    return 0;
}
