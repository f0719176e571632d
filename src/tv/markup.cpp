/*
 * Fits catalog text to the TV app's labels: braces are neutralised, a genre's first letter is
 * lowered, long text is cut and a kind becomes its Russian word. The functions share no state and
 * lean on core/text to step through UTF-8.
 */
#include "tv/markup.h"

#include "core/text.h"

namespace nemra::tv
{

// Replacing single bytes works in UTF-8, since a brace byte never occurs inside a longer
// character.
std::string plainText(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
    {
        if (c == '{')
            c = '(';
        else if (c == '}')
            c = ')';
    }
    return out;
}

namespace
{

bool isUpper(char32_t cp)
{
    return text::isLetter(cp) && text::toLower(cp) != cp;
}

} // namespace

std::string lowerFirst(std::string_view s)
{
    std::size_t pos = 0;
    char32_t first = text::nextCodePoint(s, pos);
    // A lone character stays as it is, for there is no second one to judge by.
    if (pos >= s.size())
        return std::string(s);
    std::size_t firstEnd = pos;
    char32_t second = text::nextCodePoint(s, pos);
    if (!isUpper(first) || isUpper(second))
        return std::string(s);
    std::string out;
    text::appendUtf8(out, text::toLower(first));
    out.append(s.substr(firstEnd));
    return out;
}

std::string shortRunes(std::string_view s, std::size_t n)
{
    std::size_t pos = 0;
    std::size_t count = 0;
    std::size_t cut = s.size(); // byte offset after n - 1 characters
    while (pos < s.size())
    {
        // With n = 5 and seven ASCII letters, cut becomes 4 when count is 4, which leaves four
        // letters and the ellipsis.
        if (count + 1 == n)
            cut = pos;
        text::nextCodePoint(s, pos);
        ++count;
    }
    if (count <= n)
        return std::string(s);
    // count + 1 never equals 0, so cut would still span the whole string here.
    if (n == 0)
        cut = 0;
    std::string out(text::trimSpace(s.substr(0, cut)));
    out += "…";
    return out;
}

std::string_view kindWord(std::string_view kind)
{
    if (kind == "movie")
        return "фильм";
    if (kind == "tv")
        return "сериал";
    if (kind == "anime")
        return "аниме";
    return {};
}

} // namespace nemra::tv
