/*
 * Works out season and episode numbers from file paths with regular expressions and sorts a
 * torrent's files into seasons and extras. parseEpisode takes a season from the folders, sets
 * extras aside, then tries the file name against explicit patterns before loose ones.
 * groupEpisodes runs it over the files and discards the whole result when the numbers look
 * implausible together. The compiled patterns are shared by cleanName and parseEpisode.
 */
#include "media/episodes.h"

#include <algorithm>
#include <map>
#include <set>

#include <re2/re2.h>

namespace nemra::media
{

namespace
{

// Compiled once for the process: the parser runs over every file of every opened torrent.
struct Patterns
{
    // Each alternative has its own capture, so one of the two stays empty: "Season 2" fills the
    // first, "2 сезон" the second.
    RE2 seasonDir{R"((?i)(?:season|сезон|s)[ ._-]?(\d{1,2})(?:[^\d]|$)|(\d{1,2})[ ._-]*сезон)"};
    // The word must stand between non-letters, so "Operation" is not taken for "op"; digits may
    // follow it, as in "NCOP1".
    RE2 extra{
        R"((?i)(^|[^\pL])(sp|sps|special|specials|ova|ona|nc ?op|nc ?ed|ncop|nced|op|ed|opening|ending|trailer|pv|cm|menu|bonus|extras?|спешл\pL*)(\d*)([^\pL]|$))"};
    RE2 year{R"((19|20)\d\d)"};
    RE2 tech{R"((?i)\d{3,4}x\d{3,4}|\d{3,4}p|x26[45]|h\.?26[45]|10.?bit|\d+ch|(?:^|[^\d])[257]\.[01](?:[^\d]|$))"};
    RE2 seasonEpisode{R"((?i)s(\d{1,2})[ ._-]?e(\d{1,4}))"};
    RE2 seasonXEpisode{R"((?i)(?:^|[^\d])(\d{1,2})x(\d{1,3})(?:[^\d]|$))"};
    // Tried in this order: explicit episode words first, bare numbers last.
    RE2 episodeOnly[5] = {
        RE2{R"((?i)(?:ep(?:isode)?|серия|e)[ ._-]?(\d{1,4})(?:[^\d]|$))"},
        RE2{R"((?i)(\d{1,4})[ ._-]*(?:серия|series|ep))"},
        RE2{R"((?:^|[ _.])-[ _.]?(\d{1,4})(?:v\d)?(?:[ _.\[(]|$))"},
        RE2{R"(\[(\d{1,4})(?:v\d)?\])"},
        RE2{R"((?:^|[ _.])(\d{1,3})(?:[ _.\[(]|$))"},
    };
    RE2 brackets{R"(\[[^\]]*\]|\([^)]*\))"};
};

// The static is built on the first call, safely even from several threads, and is only read
// afterwards.
const Patterns& patterns()
{
    static const Patterns p;
    return p;
}

// The last element of a slash-separated path: "." for an empty path, "/" for only slashes.
std::string_view baseName(std::string_view path)
{
    // One slash is kept so that "///" ends up as "/", while "a/b/" gives "b".
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path.empty())
        return ".";
    if (path == "/")
        return path;
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view withoutExtension(std::string_view name)
{
    auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string collapseSpaces(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    bool gap = false;
    for (char c : s)
    {
        if (isSpace(c))
        {
            // The blank is only noted here and written before the next visible character, so runs
            // shrink to one and both ends come out trimmed.
            gap = !out.empty();
            continue;
        }
        if (gap)
            out.push_back(' ');
        gap = false;
        out.push_back(c);
    }
    return out;
}

// No overflow check is needed: the patterns capture at most four digits. An empty string gives 0.
int number(const std::string& digits)
{
    int v = 0;
    for (char c : digits)
        v = v * 10 + (c - '0');
    return v;
}

} // namespace

std::string cleanName(std::string_view path)
{
    const auto& p = patterns();
    std::string_view element = baseName(path);
    std::string name(withoutExtension(element));
    // A tag becomes a blank, not nothing, so "Show[1080p]Title" keeps its words apart;
    // collapseSpaces removes the surplus.
    RE2::GlobalReplace(&name, p.brackets, " ");
    std::replace(name.begin(), name.end(), '.', ' ');
    std::replace(name.begin(), name.end(), '_', ' ');
    std::string clean = collapseSpaces(name);
    // "[01].mkv" is all tag and extension, so it is shown unchanged.
    if (clean.empty())
        return std::string(element);
    return clean;
}

Episode parseEpisode(const engine::FileEntry& file)
{
    const auto& p = patterns();
    Episode ep{.file = file, .name = cleanName(file.path)};

    std::string_view path = file.path;
    auto slash = path.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
    std::string_view base = withoutExtension(slash == std::string_view::npos ? path : path.substr(slash + 1));

    std::string first, second;
    // This season is provisional: one found in the file name below replaces it.
    if (!dir.empty() && RE2::PartialMatch(dir, p.seasonDir, &first, &second))
        ep.season = number(first.empty() ? second : first);

    // Tested before any episode number, so "OP2" doesn't become episode 2. A matching folder marks
    // every file under it.
    if (RE2::PartialMatch(base, p.extra) || (!dir.empty() && RE2::PartialMatch(dir, p.extra)))
    {
        ep.special = true;
        return ep;
    }

    // Years and picture or sound tags hold digits that would pass for episode numbers.
    std::string cleaned(base);
    RE2::GlobalReplace(&cleaned, p.year, " ");
    RE2::GlobalReplace(&cleaned, p.tech, " ");

    if (RE2::PartialMatch(cleaned, p.seasonEpisode, &first, &second) ||
        RE2::PartialMatch(cleaned, p.seasonXEpisode, &first, &second))
    {
        // "S02E05" gives season 2, number 5, whatever the folder said.
        ep.season = number(first);
        ep.number = number(second);
        return ep;
    }
    // The first pattern to match wins. "Show - 07 [1080p]" has lost its "1080p" by now, fails both
    // word patterns and gets 7 from the dash pattern.
    for (const auto& re : p.episodeOnly)
    {
        if (RE2::PartialMatch(cleaned, re, &first))
        {
            ep.number = number(first);
            break;
        }
    }
    return ep;
}

Grouping groupEpisodes(const std::vector<engine::FileEntry>& files)
{
    std::map<int, std::vector<Episode>> bySeason;
    std::vector<Episode> extras;
    // Held against the file count below: of 10 files at least 5 need a number, and two is the
    // minimum for a torrent of any size.
    std::size_t numbered = 0;
    bool repeated = false;
    std::map<int, std::set<int>> seen;
    for (const auto& f : files)
    {
        Episode ep = parseEpisode(f);
        // Zero doubles as "no number", so a file numbered 00 is listed with the extras too.
        if (ep.special || ep.number == 0)
        {
            extras.push_back(std::move(ep));
            continue;
        }
        ++numbered;
        // Repeats count within one season only: episode 1 of seasons 1 and 2 is no clash.
        repeated = repeated || !seen[ep.season].insert(ep.number).second;
        bySeason[ep.season].push_back(std::move(ep));
    }

    // Repeated numbers, or numbers on only a few files, mean the numbers are not episode
    // numbers (parts, discs, years that slipped through): better a plain list in path order.
    if (repeated || numbered < 2 || numbered * 2 < files.size())
        return {};

    Grouping g;
    g.numbered = true;
    // The map iterates in ascending key order, which gives the groups their order; season 0,
    // meaning none found, comes first.
    for (auto& [season, eps] : bySeason)
    {
        std::stable_sort(eps.begin(), eps.end(), [](const Episode& a, const Episode& b) { return a.number < b.number; });
        g.groups.push_back({season, std::move(eps)});
    }
    std::stable_sort(extras.begin(), extras.end(), [](const Episode& a, const Episode& b) { return a.name < b.name; });
    g.extras = std::move(extras);
    return g;
}

} // namespace nemra::media
