/*
 * Runs the SQLite wrapper against real database files, each in a sandbox directory of its own. The
 * first test drains a two-connection pool, so that acquire has to wait, and then ends that wait by
 * deadline, by a returned lease and by closing the pool. The second nests savepoints on one
 * connection and reads the table back to see which inserts stayed. Failures come back as result
 * values, so the tests check errors by inspecting the result.
 */
#include <thread>

#include <gtest/gtest.h>

#include "core/sqlite.h"
#include "support/sandbox.h"

using namespace std::chrono_literals;
using namespace nemra;
using nemra::test::Sandbox;

namespace
{

// Reads the first column of the first row, so the SQL has to yield at least one row, as a count(*)
// does even on an empty table.
std::int64_t scalar(sqlite::Database& db, std::string_view sql)
{
    auto st = db.prepare(sql);
    EXPECT_TRUE(st) << st.error().message;
    auto row = st->step();
    EXPECT_TRUE(row && *row);
    return st->columnInt64(0);
}

} // namespace

TEST(Sqlite, PoolRunsInWalModeAndAcquireWaitsEndWithTheContext)
{
    Sandbox box;
    // With two connections, holding a and b leaves nothing to hand out.
    auto pool = sqlite::Pool::open(box / "t.db", {.size = 2});
    ASSERT_TRUE(pool) << pool.error().message;
    auto a = (*pool)->acquire(Context::background());
    auto b = (*pool)->acquire(Context::background());
    ASSERT_TRUE(a && b);
    {
        auto st = (*a)->prepare("PRAGMA journal_mode");
        ASSERT_TRUE(st && *st->step());
        EXPECT_EQ(st->columnText(0), "wal");
    }

    // Both leases are still held, so only the 50 ms deadline can end this wait.
    auto r = (*pool)->acquire(Context::background().withTimeout(50ms));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(Errc::DeadlineExceeded));

    // A waiter gets the connection as soon as it comes back.
    std::thread giver(
        [lease = std::move(*b)]() mutable
        {
            std::this_thread::sleep_for(50ms);
            // Moving the lease into a local gives the connection back when the body ends, without
            // relying on when the thread destroys its captures.
            auto gone = std::move(lease);
        });
    // Five seconds is far beyond the giver's 50 ms, so success means the return ended the wait.
    auto c = (*pool)->acquire(Context::background().withTimeout(5s));
    giver.join();
    EXPECT_TRUE(c);

    (*pool)->close();
    // This context has no deadline, so a closed pool must refuse at once instead of waiting for a
    // and c.
    EXPECT_FALSE((*pool)->acquire(Context::background()));
}

TEST(Sqlite, SavepointRollsBackUnlessReleasedAndBindsAreParameters)
{
    Sandbox box;
    auto db = sqlite::Database::open(box / "t.db");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE t (k TEXT, n INTEGER, x REAL)"));

    // Runs the same SQL text on each call through the cached statement, with fresh values bound to
    // the three placeholders.
    auto insert = [&](std::string_view k) -> Result<void>
    {
        auto st = db->cached("INSERT INTO t (k, n, x) VALUES (?, ?, ?)");
        if (!st)
            return std::unexpected(st.error());
        if (auto r = (*st)->bindAll(k, std::int64_t{42}, 1.5); !r)
            return r;
        return (*st)->run();
    };
    auto r = sqlite::withSavepoint(*db, "outer",
                                   [&]() -> Result<void>
                                   {
                                       // Pasted into the SQL, this text would close the string and
                                       // drop the table; as a bound value it is stored unchanged.
                                       if (auto r = insert("kept'); DROP TABLE t; --"); !r)
                                           return r;
                                       auto inner = sqlite::withSavepoint(*db, "inner",
                                                                          [&]() -> Result<void>
                                                                          {
                                                                              if (auto r = insert("undone"); !r)
                                                                                  return r;
                                                                              // The error undoes the inner savepoint alone. The
                                                                              // outer body then returns success, so one of the two
                                                                              // inserted rows stays.
                                                                              return fail("inner step failed");
                                                                          });
                                       EXPECT_FALSE(inner);
                                       return Result<void>{};
                                   });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM t"), 1);
    auto st = db->prepare("SELECT k, n, x FROM t");
    ASSERT_TRUE(st && *st->step());
    EXPECT_EQ(st->columnText(0), "kept'); DROP TABLE t; --");
    EXPECT_EQ(st->columnInt64(1), 42);
    EXPECT_EQ(st->columnDouble(2), 1.5);

    auto failed = sqlite::withSavepoint(*db, "sp",
                                        [&]() -> Result<void>
                                        {
                                            (void)insert("gone");
                                            // The failure comes after an insert in the same
                                            // savepoint, so the count must still be 1 afterwards.
                                            return db->exec("INSERT INTO missing VALUES (1)");
                                        });
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find("no such table: missing"), std::string::npos);
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM t"), 1);
    // A savepoint name can't be a bound parameter, so begin has to refuse text that isn't a plain
    // name.
    EXPECT_FALSE(sqlite::Savepoint::begin(*db, "bad name; DROP TABLE t"));
    EXPECT_FALSE(db->prepare("SELEC 1"));
}
