/*
 * Starts from the stored preferences and lets the query's voice, quality and season replace them
 * one by one.
 */
#include "release/choice.h"

#include <charconv>
#include <limits>
#include <optional>

namespace nemra::release
{

namespace
{

// The first of repeated keys wins. A key with an empty value is still found, so an empty voice
// clears the stored one.
std::optional<std::string_view> firstValue(QueryValues query, std::string_view key)
{
    for (const auto& [k, v] : query)
    {
        if (k == key)
            return v;
    }
    return std::nullopt;
}

// A decimal integer with an optional sign; 0 for anything else, out-of-range values included.
int decimal(std::string_view s)
{
    if (s.starts_with('+'))
    {
        // from_chars rejects a plus sign but accepts a minus, so "+-5" has to be refused by hand.
        s.remove_prefix(1);
        if (s.starts_with('-'))
            return 0;
    }
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be used: "3a" stops at the letter and gives 0.
    if (ec != std::errc() || end != s.data() + s.size())
        return 0;
    return v;
}

} // namespace

void to_json(nlohmann::ordered_json& j, const Choice& c)
{
    j = nlohmann::ordered_json::object();
    j["voice"] = c.voice;
    j["quality"] = c.quality;
    j["season"] = c.season;
}

Choice choiceFrom(QueryValues query, const Prefs& stored)
{
    Choice c{stored.voice, stored.quality, stored.season};
    if (auto v = firstValue(query, "voice"))
        c.voice = *v;
    if (auto v = firstValue(query, "quality"))
        c.quality = *v;
    // An unreadable season sets 0; it does not fall back to the stored one.
    if (auto v = firstValue(query, "season"))
        c.season = decimal(*v);
    return c;
}

} // namespace nemra::release
