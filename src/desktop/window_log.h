#pragma once

#include <cstdint>
#include <filesystem>

namespace nemra::desktop
{

// The window's log grows across runs; past this size it starts again empty.
inline constexpr std::uintmax_t kWindowLogLimit = 4u << 20;

// Sends the process's log lines to the file (appending, created when missing, emptied first
// when it is over kWindowLogLimit). False, with the log left where it was, when the file can't
// be opened: the window runs without its log then.
bool openWindowLog(const std::filesystem::path& file);

} // namespace nemra::desktop
