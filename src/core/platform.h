#pragma once

#include <filesystem>
#include <optional>

namespace nemra::platform
{

// The user's configuration directory (Windows: roaming application data; Linux:
// $XDG_CONFIG_HOME or ~/.config); nullopt when the system can't tell.
std::optional<std::filesystem::path> userConfigDir();
// The user's cache directory (Windows: local application data; Linux: $XDG_CACHE_HOME or ~/.cache).
std::optional<std::filesystem::path> userCacheDir();
// The system's temporary directory.
std::filesystem::path tempDir();
// The running program's own file.
std::optional<std::filesystem::path> executablePath();

} // namespace nemra::platform
