#pragma once

#include <filesystem>

#include "core/error.h"

namespace nemra::catalog
{

// The database is only a cache of the snapshot built into the program, so a damaged one is
// worth nothing but evidence: when SQLite finds the file at path damaged (or no database at
// all), it is moved aside with its -wal and -shm files as "<name>.damaged-<UTC time>" and a
// warning names both paths, which leaves the place free for a fresh lay-out. A missing or sound
// file stays where it is. A check that can't be made (no permission, I/O) is an error naming
// the file.
Result<void> setAsideIfDamaged(const std::filesystem::path& path);

} // namespace nemra::catalog
