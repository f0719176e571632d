#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace nemra::update
{

// "v0.2.0" → {0, 2, 0}: one leading "v" dropped, then decimal numbers between dots. Any part
// that is not a number (an empty one included) makes the version not comparable: nullopt.
std::optional<std::vector<std::uint64_t>> parse(std::string_view text);

// Element by element, a missing element counting as 0, so 0.2 and 0.2.0 are equal.
bool less(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b);

// True when both texts are comparable and current comes before latest.
bool isNewer(std::string_view current, std::string_view latest);

} // namespace nemra::update
