#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

namespace nemra::update
{

// Moves each of paths (relative, with '/') from source into folder, in order, keeping the file
// it replaces as "<name>.old". A path missing from source is skipped. On any failure the files
// already replaced are put back from their ".old" copies before the error is returned, so the
// folder holds the old program again; after a success the ".old" files stay for cleanup().
Result<void> replaceFiles(const std::filesystem::path& source, const std::filesystem::path& folder,
                          const std::vector<std::string>& paths);

} // namespace nemra::update
