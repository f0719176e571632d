/*
 * Exercises the SQLite store of preferences and progress: opening and schema, replacement of rows,
 * ordering, failures, cancelled contexts and survival after the writing process ends or is killed.
 * Most rows come from one helper that derives their columns from a number, and a second helper
 * rebuilds the row from that number to compare, so a lost or mixed write is visible without
 * keeping copies. Time comes from a fake clock where stamps matter. The process tests fork before
 * the parent has the database open, and reopen it in the parent once the child is gone.
 */
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "core/sqlite.h"
#include "state/store.h"
#include "support/sandbox.h"

using namespace nemra;
using state::Prefs;
using state::Progress;
using state::Store;

namespace
{

// Throws when the store cannot be opened, which GoogleTest reports as a failure of the calling
// test, so callers use the result without checking it. Tests about failing to open call
// Store::open directly.
std::unique_ptr<Store> openStore(const std::filesystem::path& path, std::function<std::int64_t()> now = {})
{
    auto s = Store::open(Context::background(), {.path = path, .now = std::move(now)});
    if (!s)
        throw std::runtime_error(s.error().what());
    return std::move(*s);
}

// A row whose every column is derived from n, so a torn or mixed write shows as a mismatch.
Progress numbered(std::string id, int n)
{
    // For n = 3 this gives a hash of 39 zeros and a 3, season 3, episode 3, position 4.5, duration
    // 9 and finished true. The field updated is left out because the store sets it.
    return {.titleId = std::move(id),
            .hash = fmt::format("{:040x}", n),
            .file = n,
            .season = n % 7,
            .episode = n % 13,
            .position = n * 1.5,
            .duration = n * 3.0,
            .finished = n % 2 == 1};
}

// Takes the row number from the caller and the title and time stamp from p itself, so neither of
// those two is checked here. Tests that care about the stamp compare it separately.
void expectNumbered(const Progress& p, int n)
{
    Progress want = numbered(p.titleId, n);
    want.updated = p.updated;
    EXPECT_EQ(p, want) << "row " << p.titleId << " is not write " << n;
}

// Opens its own connection and returns failures as text, so that comparing the result with "ok"
// prints the reason. SQLite answers a sound database with the single row "ok"; otherwise the first
// row describes a problem.
std::string integrity(const std::filesystem::path& path)
{
    auto db = sqlite::Database::open(path);
    if (!db)
        return db.error().what();
    auto st = db->prepare("PRAGMA integrity_check");
    if (!st || !st->step().value_or(false))
        return "integrity_check did not run";
    return std::string(st->columnText(0));
}

// Unix seconds handed out by a test: each call gives the current value.
struct FakeClock
{
    // Shared with the functions handed out, so changing *clock.t after the store was opened
    // changes the time the store sees.
    std::shared_ptr<std::int64_t> t = std::make_shared<std::int64_t>(1'700'000'000);
    std::function<std::int64_t()> fn()
    {
        // Captures a copy of the pointer, not this object, so the function stays valid even if it
        // outlives the clock.
        return [t = t]
        {
            return *t;
        };
    }
};

} // namespace

TEST(StateStore, OpenCreatesTheDirectoryAndTheSchema)
{
    test::Sandbox box;
    auto path = box / "a" / "b" / "state.db";
    auto store = openStore(path);
    ASSERT_TRUE(std::filesystem::exists(path));
    auto perms = std::filesystem::status(path.parent_path()).permissions();
    // The mask leaves just the nine permission bits for the comparison. Only the innermost
    // directory, "b", is looked at.
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms(0755));

    auto db = sqlite::Database::open(path);
    ASSERT_TRUE(db);
    // Write-ahead logging is recorded in the database file, so this separate connection sees the
    // mode the store has set.
    auto mode = db->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(mode && mode->step().value_or(false));
    EXPECT_EQ(mode->columnText(0), "wal");

