#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace nemra::sqlite
{

class Database;

// One prepared statement. Parameters are 1-based, columns 0-based, as in the C API.
class Statement
{
public:
    Statement() = default;
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    static Result<Statement> prepare(Database& db, std::string_view sql);

    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Result<void> bind(int index, double value);
    Result<void> bind(int index, std::string_view value);
    Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Result<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Result<void> bindNull(int index);

    // Binds the arguments to parameters 1, 2, ... in order; the first failure ends it.
    template <class... Args>
    Result<void> bindAll(const Args&... args)
    {
        int index = 0;
        Result<void> r;
        ((r = r ? bind(++index, args) : r), ...);
        return r;
    }

    // True when a row is ready, false when the statement has finished.
    Result<bool> step();
    // Steps until the statement finishes, ignoring rows.
    Result<void> run();
    // Ready to step again; the bindings are cleared as well.
    void reset();

    [[nodiscard]] int columnCount() const;
    [[nodiscard]] bool columnIsNull(int col) const;
    // Valid until the next step, reset or column call on the same column; NULL reads as "".
    [[nodiscard]] std::string_view columnText(int col) const;
    [[nodiscard]] std::int64_t columnInt64(int col) const;
    [[nodiscard]] double columnDouble(int col) const;

    [[nodiscard]] sqlite3_stmt* handle() const { return stmt_; }

private:
    Statement(sqlite3_stmt* stmt, sqlite3* db)
        : stmt_(stmt)
        , db_(db)
    {
    }
    Error error(int rc) const;

    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
};

// A statement borrowed from a connection's cache: reset and its bindings cleared when it goes
// out of scope, so the next user finds it fresh.
class CachedStatement
{
public:
    explicit CachedStatement(Statement* stmt)
        : stmt_(stmt)
    {
    }
    ~CachedStatement()
    {
        if (stmt_)
            stmt_->reset();
    }
    CachedStatement(CachedStatement&& other) noexcept
        : stmt_(std::exchange(other.stmt_, nullptr))
    {
    }
    CachedStatement& operator=(CachedStatement&&) = delete;
    CachedStatement(const CachedStatement&) = delete;

    Statement* operator->() const { return stmt_; }
    Statement& operator*() const { return *stmt_; }

private:
    Statement* stmt_;
};

struct OpenOptions
{
    bool readOnly = false;
    bool create = true;
    // How long a writer waits for another connection's write lock before SQLITE_BUSY.
    int busyTimeoutMs = 10000;
};

// One connection. Not thread-safe: a connection is used by one thread at a time (the pool
// hands each to one operation).
class Database
{
public:
    Database() = default;
    ~Database();
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    static Result<Database> open(const std::filesystem::path& path, const OpenOptions& options = {});

    // Runs a script of one or more statements without parameters.
    Result<void> exec(std::string_view sql);
    Result<Statement> prepare(std::string_view sql) { return Statement::prepare(*this, sql); }
    // A statement prepared once per connection and kept for its life, for hot paths.
    Result<CachedStatement> cached(std::string_view sql);

    [[nodiscard]] std::int64_t lastInsertRowid() const;
    [[nodiscard]] int changes() const;
    [[nodiscard]] std::string errorMessage() const;
    [[nodiscard]] sqlite3* handle() const { return db_; }

private:
    explicit Database(sqlite3* db)
        : db_(db)
    {
    }
    void close();

    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, std::unique_ptr<Statement>> cache_;
};

// A named savepoint: rolled back (and released, so the database is as it was) when the object
// goes away without release(). Savepoints nest, so a write step may open its own inside a
// caller's.
class Savepoint
{
public:
    static Result<Savepoint> begin(Database& db, std::string name);
    ~Savepoint();
    Savepoint(Savepoint&& other) noexcept;
    Savepoint& operator=(Savepoint&&) = delete;
    Savepoint(const Savepoint&) = delete;

    Result<void> release();
    void rollback();

private:
    Savepoint(Database* db, std::string name)
        : db_(db)
        , name_(std::move(name))
    {
    }

    Database* db_ = nullptr;
    std::string name_;
};

// Runs fn (returning Result<void>) inside a savepoint: released when fn succeeds, rolled back
// when it fails; fn's error, or the release's, is returned.
template <class Fn>
Result<void> withSavepoint(Database& db, std::string name, Fn&& fn)
{
    auto sp = Savepoint::begin(db, std::move(name));
    if (!sp)
        return fail(sp.error());
    if (auto r = fn(); !r)
    {
        sp->rollback();
        return r;
    }
    return sp->release();
}

// What SQLite's quick check makes of a database file.
struct Checkup
{
    bool damaged = false;
    // SQLite's words about the damage; empty for a sound file.
    std::string detail;
};

// Opens an existing file (never creating it) and runs PRAGMA quick_check. A file that SQLite
// can't read as a database, or whose pages don't hold together, is damaged; any other failure
// (no permission, an I/O error, a lock held too long) is an error instead, since such a file may
// well be sound and must not be taken for a broken one.
Result<Checkup> quickCheck(const std::filesystem::path& path);

class Pool;

// A connection borrowed from a pool; goes back when the lease ends.
class Lease
{
public:
    Lease(Lease&& other) noexcept
        : pool_(std::exchange(other.pool_, nullptr))
        , db_(std::exchange(other.db_, nullptr))
    {
    }
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    ~Lease();

    Database& operator*() const { return *db_; }
    Database* operator->() const { return db_; }

private:
    friend class Pool;
    Lease(Pool* pool, Database* db)
        : pool_(pool)
        , db_(db)
    {
    }

    Pool* pool_;
    Database* db_;
};

struct PoolOptions
{
    int size = 4;
    OpenOptions open;
    // Write-ahead log: readers go on while one writer writes.
    bool wal = true;
    // Per-connection page cache in KiB, and how much of the file reads may map instead of
    // copying through read(); 0 keeps SQLite's defaults.
    int cacheKiB = 0;
    std::int64_t mmapBytes = 0;
};

// A fixed set of connections to one database file. acquire waits for a free connection until
// the context ends. The pool must outlive its leases.
class Pool
{
public:
    static Result<std::unique_ptr<Pool>> open(const std::filesystem::path& path, const PoolOptions& options = {});
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Fails with the context's error when it ends first, or "sql: database is closed".
    Result<Lease> acquire(const Context& ctx);
    // Later acquires fail; connections are closed now when free, or when their lease ends.
    void close();

    [[nodiscard]] int size() const { return static_cast<int>(all_.size()); }

private:
    friend class Lease;
    Pool() = default;
    void giveBack(Database* db);

    std::vector<std::unique_ptr<Database>> all_;
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::vector<Database*> free_;
    bool closed_ = false;
};

} // namespace nemra::sqlite
