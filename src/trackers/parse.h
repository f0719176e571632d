#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "trackers/info.h"

namespace nemra::trackers
{

// Reads a tracker's release title. Never fails: whatever it does not recognise stays empty.
// Thread-safe; the patterns are compiled on first use and shared.
Info parse(std::string_view title);

// Compiles every title pattern now, so the first search does not pay for it.
void warmUp();

namespace detail
{
// The voice labels of a title found with one search per pattern, as parse does when its
// combined pattern set cannot run; tests compare the two.
std::vector<std::string> voicesOneByOne(std::string_view title);
} // namespace detail

} // namespace nemra::trackers
