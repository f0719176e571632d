#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nemra::images
{

// A PNG file of 8-bit RGBA pixels, rows top to bottom, four bytes per pixel.
std::string encodePng(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba);

} // namespace nemra::images
