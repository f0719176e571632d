#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/types.h"
#include "core/context.h"
#include "core/error.h"
#include "core/sqlite.h"

namespace nemra::catalog
{

// The search form of a text: lower case, "ё" as "е", every run of characters that are neither
// letters nor decimal digits as one blank, no blanks at the ends. Stored search names and
// queries both go through it, so that the two sides meet; release-name comparison uses it too.
std::string normalize(std::string_view text);

// "catalog.db" in "nemra" under the user's cache directory (the temporary directory when the
// system has none).
std::filesystem::path defaultDatabasePath();

// What Browse filters and how it orders. Zero and empty fields mean "any".
struct Filter
{
    std::string kind;
    std::string genre;
    std::int64_t year = 0;  // the earliest year
    double rating = 0;      // the lowest rating
    std::string sort;       // "rating", "year", anything else: popularity
    std::int64_t limit = 0; // 0 or less: 60
    std::int64_t offset = 0;
};

struct OpenOptions
{
    // Empty: defaultDatabasePath().
    std::filesystem::path path;
    // The gzip snapshot to lay out; empty: the one built into the program.
    std::string_view snapshotGzip;
    int connections = 4;
};

// The local title database. Created once, shared by every request task: each operation takes
// one pooled connection for its duration. Reads never report errors: a failed statement or a
// context that ends before a connection is free gives what was read so far.
class Catalog
{
public:
    static Result<std::unique_ptr<Catalog>> open(const Context& ctx, const OpenOptions& options = {});
    ~Catalog();
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    // The version of the snapshot built into the program, which deltas are made against.
    [[nodiscard]] const std::string& base() const { return base_; }
    // The version the content is at now; empty when unknown or no connection could be had.
    std::string version(const Context& ctx) const;

    // The title with its overview, or nothing.
    std::optional<Title> get(const Context& ctx, std::string_view id) const;
    // The shelves in display order, each with at most limit titles; empty shelves left out.
    std::vector<ShelfView> home(const Context& ctx, int limit) const;

    // Titles whose search name has every query word as a word prefix; those whose name begins
    // with the whole query first, then by popularity.
    std::vector<Title> search(const Context& ctx, std::string_view query, int limit) const;
    std::vector<Title> browse(const Context& ctx, const Filter& filter) const;
    // Genre names of a kind, most used first; nothing when no connection could be had.
    std::optional<std::vector<std::string>> genres(const Context& ctx, std::string_view kind) const;

    // Applies a delta made against base() in one savepoint: all of it or none.
    Result<void> apply(const Context& ctx, std::string_view base, std::string_view version, const std::vector<Title>& upsert,
                       const std::vector<std::string>& remove, const std::vector<Shelf>& shelves);

    void close();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    Catalog() = default;

    std::unique_ptr<sqlite::Pool> pool_;
    std::string base_;
    std::filesystem::path path_;
};

// The write steps, on the caller's connection (inside the caller's savepoint).
Result<void> upsert(sqlite::Database& db, const Title& t);
Result<void> setShelves(sqlite::Database& db, const std::vector<Shelf>& shelves);
Result<void> setMeta(sqlite::Database& db, const std::vector<std::pair<std::string, std::string>>& values);
// Replaces the whole content with a snapshot, in one savepoint.
Result<void> load(sqlite::Database& db, const Snapshot& snapshot);

// The schema script, run on every open.
extern const std::string_view kSchema;

} // namespace nemra::catalog
