#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/sqlite.h"
#include "state/types.h"

namespace nemra::state
{

// "state.db" in "nemra" under the user's configuration directory (the temporary directory when
// the system has none). It sits beside config.toml, apart from the catalog, so a catalog
// rebuild never touches what the viewer did.
std::filesystem::path defaultDatabasePath();

struct OpenOptions
{
    // Empty: defaultDatabasePath().
    std::filesystem::path path;
    int connections = 2;
    // Unix seconds for the "updated" column; empty: the system clock. Tests order writes with it.
    std::function<std::int64_t()> now;
};

// The viewer's per-title state: preferences and progress, one row per title in each table.
// Shared by every request task; each operation takes one pooled connection for its duration
// (waiting until the context ends). Reads never report errors: a failed read is an empty
// result, so a broken database behaves like an empty one. Every write is one statement, so a
// process killed mid-write leaves the previous row whole.
class Store
{
public:
    static Result<std::unique_ptr<Store>> open(const Context& ctx, const OpenOptions& options = {});
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The title's stored preferences; empty ones when there are none or they can't be read.
    Prefs prefs(const Context& ctx, std::string_view titleId) const;
    // Replaces the title's preferences; the database error, or the context's when no
    // connection could be had.
    Result<void> setPrefs(const Context& ctx, std::string_view titleId, const Prefs& prefs);

    // The title's stored progress; nothing when there is none or it can't be read.
    std::optional<Progress> progress(const Context& ctx, std::string_view titleId) const;
    // Replaces the progress row of p.titleId; "updated" is set to now whatever p carries.
    Result<void> setProgress(const Context& ctx, const Progress& p);
    // Up to limit progress rows, the most recently written first; what was read before a failure.
    std::vector<Progress> recent(const Context& ctx, int limit) const;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    Store() = default;
    std::int64_t now() const;

    std::unique_ptr<sqlite::Pool> pool_;
    std::filesystem::path path_;
    std::function<std::int64_t()> now_;
};

// The schema script, run on every open; each statement is idempotent.
extern const std::string_view kSchema;

} // namespace nemra::state