    using Column = std::tuple<std::string, std::string, int>; // name, declared type, part of the primary key
    // In a table_info row, column 1 is the name, 2 the declared type and 5 the position within the
    // primary key, counted from 1, or 0 for a column outside it. A missing table gives no rows and
    // so an empty list.
    auto columns = [&](const char* table)
    {
        std::vector<Column> out;
        auto st = db->prepare(fmt::format("PRAGMA table_info({})", table));
        while (st && st->step().value_or(false))
            out.emplace_back(st->columnText(1), st->columnText(2), static_cast<int>(st->columnInt64(5)));
        return out;
    };
    // Compares order as well as names and types, so adding, moving or retyping a column has to be
    // reflected here.
    EXPECT_EQ(columns("prefs"), (std::vector<Column>{{"title_id", "TEXT", 1},
                                                     {"voice", "TEXT", 0},
                                                     {"quality", "TEXT", 0},
                                                     {"season", "INTEGER", 0},
                                                     {"updated", "INTEGER", 0}}));
    EXPECT_EQ(columns("progress"), (std::vector<Column>{{"title_id", "TEXT", 1},
                                                        {"hash", "TEXT", 0},
                                                        {"file", "INTEGER", 0},
                                                        {"season", "INTEGER", 0},
                                                        {"episode", "INTEGER", 0},
                                                        {"position", "REAL", 0},
                                                        {"duration", "REAL", 0},
                                                        {"finished", "INTEGER", 0},
                                                        {"updated", "INTEGER", 0}}));

    // The script runs on every open: a second store on the same file opens and sees the rows.
    ASSERT_TRUE(store->setPrefs(Context::background(), "m1", {"Дубляж", "1080p", 0}));
    // The first store is still open at this point, so two stores share the file.
    auto again = openStore(path);
    EXPECT_EQ(again->prefs(Context::background(), "m1").voice, "Дубляж");
}

TEST(StateStore, OpenFailsWhenTheDirectoryCannotBeMade)
{
    test::Sandbox box;
    // A path that runs through a regular file cannot be created whatever rights the user has, so
    // this also fails when the tests run as root.
    test::writeFile(box / "file", "not a directory");
    auto s = Store::open(Context::background(), {.path = box / "file" / "nemra" / "state.db"});
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().what().find("creating"), std::string::npos) << s.error().what();

    // The directory exists this time and the file can be read, but its content has no SQLite
    // header. Opening must report that instead of handing out a store.
    test::writeFile(box / "junk.db", std::string(4096, 'x'));
    auto junk = Store::open(Context::background(), {.path = box / "junk.db"});
    EXPECT_FALSE(junk);
}

TEST(StateStore, DatabaseSitsBesideTheConfigurationFile)
{
    test::Sandbox box;
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    const char* oldHome = std::getenv("HOME");
    // Copies the values, because the strings getenv points to may change or vanish once setenv and
    // unsetenv are called.
    std::optional<std::string> savedXdg = oldXdg ? std::optional<std::string>(oldXdg) : std::nullopt;
    std::optional<std::string> savedHome = oldHome ? std::optional<std::string>(oldHome) : std::nullopt;

    ::setenv("XDG_CONFIG_HOME", box.path().c_str(), 1);
    EXPECT_EQ(state::defaultDatabasePath(), box / "nemra" / "state.db");
    EXPECT_EQ(state::defaultDatabasePath().parent_path(), config::configDir());

    // With no configuration directory, the temporary one rather than the working directory.
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    auto fallback = state::defaultDatabasePath();
    EXPECT_TRUE(fallback.is_absolute()) << fallback;
    EXPECT_EQ(fallback.filename(), "state.db");
    EXPECT_EQ(fallback.parent_path().filename(), "nemra");

    // A variable that was unset before needs no work, since both have been unset above. The checks
    // before this loop are EXPECT and not ASSERT, so a failed one still lets the environment be
    // restored for later tests.
    for (auto [name, value] : {std::pair{"XDG_CONFIG_HOME", &savedXdg}, std::pair{"HOME", &savedHome}})
        if (*value)
            ::setenv(name, (*value)->c_str(), 1);
}

TEST(StateStore, PrefsAreReplacedWhole)
{
    test::Sandbox box;
    auto store = openStore(box / "state.db");
    const auto ctx = Context::background();

    // A title without a row reads as default preferences, not as an error.
    EXPECT_EQ(store->prefs(ctx, "t42"), Prefs{});
    ASSERT_TRUE(store->setPrefs(ctx, "t42", {"Дубляж", "1080p", 2}));
    EXPECT_EQ(store->prefs(ctx, "t42"), (Prefs{"Дубляж", "1080p", 2}));
    EXPECT_EQ(store->prefs(ctx, "t43"), Prefs{});

    // Empty values replace what was there: a write is the whole row.
    ASSERT_TRUE(store->setPrefs(ctx, "t42", {"MVO", "", 0}));
    EXPECT_EQ(store->prefs(ctx, "t42"), (Prefs{"MVO", "", 0}));
}

