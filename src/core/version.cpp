#include "core/version.h"

#include <mutex>

namespace nemra
{
namespace
{
std::mutex mu;
std::string current = "dev";
} // namespace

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
