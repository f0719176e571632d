#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/types.h"

namespace nemra::catalog::test
{

// Compresses data into a gzip stream, as the snapshot tool and the update site do.
std::string gzip(std::string_view data);

// The JSON text of a snapshot, in the short-key form.
std::string snapshotJSON(const Snapshot& s);
std::string deltaJSON(const Delta& d);

Title makeTitle(std::string id, std::string kind, std::string title, double pop = 1, double rating = 0, std::int64_t votes = 0,
                std::vector<std::string> genres = {}, std::int64_t year = 0, std::string original = "");

// A small catalog for logic tests: a few films, series and anime with known names, genres,
// ratings and votes, and two shelves.
Snapshot smallSnapshot(std::string version = "2026-01-01T00:00");

// Opens a catalog on dir/catalog.db laid out from the given snapshot.
std::unique_ptr<Catalog> openCatalog(const std::filesystem::path& dir, const Snapshot& s);

} // namespace nemra::catalog::test
