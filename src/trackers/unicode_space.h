#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nemra::trackers
{

// Byte length of the Unicode white-space character at s[pos] (ASCII blanks, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), or 0 when there is none.
// Tracker pages pad cells with no-break spaces, which an ASCII-only trim would keep.
std::size_t spaceAt(std::string_view s, std::size_t pos);

// The runs of s between Unicode white space, without empty fields.
std::vector<std::string_view> splitFields(std::string_view s);

} // namespace nemra::trackers
