#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace nemra::update
{

// Where an archive entry lands inside folder. Refused ("bad path in archive: <name>"): a name
// that leaves the folder or names the folder itself after "." and ".." steps are resolved, an
// absolute name, and any backslash or ':' (Windows separators, drive letters and alternate
// streams), which no archive of ours holds.
Result<std::filesystem::path> inside(const std::filesystem::path& folder, std::string_view name);

// Unpacks a zip archive held in memory into folder, entry by entry in the archive's order;
// the first bad entry or error stops it. Folders and files are made with mode 0755. Symbolic
// link entries are refused: nothing an archive holds may point elsewhere.
Result<void> unzip(std::string_view archiveBytes, const std::filesystem::path& folder);

} // namespace nemra::update
