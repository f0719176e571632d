/*
 * Formats byte counts and shortens UTF-8 text for the viewer, cutting between code points.
 */
#include "desktop/format.h"

#include <fmt/format.h>

#include "core/text.h"

namespace nemra::desktop
{
namespace
{

bool continuation(unsigned char c)
{
    // UTF-8 continuation bytes have the form 10xxxxxx.
    return (c & 0xC0) == 0x80;
}

} // namespace

std::string sizeText(std::int64_t bytes)
{
    double gib = static_cast<double>(bytes) / static_cast<double>(std::int64_t{1} << 30);
    if (gib >= 1)
        return fmt::format("{:.1f} ГБ", gib);
    return fmt::format("{:.0f} МБ", static_cast<double>(bytes) / static_cast<double>(std::int64_t{1} << 20));
}

std::string shortText(std::string_view text, int n)
{
    int points = 0;
    std::size_t cut = text.size();
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (continuation(static_cast<unsigned char>(text[i])))
            continue;
        // Remembers the byte where the n-th point begins: for n = 4, "привет" is cut at byte 6 and
        // becomes "при…".
        if (points == n - 1)
            cut = i;
        ++points;
    }
    if (points <= n)
        return std::string(text);
    return std::string(text::trimSpace(text.substr(0, cut))) + "…";
}

} // namespace nemra::desktop
