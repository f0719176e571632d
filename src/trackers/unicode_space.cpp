/*
 * Recognises Unicode white space directly in UTF-8 bytes and splits text at it. splitFields asks
 * spaceAt at each position and skips as many bytes as it reports.
 */
#include "trackers/unicode_space.h"

namespace nemra::trackers
{

std::size_t spaceAt(std::string_view s, std::size_t pos)
{
    if (pos >= s.size())
        return 0;
    // Reads 0 past the end, so a sequence cut short is no space. The cast matters because a signed
    // char would never equal 0xC2.
    auto b = [&](std::size_t i)
    {
        return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : 0u;
    };
    switch (b(0))
    {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
        return 1;
    case 0xC2:
        return (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
    case 0xE1:
        return (b(1) == 0x9A && b(2) == 0x80) ? 3 : 0;
    case 0xE2:
        if (b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
            return 3;
        if (b(1) == 0x81 && b(2) == 0x9F)
            return 3;
        return 0;
    case 0xE3:
        return (b(1) == 0x80 && b(2) == 0x80) ? 3 : 0;
    default:
        return 0;
    }
}

// The fields are views into s. For "700", a no-break space and "MB", the space at position 3 is 2
// bytes long and the second field starts at 5.
std::vector<std::string_view> splitFields(std::string_view s)
{
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    std::size_t start = std::string_view::npos;
    while (pos < s.size())
    {
        if (auto n = spaceAt(s, pos))
        {
            if (start != std::string_view::npos)
                out.push_back(s.substr(start, pos - start));
            start = std::string_view::npos;
            pos += n;
            continue;
        }
        if (start == std::string_view::npos)
            start = pos;
        // Stepping by single bytes is enough: a UTF-8 continuation byte never equals a byte that
        // starts a space.
        ++pos;
    }
    if (start != std::string_view::npos)
        out.push_back(s.substr(start));
    return out;
}

} // namespace nemra::trackers
