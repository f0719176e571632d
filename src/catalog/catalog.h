#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/normalize.h"
#include "catalog/search.h"
#include "catalog/types.h"
#include "core/context.h"
#include "core/error.h"
#include "core/sqlite.h"

namespace nemra::catalog
{

// "catalog.db" in "nemra" under the user's cache directory (the temporary directory when the
// system has none).
std::filesystem::path defaultDatabasePath();

struct OpenOptions
{
    // Empty: defaultDatabasePath().
    std::filesystem::path path;
    // The gzip snapshot to lay out; empty: the one built into the program.
    std::string_view snapshotGzip;
    int connections = 4;
};

// The local title database. Created once, shared by every request task: each operation takes
// one pooled connection for its duration. A read fails with the database's error when a
// statement fails, and with the context's error (Canceled, DeadlineExceeded) when the context
// ends before a connection is free, so that callers can tell a broken store from a caller that
// went away.
class Catalog
{
public:
    // Opens (or creates) the database and lays out the snapshot when the database holds another
    // one. A damaged database file is moved aside first and laid out afresh.
    static Result<std::unique_ptr<Catalog>> open(const Context& ctx, const OpenOptions& options = {});
    ~Catalog();
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    // The version of the snapshot built into the program, which deltas are made against.
    [[nodiscard]] const std::string& base() const { return base_; }
    // The version the content is at now; empty when the database records none.
    Result<std::string> version(const Context& ctx) const;

    // The title with its overview, or nothing when there is no such title.
    Result<std::optional<Title>> get(const Context& ctx, std::string_view id) const;
    // The shelves in display order, each with at most limit titles; empty shelves left out.
    Result<std::vector<ShelfView>> home(const Context& ctx, int limit) const;

    // Titles whose search name has every query word as a word prefix; those whose name begins
    // with the whole query first, then by popularity.
    Result<std::vector<Title>> search(const Context& ctx, std::string_view query, int limit) const;
    Result<std::vector<Title>> browse(const Context& ctx, const Filter& filter) const;
    // Genre names of a kind, most used first.
    Result<std::vector<std::string>> genres(const Context& ctx, std::string_view kind) const;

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
