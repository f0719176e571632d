/*
 * Wraps SQLite in types that own what they hold: a Database its connection and cached statements,
 * a Statement its compiled query, a Savepoint a stretch of work that is undone unless released.
 * Pool opens several connections to one file and lends them out as Leases, whose destructors give
 * them back. SQLite's result codes become Result errors carrying its message, so a failed call
 * must be turned into an error before the connection is used again. quickCheck works apart from
 * the pool, on a connection of its own.
 */
#include "core/sqlite.h"

#include <sqlite3.h>

#include <fmt/format.h>

namespace nemra::sqlite
{

namespace
{

Error errorOf(sqlite3* db, int rc)
{
    // The connection's message is the most precise one, but only when it belongs to rc.
    if (db && sqlite3_errcode(db) == rc)
        return Error(sqlite3_errmsg(db));
    return Error(sqlite3_errstr(rc));
}

} // namespace

// ---- Statement

Statement::~Statement()
{
    if (stmt_)
        sqlite3_finalize(stmt_);
}

// The source is left with null pointers, so its destructor finalizes nothing and the statement
// keeps a single owner.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr))
    , db_(std::exchange(other.db_, nullptr))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    // Without this test, assigning a statement to itself would finalize it and then go on using
    // it.
    if (this != &other)
    {
        if (stmt_)
            sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Result<Statement> Statement::prepare(Database& db, std::string_view sql)
{
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // The length is passed because a string_view need not end in a NUL.
    int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK)
        return fail(errorOf(db.handle(), rc));
    // SQLite reports success but gives no statement for text that holds only blanks or comments.
    // Refusing it here keeps a null handle out of the other methods.
    if (!stmt)
        return fail("sql: empty statement");
    return Statement(stmt, db.handle());
}

Error Statement::error(int rc) const
{
    return errorOf(db_, rc);
}

// Parameter indexes start at 1, while the column numbers of the column methods start at 0. A
// statement that has been stepped must be reset before it can be bound again.
Result<void> Statement::bind(int index, std::int64_t value)
{
    if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK)
        return fail(error(rc));
    return {};
}

Result<void> Statement::bind(int index, double value)
{
    if (int rc = sqlite3_bind_double(stmt_, index, value); rc != SQLITE_OK)
        return fail(error(rc));
    return {};
}

Result<void> Statement::bind(int index, std::string_view value)
{
    // SQLITE_TRANSIENT: the caller's buffer may be gone before the statement steps.
    int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        return fail(error(rc));
    return {};
}

Result<void> Statement::bindNull(int index)
{
    if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK)
        return fail(error(rc));
    return {};
}

// True means a row is ready for the column methods, false that the statement has finished.
Result<bool> Statement::step()
{
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return fail(error(rc));
}

// Steps to the end and drops any rows on the way, so it suits statements run for their effect.
Result<void> Statement::run()
{
    for (;;)
    {
        auto r = step();
        if (!r)
            return fail(r.error());
        if (!*r)
            return {};
    }
}

void Statement::reset()
{
    // sqlite3_reset keeps the bound values, hence the second call, which sets the parameters back
    // to NULL. Its result is ignored because it only repeats an error that step has already
    // returned.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::columnCount() const
{
    return sqlite3_column_count(stmt_);
}

bool Statement::columnIsNull(int col) const
{
    return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

std::string_view Statement::columnText(int col) const
{
    // The text must be fetched before its size, since fetching may convert the value and change
    // the byte count. The view points into SQLite's memory and is good until the next step, reset
    // or finalize. NULL gives an empty view, as an empty string does; columnIsNull tells them
    // apart.
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    if (!p)
        return {};
    return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))};
}

std::int64_t Statement::columnInt64(int col) const
{
    return sqlite3_column_int64(stmt_, col);
}

double Statement::columnDouble(int col) const
{
    return sqlite3_column_double(stmt_, col);
}

// ---- Database

Database::~Database()
{
    close();
}

// Statements keep the connection handle and not the Database's address, so cached ones still work
// after a move. A Savepoint does keep the address, so a Database must not be moved while one is
// open.
Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr))
    , cache_(std::move(other.cache_))
{
}

