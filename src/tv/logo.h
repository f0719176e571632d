#pragma once

#include <string>

namespace nemra::tv
{

// The program's logo for the TV app's menu: a 256 by 256 PNG picture with an alpha channel (a
// violet disc with a white play mark on a transparent ground), drawn once on first use.
const std::string& logoPNG();

} // namespace nemra::tv
