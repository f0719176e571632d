// Release-title parsing throughput over a realistic mix of titles, and the time to read one
// 300-row search page of each site (HTML parse plus row rules).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include <iconv.h>

#include "trackers/cp1251.h"
#include "trackers/html.h"
#include "trackers/parse.h"
#include "trackers/scrape.h"

using namespace nemra::trackers;
using Clock = std::chrono::steady_clock;

namespace
{

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Time this thread spent on a core, in milliseconds: on a machine shared with other work the
// wall clock also counts the waits for a core.
double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Wall and CPU samples of repeated runs. Each run() appends one value to both vectors, so equal
// indexes belong to the same run.
struct Timing
{
    std::vector<double> wall;
    std::vector<double> cpu;

    template <class Fn>
    void run(Fn&& fn)
    {
        auto w = Clock::now();
        // The CPU clock starts after the wall clock and is read before it at the end, so the wall
        // interval encloses the CPU one.
        double c = cpuMs();
        fn();
        cpu.push_back(cpuMs() - c);
        wall.push_back(ms(Clock::now() - w));
    }
};

// Sorts its own copy and takes the element at half the size: index 2 of 5 runs, index 10 of 21.
// With an even count it would give the upper of the two middle values. An empty vector has no
// valid result.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Returns a reference into v, so v must outlive the use of the result and must not be empty. The
// distribution includes both ends, hence size() - 1 as the upper one.
template <class T>
const T& pick(std::mt19937& rng, const std::vector<T>& v)
{
    return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
}

// Titles shaped like the two sites write them: names, year, source and quality tags, codec,
// HDR, voice-code lists, voice words, studios and season ranges in varying combinations.
std::vector<std::string> titles(std::size_t n)
{
    // With a fixed seed, repeated runs of one build parse the same titles, which keeps their
    // timings comparable.
    std::mt19937 rng(42);
    const std::vector<std::string> names = {
        "Матрица / The Matrix",
        "Дюна: Часть вторая / Dune: Part Two",
        "Ёлки 2",
        "Во все тяжкие / Breaking Bad",
        "Игра престолов / Game of Thrones",
        "Атака титанов / Shingeki no Kyojin",
        "Мастер и Маргарита",
        "Оппенгеймер / Oppenheimer",
        "Секретные материалы / The X-Files",
        "Ходячие мертвецы / The Walking Dead",
        "Твоё имя / Kimi no Na wa",
        "Брат 2",
    };
    const std::vector<std::string> sources = {"WEB-DL",  "WEB-DLRip", "WEBRip",  "BDRip",  "BDRemux",
                                              "HDRip",   "BDRip-AVC", "HDTVRip", "DVDRip", "UHD BDRip",
                                              "Blu-Ray", "HDRip-AVC", "CAMRip",  "TS"};
    const std::vector<std::string> qualities = {"2160p", "1080p", "720p", "4K", "1080i", "", "480p", "XviD"};
    const std::vector<std::string> codecs = {"", "HEVC", "x265 10bit", "H.264", "AVC", "[H.265/2160p]", ""};
    // An entry listed twice is drawn twice as often: two of these seven are empty, so about 2 in 7
    // titles carry no HDR tag.
    const std::vector<std::string> hdrs = {"", "", "HDR", "HDR10+", "Dolby Vision", "DV", "SDR"};
    const std::vector<std::string> codeLists = {
        "| D |", "| D, P, A |", "| P2, L1 |", "| A |", "| L |", "", "| D, P, P2, A, L2, L1 |", "| Лицензия |"};
    const std::vector<std::string> words = {"",
                                            "Dub + Original + Sub",
                                            "MVO",
                                            "Rus, Eng + Subs",
                                            "Профессиональный многоголосый",
                                            "Авторский (Гоблин)",
                                            "AVO Володарский",
                                            "Любительский",
                                            "DVO"};
    const std::vector<std::string> studios = {
        "",          "LostFilm",        "HDrezka Studio", "Кубик в Кубе", "Jaskier, NewStudio",
        "AniLibria", "Dream Cast, RHS", "Red Head Sound", "TVShows",      "Пифагор"};
    // Two empty entries of eight leave about a quarter of the titles without a season, as films
    // are. The season is drawn apart from the name, so a film name can also get one.
    const std::vector<std::string> seasons = {"", "", "S01", "S01-S03", "S02E05", "Сезон: 4", "1-3 сезон", "[01x05 из 10]"};

    std::vector<std::string> out;
    out.reserve(n);
    std::uniform_int_distribution<int> year(1960, 2026);
    for (std::size_t i = 0; i < n; ++i)
    {
        // An empty pick still leaves its separating space, so titles contain runs of spaces: no
        // season gives "Брат 2 (1997)  BDRip", with two spaces before the source.
        std::string t = pick(rng, names) + " (" + std::to_string(year(rng)) + ") ";
        t += pick(rng, seasons) + " " + pick(rng, sources) + " " + pick(rng, qualities) + " " + pick(rng, codecs) + " " +
             pick(rng, hdrs) + " " + pick(rng, codeLists) + " " + pick(rng, words);
        // The brackets are added together with the studio, so an empty pick doesn't leave "()" at
        // the end of a title.
        if (const auto& s = pick(rng, studios); !s.empty())
            t += " (" + s + ")";
        out.push_back(std::move(t));
    }
    return out;
}

std::string toWindows1251(const std::string& utf8)
{
    iconv_t cd = iconv_open("WINDOWS-1251", "UTF-8");
    // A windows-1251 character takes one byte and a UTF-8 one takes at least one, so a buffer of
    // the input's size is large enough.
    std::string out(utf8.size(), '\0');
    char* src = const_cast<char*>(utf8.data());
    std::size_t srcLeft = utf8.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    // iconv lowers dstLeft by the bytes it wrote; taking the rest off the size drops the unused
    // zero bytes at the end.
    out.resize(out.size() - dstLeft);
    return out;
}

// Builds a listing page with the given number of rows around the generated titles. Titles repeat
// from the start when there are more rows than names, so names must not be empty.
std::string rutorPage(const std::vector<std::string>& names, std::size_t rows)
{
    std::string page = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>rutor.info</title></head><body>
<div id="index"><table width="100%"><tr class="backgr"><td>Добавлен</td><td colspan="2">Название</td><td>Размер</td><td>Пиры</td></tr>)";
    for (std::size_t i = 0; i < rows; ++i)
    {
        page += i % 2 ? R"(<tr class="tum">)" : R"(<tr class="gai">)";
        // The info hash is one letter repeated 40 times, from 'a' to 'f' by i % 6, which keeps it
        // valid hex. Row 7 gets forty times 'b', the same as row 1; the rows still differ in the
        // number in their links.
        page += R"(<td>16&nbsp;Май&nbsp;26</td><td colspan = "2"><a class="downgif" href="//d.rutor.info/download/)" +
                std::to_string(i) + R"("><img src="d.gif" alt="D" /></a><a href="magnet:?xt=urn:btih:)" +
                std::string(40, 'a' + static_cast<char>(i % 6)) +
                R"(&dn=rutor.info&tr=udp://opentor.net:6969"><img src="m.png" alt="M" /></a>
<a href="/torrent/)" +
                std::to_string(i) + "/x\">" + names[i % names.size()] + " </a></td>";
        // Every third row has an extra comments cell, so the size is the fourth cell there and the
        // third in the other rows.
        if (i % 3 == 0)
            page += R"(<td align="right">12<img src="com.gif" alt="C" /></td>)";
        // The numbers cycle at different lengths: row 45 shows 6.28 GB (1 + 45 % 40), 45 seeders
        // (45 % 97) and 6 leechers (45 % 13).
        page += R"(
<td align="right">)" +
                std::to_string(1 + i % 40) +
                R"(.28&nbsp;GB</td><td align="center"><span class="green"><img src="up.gif" alt="S" />&nbsp;)" +
                std::to_string(i % 97) + R"(</span>&nbsp;<img src="down.gif" alt="L" /><span class="red">&nbsp;)" +
                std::to_string(i % 13) + "</span></td></tr>\n";
    }
    page += "</table></div></body></html>";
    return page;
}

