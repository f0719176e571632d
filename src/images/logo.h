#pragma once

#include <string>

namespace nemra::images
{

// The program's emblem as a 256×256 PNG with a transparent surround: a play sign on a rounded
// tile. Drawn once, on first use.
const std::string& logoPng();

} // namespace nemra::images
