#pragma once

#include <array>
#include <string_view>

namespace nemra::release
{

// The picture qualities the viewer chooses from, in the order they are offered.
inline constexpr std::array<std::string_view, 4> kQualityLabels = {"4K", "1080p", "720p", "SD"};

// How a parsed quality is shown and compared: "2160p" is "4K", the rest ("1080p", "720p",
// "SD", empty) as they are.
std::string_view qualityLabel(std::string_view quality);

} // namespace nemra::release
