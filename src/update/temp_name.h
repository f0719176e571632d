#pragma once

#include <string>

namespace nemra::update
{

// ".nemra-update-" and 16 random hexadecimal digits: the name of every file or folder an update
// makes in the program's folder.
std::string tempName();

} // namespace nemra::update
