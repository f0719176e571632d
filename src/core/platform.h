#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// std::fopen for a path in any script: on Windows the narrow name would pass through the ANSI
// code page, which can't spell every user's folder.
std::FILE* openFile(const std::filesystem::path& path, const char* mode);

// The program's executable and the player shipped beside it, relative to the program's folder
// and written with '/': "nemra.exe" and "mpv/mpv.exe" on Windows, "nemra" and "mpv/mpv"
// elsewhere.
std::string programFileName();
std::string shippedPlayerFileName();
// What a release build is made for, "windows-amd64" or "linux-arm64": the part of a release
// archive's name that tells the builds apart.
std::string releaseTarget();

// Starts program with args as a process of its own, in a session of its own and holding none
// of this process's open files, and does not wait for it: it outlives this process.
// "starting <program>: <reason>" when it can't be started.
Result<void> startDetached(const std::filesystem::path& program, const std::vector<std::string>& args);

// Memory for big long-lived buffers comes in chunks of this size, aligned to it, so that Linux
// can back each chunk with one transparent huge page: one fault per chunk instead of 512.
inline constexpr std::size_t largeChunkBytes = std::size_t{2} << 20;
// `bytes` (a multiple of largeChunkBytes) of zeroed memory aligned to largeChunkBytes; nullptr
// when the system has none.
void* allocateLarge(std::size_t bytes);
void freeLarge(void* p, std::size_t bytes);

} // namespace nemra::platform
