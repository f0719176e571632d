#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nemra::tv
{

// The TV app knows eleven colour names of its own and reads anything else as CSS. The accent
// (progress bars, episode stamps, the play icon) is a CSS violet, since the app has no violet
// of its own.
inline constexpr std::string_view kAccent = "#9c6ade";

// Text from the catalog as the TV app should show it. The app reads "{word}" in every visible
// text as markup (an icon, a colour, a line break, or the word without its braces), so a brace
// in a title or an overview would change or lose text; braces become parentheses.
std::string plainText(std::string_view s);

// The first character in lower case when it is an upper-case letter followed by one that is
// not, so a genre reads naturally inside a sentence ("Боевик" → "боевик") while an
// abbreviation ("НФ и Фэнтези") keeps its capitals.
std::string lowerFirst(std::string_view s);

// s when it has at most n characters (code points); otherwise its first n - 1 characters,
// trimmed, and "…".
std::string shortRunes(std::string_view s, std::size_t n);

// "фильм", "сериал", "аниме" for the catalog kinds; empty for any other.
std::string_view kindWord(std::string_view kind);

} // namespace nemra::tv
