#pragma once

#include <string>

#include "config/config.h"

namespace nemra::config
{

// The whole record as the TOML text the file holds: top-level keys in field order, then the
// [trackers] table.
std::string toToml(const Config& cfg);

} // namespace nemra::config
