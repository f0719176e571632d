#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "core/error.h"

namespace nemra::platform
{

// The user's configuration directory (Windows: roaming application data; Linux:
// $XDG_CONFIG_HOME or ~/.config); nullopt when the system can't tell.
std::optional<std::filesystem::path> userConfigDir();
// The user's cache directory (Windows: local application data; Linux: $XDG_CACHE_HOME or ~/.cache).
std::optional<std::filesystem::path> userCacheDir();
// The system's temporary directory.
std::filesystem::path tempDir();
// Creates the folder that will hold file, with missing parents (new folders mode 0755); no
// error when it is there already. "creating <dir>: <reason>" otherwise.
Result<void> createParentDir(const std::filesystem::path& file);
// The running program's own file.
std::optional<std::filesystem::path> executablePath();

// Memory for big long-lived buffers comes in chunks of this size, aligned to it, so that Linux
// can back each chunk with one transparent huge page: one fault per chunk instead of 512.
inline constexpr std::size_t largeChunkBytes = std::size_t{2} << 20;
// `bytes` (a multiple of largeChunkBytes) of zeroed memory aligned to largeChunkBytes; nullptr
// when the system has none.
void* allocateLarge(std::size_t bytes);
void freeLarge(void* p, std::size_t bytes);

} // namespace nemra::platform