// The text is UTF-8 although its meta tag already names windows-1251. It has to go through
// toWindows1251 before the bytes match that tag.
std::string nnmPageUtf8(const std::vector<std::string>& names, std::size_t rows)
{
    std::string page = R"(<!DOCTYPE html><html><head><meta charset="windows-1251"></head><body>
<table class="forumline tablesorter" width="100%"><thead><tr><th></th><th>Forum</th><th>Topic</th><th>Author</th><th>DL</th><th>Size</th><th>S</th><th>L</th><th>R</th><th>Added</th></tr></thead><tbody>)";
    for (std::size_t i = 0; i < rows; ++i)
    {
        // Topic number and byte count grow with i, so rows stay distinct even where titles repeat.
        // The byte count agrees with the rounded text next to it: 17395138847 / 2^30 is about
        // 16.2. Seeders run from 0 to 49.
        page += R"(<tr class="prow1"><td align="center"><img src="icon.gif" width="12" height="9"></td>
<td align="center"><a class="gen" href="tracker.php?f=1296&nm=x">Зарубежные Фильмы (UHD)</a></td>
<td title="" class="genmed"><a class="genmed topictitle" href="viewtopic.php?t=)" +
                std::to_string(1500000 + i) + "\"><b>" + names[i % names.size()] +
                R"(</b></a>&nbsp;<span class="gensmall" title="Платиновая раздача"><img src="platinum.gif"> </span></td>
<td align="center"><a class="genmed" href="tracker.php?pid=6502380">Optimus</a></td>
<td align="center" nowrap="nowrap"><a href="download.php?id=1206855" rel="nofollow" class="genmed">[ <b>DL</b> ]</a></td>
<td align="center" title=" 3.98&nbsp;MB/s " nowrap="nowrap" class="gensmall"><u>)" +
                std::to_string(17395138847 + i) + R"(</u> 16.2 GB</td>
