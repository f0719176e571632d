/*
 * Escapes and unescapes URL text and walks UTF-8 one code point at a time. Both escapers work byte
 * by byte, and parseQuery splits a raw query before unescape decodes the pieces. The Unicode half
 * rests on nextCodePoint and appendUtf8: conversion, lower-casing and trimming decode through the
 * first, and encoding goes through the second. Malformed input turns into U+FFFD there instead of
 * failing, while unescape reports a bad escape with nullopt. Letter, digit and case lookups answer
 * ASCII directly and binary-search sorted tables for the rest.
 */
#include "core/text.h"

#include <algorithm>

#include "core/unicode_tables.h"

namespace nemra::text
{

namespace
{

constexpr char kHex[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
           c == '~';
}

// c is unsigned so that the shift gives an index from 0 to 15 even for bytes above 0x7F. 0x2F
// gives digits 2 and 15, written "%2F".
void appendPercent(std::string& out, unsigned char c)
{
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0F];
}

// Relies on the ranges being sorted and not overlapping. With 10-20 and 30-40, cp 25 lands on the
// second range, whose lo of 30 rules it out.
bool inRanges(const detail::CodeRange* ranges, std::size_t count, char32_t cp)
{
    const auto* end = ranges + count;
    // The first range whose upper end reaches cp is the only one that can hold it.
    const auto* it = std::lower_bound(ranges, end, cp, [](const detail::CodeRange& r, char32_t c) { return r.hi < c; });
    return it != end && it->lo <= cp;
}

constexpr char32_t kReplacement = 0xFFFD;

} // namespace

// Returns -1 for a non-digit, which unescape detects by its sign.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string pathEscape(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s)
    {
        // A path segment may carry these sub-delims literally; ',' and ';' are escaped all the
        // same because some servers treat them as parameter separators.
        if (isUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@')
            out += static_cast<char>(c);
        else
            appendPercent(out, c);
    }
    return out;
}

std::string queryEscape(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s)
    {
        if (isUnreserved(c))
            out += static_cast<char>(c);
        else if (c == ' ')
            out += '+';
        else
            appendPercent(out, c);
    }
    return out;
}

std::optional<std::string> unescape(std::string_view s, bool plusAsSpace)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        char c = s[i];
        if (c == '%')
        {
            // Both digits must lie inside s: "%41" passes with 2 < 3, while "%4" fails with 2 >=
            // 2.
            if (i + 2 >= s.size())
                return std::nullopt;
            int hi = hexValue(s[i + 1]);
            int lo = hexValue(s[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out += static_cast<char>(hi << 4 | lo);
            // Skips the two digits; the loop's own increment passes the '%'.
            i += 2;
        }
        else if (c == '+' && plusAsSpace)
            out += ' ';
        else
            out += c;
    }
    return out;
}

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string out;
    for (const auto& [key, value] : fields)
    {
        // Even an empty key and value leave a '=' in out, so a non-empty out means that a field
        // came before: two empty pairs give "=&=".
        if (!out.empty())
            out += '&';
        out += queryEscape(key);
        out += '=';
        out += queryEscape(value);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view rawQuery)
{
    std::vector<std::pair<std::string, std::string>> out;
    // A part with a bad escape stays raw as a whole, so "a+b%zz" keeps its '+' too.
    auto decode = [](std::string_view part)
    {
        if (auto v = unescape(part, true))
            return std::move(*v);
        return std::string(part);
    };
    // Splitting comes before decoding, so an escaped '&' or '=' (%26, %3D) stays part of its key
    // or value.
    while (!rawQuery.empty())
    {
        auto amp = rawQuery.find('&');
        std::string_view piece = rawQuery.substr(0, amp);
        // The npos test matters: npos + 1 wraps to 0, which would hand back the same text and
        // never end the loop.
        rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
        if (piece.empty())
            continue;
        // Only the first '=' separates: "a=b=c" gives key "a" and value "b=c", and a piece without
        // one gets an empty value.
        auto eq = piece.find('=');
        if (eq == std::string_view::npos)
            out.emplace_back(decode(piece), std::string());
        else
            out.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
    }
    return out;
}

