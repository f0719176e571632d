#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nemra::desktop
{

// "1.5 ГБ" from a gibibyte up, "700 МБ" below.
std::string sizeText(std::int64_t bytes);
// The text when it has at most n code points; else its first n-1, trimmed, and "…".
std::string shortText(std::string_view text, int n);

} // namespace nemra::desktop
