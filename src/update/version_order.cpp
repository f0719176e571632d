/*
 * Orders dotted version numbers: isNewer() parses both texts and compares them only if both parse,
 * so an unreadable version on either side gives false.
 */
#include "update/version_order.h"

#include <algorithm>
#include <charconv>

namespace nemra::update
{

std::optional<std::vector<std::uint64_t>> parse(std::string_view text)
{
    if (text.starts_with('v'))
        text.remove_prefix(1);
    std::vector<std::uint64_t> out;
    for (;;)
    {
        auto dot = text.find('.');
        auto part = text.substr(0, dot);
        // from_chars alone would take a leading '-' and stop early on "1x"; only digits count.
        if (part.empty() || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        std::uint64_t n = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
        // A part too large for 64 bits is reported through ec and makes the whole version not
        // comparable.
        if (ec != std::errc() || end != part.data() + part.size())
            return std::nullopt;
        out.push_back(n);
        if (dot == std::string_view::npos)
            return out;
        // After a trailing dot the text is empty, so the next round finds an empty part: "1."
        // gives nullopt.
        text.remove_prefix(dot + 1);
    }
}

bool less(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b)
{
    // For {0, 2} and {0, 2, 1} the third step compares 0 with 1, giving true.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i)
    {
        std::uint64_t x = i < a.size() ? a[i] : 0;
        std::uint64_t y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x < y;
    }
    return false;
}

bool isNewer(std::string_view current, std::string_view latest)
{
    auto c = parse(current);
    auto l = parse(latest);
    return c && l && less(*c, *l);
}

} // namespace nemra::update
