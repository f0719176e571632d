#pragma once

#include <string>
#include <string_view>

namespace nemra
{

// The version this build was made as, "v" and the project version CMake holds: the one place
// the version is written.
std::string_view programVersion();

// The running program's version: programVersion() unless a test pretends to be another
// release; the update check compares against it.
std::string currentVersion();
void setCurrentVersion(std::string version);

} // namespace nemra
