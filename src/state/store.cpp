/*
 * Keeps each title's preferences and playback progress in a SQLite database, one row per title in
 * each table. Store::open picks the path, creates the directory, opens the connection pool and
 * applies the schema before it hands out a store. Each later read or write leases a connection,
 * takes a prepared statement from it, binds the values and runs it. Reads answer a failure as if
 * nothing were stored, while writes return the error.
 */
#include "state/store.h"

#include <chrono>
#include <system_error>

#include "core/platform.h"

namespace nemra::state
{

// Runs on every open, so each statement must be repeatable. IF NOT EXISTS leaves an existing table
// as it is, which means a column added here does not reach databases that already have the table.
// In WAL mode readers and a writer do not block each other, which suits a pool of connections.
const std::string_view kSchema = R"(
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS prefs (
	title_id TEXT PRIMARY KEY,
	voice TEXT,
	quality TEXT,
	season INTEGER,
	updated INTEGER
);
CREATE TABLE IF NOT EXISTS progress (
	title_id TEXT PRIMARY KEY,
	hash TEXT,
	file INTEGER,
	season INTEGER,
	episode INTEGER,
	position REAL,
	duration REAL,
	finished INTEGER,
	updated INTEGER
);
-- The continue list reads the newest rows first; without this every read sorts the whole table.
CREATE INDEX IF NOT EXISTS progress_updated ON progress (updated);
)";

