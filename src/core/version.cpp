/*
 * Keeps the build's fixed version string and a replaceable copy that starts out equal to it.
 */
#include "core/version.h"

#include <mutex>

#ifndef NEMRA_VERSION
#error "NEMRA_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace nemra
{
namespace
{
std::mutex mu;
std::string current(NEMRA_VERSION);
} // namespace

std::string_view programVersion()
{
    return NEMRA_VERSION;
}

// Returns a copy made under mu, so a later set can't alter the caller's string.
std::string currentVersion()
{
    std::lock_guard lock(mu);
    return current;
}

void setCurrentVersion(std::string version)
{
    std::lock_guard lock(mu);
    current = std::move(version);
}

} // namespace nemra
