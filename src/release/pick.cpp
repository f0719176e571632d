/*
 * Ranks the releases that fit a choice. pick() first drops the ineligible ones, then relaxes the
 * wishes until something is left, then sorts by score(). It works on pointers into the caller's
 * span and copies releases only into the final list. seasonsOf() turns the season text into
 * numbers for both the filter and the score.
 */
#include "release/pick.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "release/quality.h"

namespace nemra::release
{

namespace
{

// Reads the whole text as a decimal integer; "3a", an empty text or an overflowing number gives
// nothing.
std::optional<int> integer(std::string_view s)
{
    // from_chars takes no leading plus, so it is removed here. Without the second check "+-3"
    // would then pass as -3.
    if (s.starts_with('+'))
    {
        s.remove_prefix(1);
        if (s.starts_with('-'))
            return std::nullopt;
    }
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return v;
}

bool hasVoice(const trackers::Release& r, std::string_view voice)
{
    return std::find(r.info.voice.begin(), r.info.voice.end(), voice) != r.info.voice.end();
}

bool covers(const trackers::Release& r, int season)
{
    auto seasons = seasonsOf(r);
    return std::find(seasons.begin(), seasons.end(), season) != seasons.end();
}

// A season of 0 or less asks for none, so the season test is skipped.
bool eligible(const trackers::Release& r, int season)
{
    return r.seeders >= 1 && r.info.source != "CAMRip" && (season <= 0 || covers(r, season));
}

} // namespace

std::vector<int> seasonsOf(const trackers::Release& release)
{
    std::string_view text = release.info.season;
    auto dash = text.find('-');
    // Without a dash, find gives npos and substr takes the whole text. A text starting with a dash
    // leaves nothing before it and so covers no season.
    auto first = integer(text.substr(0, dash));
    if (!first)
        return {};
    int last = *first;
    if (dash != std::string_view::npos)
    {
        // "1-3" sets last to 3. "3-1", "1-x" and "1-51" leave it at the first number, while "1-50"
        // still passes with a difference of 49.
        if (auto e = integer(text.substr(dash + 1)); e && *e >= *first && *e - *first <= 49)
            last = *e;
    }
    std::vector<int> out;
    out.reserve(static_cast<std::size_t>(last - *first + 1));
    // Counting the offset rather than the season keeps the counter from overflowing when last is
    // the largest int.
    for (int i = 0; i <= last - *first; ++i)
        out.push_back(*first + i);
    return out;
}

// Sums independent bonuses: 1080p with 40 seeders makes 340 and beats 4K with 180, which makes
// 330. SD and other labels add nothing.
int score(const trackers::Release& release, int season)
{
    int total = std::min(release.seeders, 200);
    auto label = qualityLabel(release.info.quality);
    if (label == "1080p")
        total += 300;
    else if (label == "720p")
        total += 200;
    else if (label == "4K")
        total += 150;
    if (hasVoice(release, "Дубляж") || hasVoice(release, "Многоголосый"))
        total += 100;
    // Checks only that the release has one season, not which; pick() has already removed those
    // lacking the chosen one.
    if (season > 0 && seasonsOf(release).size() == 1)
        total += 80;
    return total;
}

std::vector<trackers::Release> pick(std::span<const trackers::Release> releases, const Choice& choice)
{
    auto voiceFits = [&](const trackers::Release& r)
    {
        return choice.voice.empty() || hasVoice(r, choice.voice);
    };
    auto qualityFits = [&](const trackers::Release& r)
    {
        // Compared as a label, so the choice must say "4K", not "2160p".
        return choice.quality.empty() || qualityLabel(r.info.quality) == choice.quality;
    };

    std::vector<const trackers::Release*> fit;
    for (const auto& r : releases)
    {
        if (eligible(r, choice.season))
            fit.push_back(&r);
    }
    // Each pass lets go of one more wish; the first that keeps anything decides.
    std::vector<const trackers::Release*> kept;
    // Pass 0 asks for voice and quality, pass 1 for voice alone, pass 2 for neither. With voice A
    // and 4K chosen, a 1080p release in A is kept at pass 1, ahead of any 4K release in another
    // voice.
    for (int pass = 0; pass < 3 && kept.empty(); ++pass)
    {
        for (const auto* r : fit)
        {
            if ((pass > 1 || voiceFits(*r)) && (pass > 0 || qualityFits(*r)))
                kept.push_back(r);
        }
    }

    std::vector<std::pair<int, const trackers::Release*>> scored;
    scored.reserve(kept.size());
    for (const auto* r : kept)
        scored.emplace_back(score(*r, choice.season), r);
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    std::vector<trackers::Release> ranked;
    ranked.reserve(scored.size());
    for (const auto& [s, r] : scored)
        ranked.push_back(*r);
    return ranked;
}

} // namespace nemra::release