TEST(StateStore, ProgressKeepsOneRowPerTitleStampedByTheStore)
{
    test::Sandbox box;
    FakeClock clock;
    auto store = openStore(box / "state.db", clock.fn());
    const auto ctx = Context::background();

    // Unlike preferences, progress that was never written is reported as absent.
    EXPECT_FALSE(store->progress(ctx, "t1"));

    Progress first = numbered("t1", 3);
    first.updated = 5; // a client's value is never kept
    ASSERT_TRUE(store->setProgress(ctx, first));
    auto got = store->progress(ctx, "t1");
    ASSERT_TRUE(got);
    expectNumbered(*got, 3);
    EXPECT_EQ(got->updated, 1'700'000'000);

    *clock.t += 60;
    // Going from 3 to 8 turns finished from true to false and season from 3 to 1, so a column left
    // over from the old row would show. The single recent entry below proves the row was replaced
    // and not added.
    ASSERT_TRUE(store->setProgress(ctx, numbered("t1", 8)));
    got = store->progress(ctx, "t1");
    ASSERT_TRUE(got);
    expectNumbered(*got, 8);
    EXPECT_EQ(got->updated, 1'700'000'060);
    EXPECT_EQ(store->recent(ctx, 100).size(), 1u);

    // Extremes survive the trip: fractional seconds, finished, large indices.
    Progress edge{.titleId = "m9",
                  .hash = "ABCDEF0123456789abcdef0123456789abcdef01",
                  .file = 2'147'483'647,
                  .season = 0,
                  .episode = 0,
                  .position = 5423.125,
                  .duration = 0,
                  .finished = true};
    // The file index is the largest 32-bit signed integer, the hash mixes upper and lower case,
    // and 5423.125 is exact in binary, so a plain equality check is enough.
    ASSERT_TRUE(store->setProgress(ctx, edge));
    got = store->progress(ctx, "m9");
    ASSERT_TRUE(got);
    edge.updated = got->updated;
    EXPECT_EQ(*got, edge);
}

TEST(StateStore, RecentIsNewestFirstWithinTheLimit)
{
    test::Sandbox box;
    FakeClock clock;
    auto store = openStore(box / "state.db", clock.fn());
    const auto ctx = Context::background();

    EXPECT_TRUE(store->recent(ctx, 20).empty());
    // Written in the order a, b, c, d; then a again, a minute later. c and d share a second.
    for (std::string id : {"a", "b", "c", "d"})
    {
        // The clock moves before a, b and c but not before d. Counted from the start, the stamps
        // are a 10, b 20, c 30 and d 30, and a becomes 90 after the rewrite below.
        if (id != "d")
            *clock.t += 10;
        ASSERT_TRUE(store->setProgress(ctx, numbered(id, 1)));
    }
    *clock.t += 60;
    ASSERT_TRUE(store->setProgress(ctx, numbered("a", 2)));

    auto ids = [&](int limit)
    {
        std::vector<std::string> out;
        for (const auto& p : store->recent(ctx, limit))
            out.push_back(p.titleId);
        return out;
    };
    // Rewriting a moves it from last to first. Within the second shared by c and d, the later
    // write comes first.
    EXPECT_EQ(ids(20), (std::vector<std::string>{"a", "d", "c", "b"}));
    EXPECT_EQ(ids(2), (std::vector<std::string>{"a", "d"}));
    EXPECT_TRUE(ids(0).empty());
}

TEST(StateStore, ABrokenDatabaseReadsAsEmptyAndFailsWrites)
{
    test::Sandbox box;
    auto store = openStore(box / "state.db");
    const auto ctx = Context::background();
    ASSERT_TRUE(store->setPrefs(ctx, "m1", {"Дубляж", "", 0}));
    ASSERT_TRUE(store->setProgress(ctx, numbered("m1", 1)));

    auto other = sqlite::Database::open(box / "state.db");
    ASSERT_TRUE(other);
    // The tables go away through a second connection while the store is open, so the store meets
    // the loss when it next runs a statement.
    ASSERT_TRUE(other->exec("DROP TABLE prefs; DROP TABLE progress;"));

    // Reads have no way to report an error here: a failure looks the same as no data. Writes
    // return the database's message, as checked below.
    EXPECT_EQ(store->prefs(ctx, "m1"), Prefs{});
    EXPECT_FALSE(store->progress(ctx, "m1"));
    EXPECT_TRUE(store->recent(ctx, 20).empty());
    auto w = store->setPrefs(ctx, "m1", {"MVO", "", 0});
    ASSERT_FALSE(w);
    EXPECT_NE(w.error().what().find("no such table"), std::string::npos) << w.error().what();
    auto p = store->setProgress(ctx, numbered("m1", 2));
    ASSERT_FALSE(p);
    EXPECT_NE(p.error().what().find("no such table"), std::string::npos) << p.error().what();
}

TEST(StateStore, AnEndedContextGetsNoConnection)
{
    test::Sandbox box;
    auto store = openStore(box / "state.db");
    ASSERT_TRUE(store->setPrefs(Context::background(), "m1", {"Дубляж", "", 0}));
    ASSERT_TRUE(store->setProgress(Context::background(), numbered("m1", 1)));

    // Cancelled before the first call that uses it, so the outcome does not depend on timing.
    auto ended = Context::background().withCancel();
    ended.cancel();
    auto w = store->setPrefs(ended, "m1", {"MVO", "", 0});
    ASSERT_FALSE(w);
    // The caller can tell cancellation from a database error by its code. Reads just come back
    // empty, although rows for "m1" exist.
    EXPECT_TRUE(w.error().is(Errc::Canceled));
    EXPECT_FALSE(store->setProgress(ended, numbered("m1", 2)));
    EXPECT_EQ(store->prefs(ended, "m1"), Prefs{});
    EXPECT_FALSE(store->progress(ended, "m1"));
    EXPECT_TRUE(store->recent(ended, 20).empty());
    // Nothing was written through the ended context.
    EXPECT_EQ(store->prefs(Context::background(), "m1").voice, "Дубляж");
    // Still write 1: the attempt with write 2 through the ended context has left no trace.
    expectNumbered(*store->progress(Context::background(), "m1"), 1);
}

// The service never closes its databases: the process ends with them open. What one process
// wrote must be there for the next, with the write-ahead log still beside the file.
TEST(StateStore, ANewProcessFindsWhatAnEndedOneWrote)
{
    test::Sandbox box;
    auto path = box / "state.db";
    // Forked before this process opens the database, since an SQLite connection must not be
    // carried across a fork.
    pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    if (pid == 0)
    {
        // _exit runs no destructor: the store is never closed, as in the service.
        auto s = Store::open(Context::background(), {.path = path});
        // The exit codes tell the failed step: 2 for opening, 3 for a progress row, 4 for the
        // preferences. An assertion would not do in the child: it would return into the test
        // runner, and the remaining tests would run twice.
        if (!s)
            ::_exit(2);
        for (int i = 1; i <= 200; ++i)
            if (!(*s)->setProgress(Context::background(), numbered(fmt::format("t{}", i), i)))
                ::_exit(3);
        if (!(*s)->setPrefs(Context::background(), "t7", {"Дубляж", "720p", 3}))
            ::_exit(4);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // SQLite removes the log when the last connection closes properly, so finding it proves the
    // child did not close. This must be checked before the store is opened below, as that store
    // may change the log.
    EXPECT_TRUE(std::filesystem::exists(box / "state.db-wal"));

    auto store = openStore(path);
    const auto ctx = Context::background();
    for (int i = 1; i <= 200; ++i)
    {
        auto p = store->progress(ctx, fmt::format("t{}", i));
        ASSERT_TRUE(p) << i;
        expectNumbered(*p, i);
    }
    EXPECT_EQ(store->prefs(ctx, "t7"), (Prefs{"Дубляж", "720p", 3}));
    EXPECT_EQ(integrity(path), "ok");
}

namespace
{

// Starts a process that writes from n = first on, each round the same row "m1", a new row "x<n>"
// and the prefs of "m1", and reports every finished round through a pipe; kills it with SIGKILL
// once it has reported `rounds` rounds and `delay` has passed. Gives the last round reported.
int writeUntilKilled(const std::filesystem::path& path, int first, int rounds, std::chrono::microseconds delay)
{
    // Carries one int per finished round from the child to the parent. Any failure in this
    // function comes back as -1, which is below each round number the caller accepts.
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    pid_t pid = ::fork();
    if (pid == -1)
        return -1;
    if (pid == 0)
    {
        ::close(fds[0]);
        auto s = Store::open(Context::background(), {.path = path});
        if (!s)
            ::_exit(2);
        for (int n = first;; ++n)
        {
            // The order matters to the caller's checks: "m1" is written first and the preferences
            // last. A kill within round n can therefore leave the progress of "m1" at n and its
            // preferences still at n - 1.
            if (!(*s)->setProgress(Context::background(), numbered("m1", n)) ||
                !(*s)->setProgress(Context::background(), numbered(fmt::format("x{}", n), n)) ||
                !(*s)->setPrefs(Context::background(), "m1", {fmt::format("{}", n), "SD", n}))
                ::_exit(3);
            // Reported only after all three writes returned, so a number in the pipe vouches for
            // the whole round. An int is far below the size up to which pipe writes are atomic, so
            // the parent does not read half a number.
            if (::write(fds[1], &n, sizeof n) != sizeof n)
                ::_exit(4);
        }
    }
    ::close(fds[1]);
    // Starts one below first, meaning no round finished. The parent's copy of the write end is
    // closed just above; while it stayed open, the draining loop further down would never see the
    // end of the pipe.
    int acked = first - 1;
    // With first = 1 and rounds = 100 this stops once 100 is read. If the child ends early, read
    // returns 0 and the loop ends too.
    for (int n = 0; acked < first + rounds - 1 && ::read(fds[0], &n, sizeof n) == sizeof n;)
        acked = n;
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    for (int n = 0; ::read(fds[0], &n, sizeof n) == sizeof n;)
        acked = n; // reported before the signal landed
    ::close(fds[0]);
    int status = 0;
    // A child that ended by itself with one of its exit codes was not killed by a signal, and
    // gives -1 instead of a round number.
    if (::waitpid(pid, &status, 0) != pid || !WIFSIGNALED(status))
        return -1;
    return acked;
}

} // namespace

// A process killed while it writes, at a different moment each round: every write it finished
// is there, and the row it was writing is either the old one or the new one, never a mix and
// never missing.
TEST(StateStore, AKilledWriterLosesNothingItFinished)
{
    test::Sandbox box;
    auto path = box / "state.db";
    {
        // The inner scope closes this store before the first fork. Because "m1" exists from the
        // start, the killed writers replace a row and do not create it.
        auto seed = openStore(path);
        ASSERT_TRUE(seed->setProgress(Context::background(), numbered("m1", 0)));
    }
    // The fixed seed gives the same delays, from 0 to 3999 microseconds, on each run. Where
    // exactly the kill lands still depends on scheduling.
    std::mt19937 rng(20261218);
    int next = 1;
    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE(round);
        const int first = next;
        const int acked = writeUntilKilled(path, first, 100, std::chrono::microseconds(rng() % 4000));
        // A hundred rounds from first end at first + 99. The check also catches the -1 of a failed
        // run.
        ASSERT_GE(acked, first + 99) << "the writer did not run or ended on its own";

        // The first connection after the kill, so SQLite recovers the log here before the rows are
        // examined.
        EXPECT_EQ(integrity(path), "ok");
        auto store = openStore(path);
        const auto ctx = Context::background();
        auto m1 = store->progress(ctx, "m1");
        ASSERT_TRUE(m1) << "the row being replaced is gone";
        // The file column holds the write number. With 137 reported, the row is at 137, or at 138
        // if the kill came after the next round's first write; a round starts only after the one
        // before was reported, so 139 is impossible.
        ASSERT_GE(m1->file, acked);
        ASSERT_LE(m1->file, acked + 1);
        expectNumbered(*m1, m1->file);
        Prefs prefs = store->prefs(ctx, "m1");
        EXPECT_GE(prefs.season, acked);
        // Voice and season were written from the same number, so a row mixed from two writes would
        // not match itself.
        EXPECT_EQ(prefs, (Prefs{fmt::format("{}", prefs.season), "SD", prefs.season}));
        for (int n = first; n <= acked; ++n)
        {
            auto p = store->progress(ctx, fmt::format("x{}", n));
            ASSERT_TRUE(p) << "write " << n << " was reported and is gone";
            expectNumbered(*p, n);
        }
        // Continues after the highest number seen, which skips a round that was started but not
        // reported. The store is closed at the end of this loop body, before the next fork.
        next = m1->file + 1;
    }
}