// The lead byte sets the length, its payload bits and the smallest value that length may encode;
// each continuation byte then adds six bits. C3 A9 gives 3 << 6 | 0x29 = U+00E9. Each failure
// advances by one byte only, so a valid character right after a broken sequence is still decoded.
char32_t nextCodePoint(std::string_view s, std::size_t& pos)
{
    if (pos >= s.size())
    {
        ++pos;
        return kReplacement;
    }
    auto byte = [&](std::size_t i)
    {
        return static_cast<unsigned char>(s[i]);
    };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80)
    {
        ++pos;
        return b0;
    }
    std::size_t len;
    char32_t cp;
    char32_t min;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF)
    {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    }
    else if (b0 >= 0xE0 && b0 <= 0xEF)
    {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    }
    else if (b0 >= 0xF0 && b0 <= 0xF4)
    {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    }
    else
    {
        ++pos;
        return kReplacement;
    }
    if (pos + len > s.size())
    {
        ++pos;
        return kReplacement;
    }
    for (std::size_t i = 1; i < len; ++i)
    {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80)
        {
            ++pos;
            return kReplacement;
        }
        cp = cp << 6 | (b & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not valid UTF-8.
    if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
    {
        ++pos;
        return kReplacement;
    }
    pos += len;
    return cp;
}

// The inverse of nextCodePoint: U+00E9 becomes C3 A9. Surrogates and values past U+10FFFF are
// written as U+FFFD, so the bytes appended are always well-formed UTF-8.
void appendUtf8(std::string& out, char32_t cp)
{
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        cp = kReplacement;
    if (cp < 0x80)
        out += static_cast<char>(cp);
    else if (cp < 0x800)
    {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else if (cp < 0x10000)
    {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::u32string toUtf32(std::string_view s)
{
    std::u32string out;
    // Bytes are an upper bound on code points, since each decode consumes at least one byte.
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();)
        out += nextCodePoint(s, pos);
    return out;
}

std::string toUtf8(std::u32string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : s)
        appendUtf8(out, cp);
    return out;
}

char32_t toLower(char32_t cp)
{
    if (cp < 0x80)
        return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
    const auto* begin = detail::kLowerRuns;
    const auto* end = begin + detail::kLowerRunCount;
    // Finds the first run starting after cp, so the one before it is the only run that can hold
    // cp.
    const auto* it = std::upper_bound(begin, end, cp, [](char32_t c, const detail::LowerRun& r) { return c < r.first; });
    if (it == begin)
        return cp;
    --it;
    // The stride check skips code points between a run's members: in a run from 0x100 with stride
    // 2, 0x102 is mapped but 0x101 is returned unchanged.
    if (cp > it->last || (cp - it->first) % static_cast<char32_t>(it->stride) != 0)
        return cp;
    return static_cast<char32_t>(static_cast<std::int32_t>(cp) + it->delta);
}

// Invalid bytes come out as U+FFFD, three bytes each, so the result can be longer than s.
std::string toLower(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();)
        appendUtf8(out, toLower(nextCodePoint(s, pos)));
    return out;
}

bool isLetter(char32_t cp)
{
    if (cp < 0x80)
        return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
    return inRanges(detail::kLetterRanges, detail::kLetterRangeCount, cp);
}

bool isDigit(char32_t cp)
{
    if (cp < 0x80)
        return cp >= '0' && cp <= '9';
    return inRanges(detail::kDigitRanges, detail::kDigitRangeCount, cp);
}

bool isSpace(char32_t cp)
{
    switch (cp)
    {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Returns a view into s, so it lives no longer than the text behind s. A text of spaces only ends
// with begin at the end and yields an empty view.
std::string_view trimSpace(std::string_view s)
{
    std::size_t begin = 0;
    while (begin < s.size())
    {
        // Decodes from a copy of the position, so begin stays on the first character that is not a
        // space.
        std::size_t next = begin;
        if (!isSpace(nextCodePoint(s, next)))
            break;
        begin = next;
    }
    std::size_t end = s.size();
    while (end > begin)
    {
        // Step back to the lead byte of the last code point (at most three continuation bytes).
        std::size_t start = end - 1;
        // For 'a' followed by U+00A0 (61 C2 A0), start moves from A0 back to C2, and the decoded
        // space is dropped whole.
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        std::size_t next = start;
        char32_t cp = nextCodePoint(s, next);
        // With 61 80 the step back reaches 'a', which decodes to one byte and stops short of end.
        if (next != end)
        {
            // The tail is not one well-formed code point: a stray byte, never a space.
            break;
        }
        if (!isSpace(cp))
            break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

} // namespace nemra::text