Database& Database::operator=(Database&& other) noexcept
{
    if (this != &other)
    {
        close();
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

void Database::close()
{
    // Statements must be finalised before the connection closes, or close_v2 leaves a zombie.
    cache_.clear();
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
}

Result<Database> Database::open(const std::filesystem::path& path, const OpenOptions& options)
{
    // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use one
    // Database at the same time. URI lets a path starting with "file:" be read as a URI with
    // parameters.
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
    if (options.readOnly)
        flags |= SQLITE_OPEN_READONLY;
    else
        flags |= SQLITE_OPEN_READWRITE | (options.create ? SQLITE_OPEN_CREATE : 0);
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.string().c_str(), &raw, flags, nullptr);
    // Takes ownership before rc is looked at, because SQLite usually hands back a connection even
    // when opening fails, and that one has to be closed too.
    Database db(raw);
    if (rc != SQLITE_OK)
    {
        Error e = raw ? Error(sqlite3_errmsg(raw)) : Error(sqlite3_errstr(rc));
        return fail(e.wrap(fmt::format("opening {}", path.string())));
    }
    // With extended codes off, calls return primary codes, so a comparison with SQLITE_BUSY also
    // covers its finer variants.
    sqlite3_extended_result_codes(raw, 0);
    sqlite3_busy_timeout(raw, options.busyTimeoutMs);
    return db;
}

Result<void> Database::exec(std::string_view sql)
{
    // sqlite3_exec needs text ending in a NUL, which a string_view doesn't promise.
    std::string text(sql);
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
    if (rc != SQLITE_OK)
    {
        Error e(msg ? msg : sqlite3_errstr(rc));
        // The message was allocated by SQLite and has to be freed by it; a null pointer is
        // accepted.
        sqlite3_free(msg);
        return fail(std::move(e));
    }
    return {};
}

// Statements are compiled once per exact text and kept until close. Two uses of the same text
// share one Statement, so an inner use would disturb the rows and bindings of an outer one still
// running. The unique_ptr keeps a Statement's address fixed while the cache grows; after close the
// pointers handed out are dead.
Result<CachedStatement> Database::cached(std::string_view sql)
{
    auto it = cache_.find(std::string(sql));
    if (it == cache_.end())
    {
        auto stmt = prepare(sql);
        if (!stmt)
            return fail(stmt.error());
        it = cache_.emplace(std::string(sql), std::make_unique<Statement>(std::move(*stmt))).first;
    }
    return CachedStatement(it->second.get());
}

// Like changes, this describes the latest work on this one connection, so read it on the same
// connection before running anything else there.
std::int64_t Database::lastInsertRowid() const
{
    return sqlite3_last_insert_rowid(db_);
}

int Database::changes() const
{
    return sqlite3_changes(db_);
}

std::string Database::errorMessage() const
{
    return db_ ? sqlite3_errmsg(db_) : "sql: database is closed";
}

// ---- Savepoint

namespace
{

// Savepoint names are ours, never a caller's input, but keep them to identifier characters so
// they can be spliced into the statement text safely.
bool validName(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

} // namespace

// The Savepoint stores a pointer to db, which must stay alive and in place until the savepoint has
// ended.
Result<Savepoint> Savepoint::begin(Database& db, std::string name)
{
    if (!validName(name))
        return failf("sql: bad savepoint name \"{}\"", name);
    if (auto r = db.exec("SAVEPOINT " + name); !r)
        return fail(r.error());
    return Savepoint(&db, std::move(name));
}

Savepoint::Savepoint(Savepoint&& other) noexcept
    : db_(std::exchange(other.db_, nullptr))
    , name_(std::move(other.name_))
{
}

// Leaving the scope without a successful release undoes the work, which covers early returns on
// errors.
Savepoint::~Savepoint()
{
    rollback();
}

Result<void> Savepoint::release()
{
    if (!db_)
        return {};
    // Releasing the outermost savepoint commits, so this can fail, for instance when the file is
    // locked. The work is then rolled back at once, and an error from here means nothing was kept.
    if (auto r = db_->exec("RELEASE " + name_); !r)
    {
        rollback();
        return r;
    }
    db_ = nullptr;
    return {};
}

void Savepoint::rollback()
{
    if (!db_)
        return;
    // ROLLBACK TO undoes the work but keeps the savepoint open; RELEASE then ends it.
    (void)db_->exec("ROLLBACK TO " + name_);
    (void)db_->exec("RELEASE " + name_);
    db_ = nullptr;
}

// ---- Checkup

namespace
{

bool isDamage(int rc)
{
    // The low byte of an extended code is its primary code: SQLITE_CORRUPT_INDEX is 779, and 779 &
    // 0xff is 11, SQLITE_CORRUPT.
    rc &= 0xff;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

} // namespace

// Damage is a successful result holding a description; an error means that the check itself
// couldn't be made. Opening without create makes a missing file an error instead of a new, empty
// database.
Result<Checkup> quickCheck(const std::filesystem::path& path)
{
    auto db = Database::open(path, {.create = false});
    if (!db)
        return fail(db.error());
    sqlite3* h = db->handle();
    sqlite3_stmt* raw = nullptr;
    // Preparing reads the schema, which is where a file that is no database at all shows.
    int rc = sqlite3_prepare_v2(h, "PRAGMA quick_check", -1, &raw, nullptr);
    if (rc != SQLITE_OK)
    {
        if (isDamage(rc))
            return Checkup{true, sqlite3_errmsg(h)};
        return fail(errorOf(h, rc).wrap(fmt::format("checking {}", path.string())));
    }
    // A badly damaged file yields hundreds of problems; the first few tell what happened.
    std::string problems;
    int found = 0;
    bool sound = true;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW)
    {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
        std::string_view row = text ? text : "";
        if (row == "ok")
            continue;
        sound = false;
        // One row may hold many problems, one a line, under a heading naming the schema.
        while (!row.empty())
        {
            auto nl = row.find('\n');
            std::string_view line = row.substr(0, nl);
            row = nl == std::string_view::npos ? std::string_view() : row.substr(nl + 1);
            if (line.empty() || line.starts_with("*** "))
                continue;
            // Problems past the third are still counted: five of them give "a; b; c; 2 more".
            if (++found <= 3)
            {
                if (!problems.empty())
                    problems += "; ";
                problems += line;
            }
        }
    }
    if (found > 3)
        problems += fmt::format("; {} more", found - 3);
    // Copied before the finalize below, which may replace the connection's message and must run on
    // every path from here.
    std::string stepError = rc == SQLITE_DONE ? std::string() : sqlite3_errmsg(h);
    sqlite3_finalize(raw);
    if (rc != SQLITE_DONE)
    {
        // Damage can also stop the scan halfway; the problems found up to then go in front of the
        // error that ended it.
        if (isDamage(rc))
            return Checkup{true, problems.empty() ? stepError : problems + "; " + stepError};
        return failf("checking {}: {}", path.string(), stepError);
    }
    if (!sound)
        return Checkup{true, problems.empty() ? std::string("quick_check found problems") : problems};
    return Checkup{};
}

// ---- Pool

Lease::~Lease()
{
    // Calls back into the pool, so the Pool has to outlive its leases.
    if (pool_ && db_)
        pool_->giveBack(db_);
}

Result<std::unique_ptr<Pool>> Pool::open(const std::filesystem::path& path, const PoolOptions& options)
{
    std::unique_ptr<Pool> pool(new Pool());
    // A size of zero or less gives one connection, since acquire on an empty pool would wait for
    // one that can't come.
    int n = options.size > 0 ? options.size : 1;
    for (int i = 0; i < n; ++i)
    {
        auto db = Database::open(path, options.open);
        if (!db)
            return fail(db.error());
        if (i == 0 && options.wal && !options.open.readOnly)
        {
            // The log mode is a property of the file, so the first connection sets it for all.
            if (auto r = db->exec("PRAGMA journal_mode = WAL"); !r)
                return fail(r.error().wrap(fmt::format("setting WAL mode on {}", path.string())));
        }
        // Unlike the log mode, this setting belongs to the connection and is made on each one, as
        // are the two below.
        if (options.wal)
        {
            // With a write-ahead log, NORMAL loses no committed data on a crash of the process,
            // only possibly the last transactions on a power loss, and saves an fsync per commit.
            if (auto r = db->exec("PRAGMA synchronous = NORMAL"); !r)
                return fail(r.error());
        }
        // A negative cache_size is a number of KiB, a positive one a number of pages: 2000 here
        // sends -2000, about 2 MB.
        if (options.cacheKiB > 0)
            if (auto r = db->exec(fmt::format("PRAGMA cache_size = -{}", options.cacheKiB)); !r)
                return fail(r.error());
        if (options.mmapBytes > 0)
            if (auto r = db->exec(fmt::format("PRAGMA mmap_size = {}", options.mmapBytes)); !r)
                return fail(r.error());
        pool->all_.push_back(std::make_unique<Database>(std::move(*db)));
    }
    // all_ owns the connections and free_ points at the idle ones. If opening any of them failed
    // above, dropping the pool closed the ones before it.
    for (auto& db : pool->all_)
        pool->free_.push_back(db.get());
    return pool;
}

Pool::~Pool()
{
    close();
}

Result<Lease> Pool::acquire(const Context& ctx)
{
    // An ended context gets no connection even when one is free, so cancelled work stops early.
    if (auto e = ctx.err())
        return fail(*e);
    std::unique_lock lock(mu_);
    // Closing the pool also ends the wait, so closed_ is tested first afterwards: free_ is empty
    // then and back() would be invalid.
    bool ok = ctx.wait(cv_, lock, [&] { return closed_ || !free_.empty(); });
    if (closed_)
        return fail("sql: database is closed");
    if (!ok)
    {
        if (auto e = ctx.err())
            return fail(*e);
        return fail(canceledError());
    }
    // Takes the connection given back last, whose page cache and compiled statements are the
    // likeliest to be still of use.
    Database* db = free_.back();
    free_.pop_back();
    return Lease(this, db);
}

void Pool::giveBack(Database* db)
{
    {
        std::lock_guard lock(mu_);
        // The pool was closed while this connection was out on loan. Assigning an empty Database
        // closes it now, and the object itself stays in all_.
        if (closed_)
            *db = Database();
        else
            free_.push_back(db);
    }
    // One waiter is enough for one returned connection. Notifying after the lock is dropped keeps
    // the woken thread from blocking on it straight away.
    cv_.notify_one();
}

// Closes the idle connections without waiting for those on loan, which giveBack closes as they
// return. A second call does nothing, so the destructor may follow an explicit close.
void Pool::close()
{
    {
        std::lock_guard lock(mu_);
        if (closed_)
            return;
        closed_ = true;
        for (Database* db : free_)
            *db = Database();
        free_.clear();
    }
    // Every waiter has to wake, as no connection will come back to free_ and each must return the
    // closed error.
    cv_.notify_all();
}

} // namespace nemra::sqlite