<td align="center" title="Seeders" class="seedmed"><b>)" +
                std::to_string(i % 50) + R"(</b></td><td align="center" title="Leechers" class="leechmed"><b>1</b></td>
<td align="center" class="gensmall">9</td><td align="center" class="gensmall"><u>1778998411</u> 17-05-2026<br>09:13</td></tr>
)";
    }
    page += "</tbody></table></body></html>";
    return page;
}

} // namespace

int main()
{
    constexpr std::size_t kTitles = 10000;
    auto list = titles(kTitles);

    Timing compile;
    // Runs before the first parse(), so the cost of preparing the title patterns gets its own
    // figure and stays out of the first title run.
    compile.run([] { warmUp(); });

    // A checksum keeps the compiler from dropping the work.
    std::size_t sink = 0;
    Timing titleRuns;
    // One sample is a pass over the whole list, so the median is the time for 10,000 titles and
    // not for one.
    for (int r = 0; r < 5; ++r)
    {
        titleRuns.run(
            [&]
            {
                for (const auto& t : list)
                {
                    Info info = parse(t);
                    sink += info.voice.size() + info.quality.size() + info.season.size();
                }
            });
    }
    double parseMs = median(titleRuns.wall);
    double parseCpuMs = median(titleRuns.cpu);

    constexpr std::size_t kRows = 300;
    std::string rutor = rutorPage(list, kRows);
    Timing rutorRuns;
    for (int r = 0; r < 21; ++r)
    {
        // Declared outside the timed function so the count can be checked after the clocks stop;
        // freeing the releases isn't timed either. The parsed document is local to the function,
        // so its release is.
        std::vector<Release> releases;
        rutorRuns.run(
            [&]
            {
                auto doc = html::Document::parse(rutor);
                releases = parseRutor(*doc);
            });
        // A page that yields another number of rows ends the program with 1 before any figures are
        // printed, so a fast but incomplete read can't pass as a good result.
        if (releases.size() != kRows)
        {
            std::fprintf(stderr, "RuTor page gave %zu releases, want %zu\n", releases.size(), kRows);
            return 1;
        }
    }

    // The NNM-Club page travels in windows-1251: decoding is part of reading it.
    std::string nnmUtf8 = nnmPageUtf8(list, kRows);
    // Encoding the page is preparation and happens once, outside the timing; the runs below time
    // the way back, from windows-1251.
    std::string nnm = toWindows1251(nnmUtf8);
    Timing nnmRuns;
    for (int r = 0; r < 21; ++r)
    {
        std::vector<Release> releases;
        nnmRuns.run(
            [&]
            {
                auto doc = html::Document::parse(decodeWindows1251(nnm));
                releases = parseNNM(*doc);
            });
        if (releases.size() != kRows)
        {
            std::fprintf(stderr, "NNM-Club page gave %zu releases, want %zu\n", releases.size(), kRows);
            return 1;
        }
    }

    // The warm-up ran once, so index 0 is its single sample.
    std::printf("title patterns compiled once: %.1f ms wall, %.1f ms cpu\n", compile.wall[0], compile.cpu[0]);
    // The rate divides by CPU time, so waiting for a core doesn't lower it: 250 ms for 10,000
    // titles gives 40,000 titles/s. Printing sink % 10 is what makes the checksum an observable
    // result.
    std::printf("Parse: %zu titles, median of 5 runs: %.1f ms wall, %.1f ms cpu = %.0f titles/s per core "
                "(target >= 20000) [%zu]\n",
                kTitles, parseMs, parseCpuMs, static_cast<double>(kTitles) / (parseCpuMs / 1000.0), sink % 10);
    std::printf("RuTor 300-row page (%zu KB), parse + rows, median of 21: %.2f ms wall, %.2f ms cpu (target < 20 ms)\n",
                rutor.size() / 1024, median(rutorRuns.wall), median(rutorRuns.cpu));
    // The KB figure is that of the encoded page, which is smaller than the UTF-8 text because a
    // Cyrillic letter takes one byte instead of two.
    std::printf("NNM-Club 300-row page (%zu KB, windows-1251), decode + parse + rows, median of 21: %.2f ms wall, "
                "%.2f ms cpu (target < 20 ms)\n",
                nnm.size() / 1024, median(nnmRuns.wall), median(nnmRuns.cpu));
    return 0;
}
