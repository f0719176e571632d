#pragma once

#include <string_view>

namespace nemra::catalog
{

// The gzip snapshot compiled into the program.
std::string_view embeddedSnapshot();

} // namespace nemra::catalog
