#pragma once

#include <string>

namespace nemra
{

// The running program's version: "dev" until the entry sets the release version at start; the
// update check compares against it.
std::string currentVersion();
void setCurrentVersion(std::string version);

} // namespace nemra
