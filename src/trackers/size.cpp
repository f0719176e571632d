/*
 * Converts a printed size to bytes by splitting it into a number and a unit and multiplying the
 * two. A helper that cannot read its part returns nullopt, and parseSize then does the same.
 */
#include "trackers/size.h"

#include <charconv>
#include <cmath>
#include <string>

#include "trackers/unicode_space.h"

namespace nemra::trackers
{

namespace
{

std::optional<std::int64_t> unitFactor(std::string_view unit)
{
    std::string upper(unit);
    for (auto& c : upper)
    {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper == "B")
        return 1;
    if (upper == "KB")
        return std::int64_t{1} << 10;
    if (upper == "MB")
        return std::int64_t{1} << 20;
    if (upper == "GB")
        return std::int64_t{1} << 30;
    if (upper == "TB")
        return std::int64_t{1} << 40;
    return std::nullopt;
}

std::optional<double> parseNumber(std::string_view field)
{
    std::string s(field);
    // Makes a decimal comma readable for from_chars. "1,234.5" becomes "1.234.5", whose unread
    // tail fails the end check below.
    for (auto& c : s)
    {
        if (c == ',')
            c = '.';
    }
    std::string_view digits = s;
    // from_chars does not accept a leading plus.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<std::int64_t> parseSize(std::string_view text)
{
    auto fields = splitFields(text);
    if (fields.size() != 2)
        return std::nullopt;
    auto number = parseNumber(fields[0]);
    auto factor = unitFactor(fields[1]);
    if (!number || !factor)
        return std::nullopt;
    double bytes = *number * static_cast<double>(*factor);
    // 2^63 is the first double that no longer fits; NaN fails both comparisons.
    if (!(bytes >= 0 && bytes < 9223372036854775808.0))
        return std::nullopt;
    // The cast drops the fraction: "1.46 GB" is 1567663063.04 and returns 1567663063.
    return static_cast<std::int64_t>(bytes);
}

} // namespace nemra::trackers
