#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace nemra::trackers
{

// Reads a size as trackers print it, "1.46 GB", "1,46 GB" or "700&nbsp;MB": a number, a blank
// and one of B, KB, MB, GB, TB in any letter case (binary multiples). Anything else, a
// negative or an out-of-range size included, is not a size.
std::optional<std::int64_t> parseSize(std::string_view text);

} // namespace nemra::trackers
