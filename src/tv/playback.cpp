/*
 * Reads the queries of the title and play requests and works out what follows from them:
 * preferences to store, the progress to start from and the stream address. A play request goes
 * through parsePlay() first; its result then feeds playProgress() and streamLocation(). Nothing is
 * stored here, the results go back to the caller.
 */
#include "tv/playback.h"

#include <charconv>

#include <fmt/format.h>

namespace nemra::tv
{

namespace
{

// Null means the key is absent, which callers tell apart from an empty value. The pointer is valid
// only while the query's entries live.
const std::string* first(release::QueryValues query, std::string_view key)
{
    for (const auto& [k, v] : query)
    {
        if (k == key)
            return &v;
    }
    return nullptr;
}

// The whole text must be the number: "12a", "+5", an empty string and a value too large for int
// all give nothing.
std::optional<int> integer(std::string_view s)
{
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty())
        return std::nullopt;
    return v;
}

int integerOr0(const std::string* s)
{
    return s ? integer(*s).value_or(0) : 0;
}

} // namespace

std::optional<state::Prefs> titleQuery(const state::Prefs& stored, release::QueryValues query)
{
    const std::string* voice = first(query, "voice");
    const std::string* quality = first(query, "quality");
    const std::string* season = first(query, "season");
    if (!voice && !quality && !season)
        return std::nullopt;
    state::Prefs p = stored;
    // An empty value counts as present and replaces the stored one.
    if (voice)
        p.voice = *voice;
    if (quality)
        p.quality = *quality;
    if (season)
        p.season = integerOr0(season);
    return p;
}

std::optional<PlayRequest> parsePlay(release::QueryValues query)
{
    const std::string* hash = first(query, "hash");
    const std::string* file = first(query, "file");
    // Hexadecimal only: the hash goes into the redirect's Location as it is.
    if (!hash || hash->size() != 40 || hash->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos || !file)
        return std::nullopt;
    auto f = integer(*file);
    if (!f)
        return std::nullopt;
    return PlayRequest{.hash = *hash,
                       .file = *f,
                       .season = integerOr0(first(query, "season")),
                       .episode = integerOr0(first(query, "episode"))};
}

state::Progress playProgress(std::string_view titleId, const PlayRequest& play, const std::optional<state::Progress>& stored)
{
    state::Progress p{
        .titleId = std::string(titleId), .hash = play.hash, .file = play.file, .season = play.season, .episode = play.episode};
    // File indexes mean something only within one torrent, so hash and file must both match. A
    // file left at 600 of 2400 goes on from there; once finished, it starts over.
    if (stored && stored->hash == play.hash && stored->file == play.file && !stored->finished)
    {
        p.position = stored->position;
        p.duration = stored->duration;
    }
    return p;
}

// Hash and file go in unescaped, which relies on parsePlay() having admitted only hexadecimal
// digits and an integer.
std::string streamLocation(std::string_view base, const PlayRequest& play)
{
    return fmt::format("{}/stream/{}/{}", base, play.hash, play.file);
}

} // namespace nemra::tv
