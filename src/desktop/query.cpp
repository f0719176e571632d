/*
 * Builds percent-encoded query strings. Text values go through one escaping routine, numbers are
 * written as they are, and parameters come in alphabetical order.
 */
#include "desktop/query.h"

#include <fmt/format.h>

namespace nemra::desktop
{
namespace
{

bool unreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
           c == '~';
}

std::string escape(std::string_view s, bool query)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() * 3);
    // Bytes are taken as unsigned: a negative char would index outside kHex. The letter "Я", bytes
    // D0 AF, becomes %D0%AF.
    for (unsigned char c : s)
    {
        if (unreserved(c))
            out += static_cast<char>(c);
        else if (c == ' ' && query)
            out += '+';
        else
        {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

} // namespace

std::string queryEscape(std::string_view s)
{
    return escape(s, true);
}

// A space becomes %20 here, not "+". A slash is escaped too, so pass one path segment at a time.
std::string pathEscape(std::string_view s)
{
    return escape(s, false);
}

std::string browseQuery(std::string_view kind, std::string_view genre, std::string_view sort, int year, int offset)
{
    std::string q = fmt::format("genre={}&kind={}&limit=60&offset={}", queryEscape(genre), queryEscape(kind), offset);
    if (sort == "rating")
        q += "&rating=7";
    q += fmt::format("&sort={}", queryEscape(sort));
    // Year 0 or below means no filter, and the parameter is left out.
    if (year > 0)
        q += fmt::format("&year={}", year);
    return q;
}

std::string choiceQuery(std::string_view voice, std::string_view quality, int season)
{
    std::string q = fmt::format("quality={}", queryEscape(quality));
    // Season follows the same rule, while quality and voice are sent even when empty.
    if (season > 0)
        q += fmt::format("&season={}", season);
    q += fmt::format("&voice={}", queryEscape(voice));
    return q;
}

} // namespace nemra::desktop
