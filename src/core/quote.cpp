/*
 * Writes a string as a double-quoted literal by walking it one UTF-8 sequence at a time.
 * decodeRune gives the code point and its length, printable decides whether its bytes can be
 * copied unchanged, and quote chooses the escape. A byte that can't be decoded is escaped alone
 * and the walk resumes at the next one, so malformed input still gives output and no byte is lost.
 */
#include "core/quote.h"

#include <optional>

#include <fmt/format.h>

namespace nemra::text
{
namespace
{

// Decodes one UTF-8 sequence at s[i]; nullopt for a byte that starts no valid sequence.
std::optional<char32_t> decodeRune(std::string_view s, std::size_t i, std::size_t& len)
{
    // The caller must pass i below s.size(), as the first byte is read unchecked. len is written
    // on success alone.
    auto b = static_cast<unsigned char>(s[i]);
    char32_t cp;
    std::size_t n;
    // The smallest code point that needs n bytes, used below to refuse overlong forms: C0 AF
    // decodes to 0x2f, which is under 0x80, so it is no valid sequence.
    char32_t min;
    if (b < 0x80)
    {
        len = 1;
        return b;
    }
    if ((b & 0xe0) == 0xc0)
        n = 2, cp = b & 0x1f, min = 0x80;
    else if ((b & 0xf0) == 0xe0)
        n = 3, cp = b & 0x0f, min = 0x800;
    else if ((b & 0xf8) == 0xf0)
        n = 4, cp = b & 0x07, min = 0x10000;
    else
        return std::nullopt;
    // Must come before the loop, which reads up to s[i + n - 1]. A sequence cut off by the end of
    // the string fails here and quote escapes its bytes singly.
    if (i + n > s.size())
        return std::nullopt;
    for (std::size_t k = 1; k < n; ++k)
    {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xc0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (c & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return std::nullopt;
    len = n;
    return cp;
}

// Go's unicode.IsPrint for the characters that can reach a command line: controls, the
// separators other than the ASCII blank, format characters, private use and non-characters
// are escaped; letters, marks, digits, punctuation and symbols are printed.
bool printable(char32_t cp)
{
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0xa0) || cp == 0xad)
        return false;
    if (cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200f) || (cp >= 0x2028 && cp <= 0x202f) || (cp >= 0x205f && cp <= 0x206f) ||
        cp == 0x3000 || cp == 0xfeff || (cp >= 0xfff9 && cp <= 0xfffb))
        return false;
    if (cp == 0x061c || cp == 0x180e || (cp >= 0x0600 && cp <= 0x0605) || cp == 0x06dd || cp == 0x070f ||
        (cp >= 0xe0000 && cp <= 0xe007f))
        return false;
    if ((cp >= 0xe000 && cp <= 0xf8ff) || cp >= 0xf0000)
        return false;
    // The mask drops the lowest bit and the plane number, so the last two code points of a plane
    // match: 0x1fffe and 0x1ffff both give 0xfffe.
    if ((cp & 0xfffe) == 0xfffe || (cp >= 0xfdd0 && cp <= 0xfdef))
        return false;
    return true;
}

} // namespace

std::string quote(std::string_view s)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();)
    {
        std::size_t len = 1;
        auto cp = decodeRune(s, i, len);
        if (!cp)
        {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
            ++i;
            continue;
        }
        switch (*cp)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        default:
            if (printable(*cp))
                out.append(s.substr(i, len));
            else if (*cp < 0x20 || *cp == 0x7f)
                out += fmt::format("\\x{:02x}", static_cast<unsigned>(*cp));
            else if (*cp < 0x10000)
                out += fmt::format("\\u{:04x}", static_cast<unsigned>(*cp));
            else
                out += fmt::format("\\U{:08x}", static_cast<unsigned>(*cp));
        }
        i += len;
    }
    out += '"';
    return out;
}

} // namespace nemra::text