namespace
{

// Store::prefs reads these columns by position: voice 0, quality 1, season 2.
constexpr std::string_view kPrefsSQL = "SELECT voice, quality, season FROM prefs WHERE title_id = ?";
constexpr std::string_view kSetPrefsSQL =
    "INSERT OR REPLACE INTO prefs (title_id, voice, quality, season, updated) VALUES (?, ?, ?, ?, ?)";
// scanProgress reads this column list by position, and kRecentSQL selects the same list; change
// all three together.
constexpr std::string_view kProgressSQL = "SELECT title_id, hash, file, season, episode, position, duration, finished, "
                                          "updated FROM progress WHERE title_id = ?";
// REPLACE deletes the old row and inserts a new one, so every column has to be given. An update in
// place would keep the old rowid and break the tie order kRecentSQL relies on.
constexpr std::string_view kSetProgressSQL =
    "INSERT OR REPLACE INTO progress (title_id, hash, file, season, episode, position, duration, finished, updated) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
// A replaced row gets a rowid above every other, so within one second the later write still
// comes first.
constexpr std::string_view kRecentSQL = "SELECT title_id, hash, file, season, episode, position, duration, finished, "
                                        "updated FROM progress ORDER BY updated DESC, rowid DESC LIMIT ?";

// st must be standing on a row, that is, after a step() that returned true.
Progress scanProgress(const sqlite::Statement& st)
{
    Progress p;
    p.titleId = st.columnText(0);
    p.hash = st.columnText(1);
    p.file = static_cast<int>(st.columnInt64(2));
    p.season = static_cast<int>(st.columnInt64(3));
    p.episode = static_cast<int>(st.columnInt64(4));
    p.position = st.columnDouble(5);
    p.duration = st.columnDouble(6);
    p.finished = st.columnInt64(7) != 0;
    p.updated = st.columnInt64(8);
    return p;
}

// Whole seconds, so two writes can carry the same time; the rowid settles their order.
std::int64_t unixNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

std::filesystem::path defaultDatabasePath()
{
    // Without a user configuration directory the database goes to the temporary one, where it may
    // not last.
    auto dir = platform::userConfigDir().value_or(platform::tempDir());
    return dir / "nemra" / "state.db";
}

Result<std::unique_ptr<Store>> Store::open(const Context& ctx, const OpenOptions& options)
{
    std::filesystem::path path = options.path.empty() ? defaultDatabasePath() : options.path;
    // SQLite creates a missing database file but not the directories above it.
    if (auto made = platform::createParentDir(path); !made)
        return fail(made.error());

    sqlite::PoolOptions po;
    po.size = options.connections;
    auto pool = sqlite::Pool::open(path, po);
    if (!pool)
        return fail(pool.error());

    std::unique_ptr<Store> s(new Store());
    // From here s owns the pool, so each early return below closes it through the destructor.
    s->pool_ = std::move(*pool);
    s->path_ = std::move(path);
    s->now_ = options.now;

    // Declared after s, so on a failed exec the lease goes out of scope before the destructor
    // closes the pool.
    auto lease = s->pool_->acquire(ctx);
    if (!lease)
        return fail(lease.error());
    if (auto r = (*lease)->exec(kSchema); !r)
        return fail(r.error().wrap("state schema"));
    return s;
}

Store::~Store()
{
    // pool_ is null until open has set it.
    if (pool_)
        pool_->close();
}

std::int64_t Store::now() const
{
    // The clock from OpenOptions wins when one was given; an empty one falls back to system time.
    return now_ ? now_() : unixNow();
}

Prefs Store::prefs(const Context& ctx, std::string_view titleId) const
{
    auto lease = pool_->acquire(ctx);
    if (!lease)
        return {};
    auto st = (*lease)->cached(kPrefsSQL);
    if (!st || !(*st)->bind(1, titleId))
        return {};
    auto row = (*st)->step();
    // A failed step and a step without a row both give empty preferences, so callers can't tell a
    // read error from a title with no choice.
    if (!row || !*row)
        return {};
    Prefs p;
    p.voice = (*st)->columnText(0);
    p.quality = (*st)->columnText(1);
    p.season = static_cast<int>((*st)->columnInt64(2));
    return p;
}

Result<void> Store::setPrefs(const Context& ctx, std::string_view titleId, const Prefs& prefs)
{
    auto lease = pool_->acquire(ctx);
    if (!lease)
        return fail(lease.error());
    auto st = (*lease)->cached(kSetPrefsSQL);
    if (!st)
        return fail(st.error());
    // The values follow the column order of kSetPrefsSQL. All of them are overwritten, so a caller
    // changing one field must pass the others as well.
    if (auto r = (*st)->bindAll(titleId, prefs.voice, prefs.quality, prefs.season, now()); !r)
        return r;
    return (*st)->run();
}

std::optional<Progress> Store::progress(const Context& ctx, std::string_view titleId) const
{
    auto lease = pool_->acquire(ctx);
    if (!lease)
        return std::nullopt;
    auto st = (*lease)->cached(kProgressSQL);
    if (!st || !(*st)->bind(1, titleId))
        return std::nullopt;
    auto row = (*st)->step();
    if (!row || !*row)
        return std::nullopt;
    // The row is copied into a Progress before the lease goes out of scope, while the statement
    // still stands on it.
    return scanProgress(**st);
}

Result<void> Store::setProgress(const Context& ctx, const Progress& p)
{
    auto lease = pool_->acquire(ctx);
    if (!lease)
        return fail(lease.error());
    auto st = (*lease)->cached(kSetProgressSQL);
    if (!st)
        return fail(st.error());
    // p.updated is not used: the row is stamped with now(), which puts the title first in
    // recent(). finished is stored as 1 or 0 and read back as "not 0".
    if (auto r =
            (*st)->bindAll(p.titleId, p.hash, p.file, p.season, p.episode, p.position, p.duration, p.finished ? 1 : 0, now());
        !r)
        return r;
    return (*st)->run();
}

std::vector<Progress> Store::recent(const Context& ctx, int limit) const
{
    std::vector<Progress> out;
    auto lease = pool_->acquire(ctx);
    if (!lease)
        return out;
    auto st = (*lease)->cached(kRecentSQL);
    // SQLite takes a negative limit as no limit and 0 as no rows.
    if (!st || !(*st)->bind(1, limit))
        return out;
    for (;;)
    {
        auto row = (*st)->step();
        // An error partway ends the loop like the last row does, so the rows read so far are still
        // returned.
        if (!row || !*row)
            break;
        out.push_back(scanProgress(**st));
    }
    return out;
}

} // namespace nemra::state
