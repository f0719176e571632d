#pragma once

#include <string>
#include <string_view>

namespace nemra::text
{

// s in double quotes with quotes, backslashes and unprintable characters escaped as Go's %q
// writes them (error messages that show a word as the user typed it).
std::string quote(std::string_view s);

} // namespace nemra::text
