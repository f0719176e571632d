/*
 * Drives the preference, progress and continue-list routes of the assembled service by handing
 * requests straight to its handler. Each fixture test gets a fresh state database, while the
 * catalog is shared by the process and supplies real film and series ids. Tests write through
 * call() or postProgress(), then compare the reply with what server_->state() or the continue list
 * holds. The order of posts matters, because the list is expected newest first. The last test
 * starts without the fixture, since it needs a service that fails to start.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/sqlite.h"
#include "server/server.h"
#include "server_fixture.h"
#include "support/sandbox.h"

using namespace nemra;
using namespace nemra::server;

namespace
{

// Whole seconds, the unit of the stored `updated` stamp. The fraction is cut off, so a stamp taken
// between two calls can equal either one and has to be compared with inclusive bounds.
std::int64_t unixNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The assembled service over the shared test catalog, with a state database of its own.
class StateEndpointsTest : public ::testing::Test
{
protected:
    // The assertions here are fatal, and googletest then skips the test body, so tests may use
    // server_ and index the id lists without checking them again.
    void SetUp() override
    {
        auto options = test::testServerOptions();
        // The fixture does not make the "nemra" directory itself; starting the service has to
        // create it before the database can be opened.
        options.statePath = box_ / "nemra" / "state.db";
        auto s = Server::create(config::defaultConfig(), options);
        ASSERT_TRUE(s) << s.error().what();
        server_ = std::move(*s);
        // The 30 and 5 are exact needs, checked below: the twenty-row test slices films_ by
        // position, and a shorter list would shift its expected ids.
        auto films = server_->catalog().browse(Context::background(), {.kind = "movie", .limit = 30});
        auto series = server_->catalog().browse(Context::background(), {.kind = "tv", .limit = 5});
        ASSERT_TRUE(films && series);
        for (const auto& t : *films)
            films_.push_back(t.id);
        for (const auto& t : *series)
            series_.push_back(t.id);
        ASSERT_EQ(films_.size(), 30u);
        ASSERT_EQ(series_.size(), 5u);
    }

    // Sends a request with the headers a change needs, including the X-Nemra marker without which
    // a POST is answered 403. The request is a local object, so the concurrency test can call this
    // from several threads.
    Reply call(const std::string& method, const std::string& target, const std::string& body = "")
    {
        Request req = newRequest(method, target);
        req.remoteAddr = "127.0.0.1";
        req.headers.push_back({"Host", "127.0.0.1:9200"});
        req.headers.push_back({"X-Nemra", "1"});
        req.body = body;
        return server_->handler()(req);
    }

    // The hash "ab" and file 1 are fixed, so repeated posts for a title differ just in the
    // arguments. The id goes into the JSON unescaped and must hold no quotes or backslashes; fmt
    // prints a bool as true or false, which is valid JSON as it stands.
    Reply postProgress(const std::string& id, int episode = 0, bool finished = false, double position = 60)
    {
        return call("POST", "/api/progress",
                    fmt::format(R"({{"title_id":"{}","hash":"ab","file":1,"episode":{},"position":{},"finished":{}}})", id,
                                episode, position, finished));
    }

    // Keeps the order the service answered in, which is what the callers compare. The status check
    // is an EXPECT because a fatal assertion cannot be used in a function that returns a value.
    std::vector<std::string> continueIds()
    {
        Reply r = call("GET", "/api/continue");
        EXPECT_EQ(r.status, 200);
        std::vector<std::string> ids;
        for (const auto& item : nlohmann::json::parse(r.body))
            ids.push_back(item["title"]["id"].get<std::string>());
        return ids;
    }

    // Declared before server_ so that it is destroyed after it: the service closes while its state
    // directory still exists.
    test::Sandbox box_;
    std::unique_ptr<Server> server_;
    std::vector<std::string> films_, series_;
};

} // namespace

// Two posts to one id show replacement rather than merging: the row goes from MVO, 1080p, 2 to
// Дубляж with an empty quality and season 0. The replies have no body, so the outcome is read from
// the store.
TEST_F(StateEndpointsTest, PrefsAreStoredWholeUnderThePathId)
{
    const auto ctx = Context::background();
    Reply full = call("POST", "/api/title/t100/prefs", R"({"voice":"MVO","quality":"1080p","season":2})");
    EXPECT_EQ(full.status, 204);
    EXPECT_TRUE(full.body.empty());
    EXPECT_EQ(server_->state().prefs(ctx, "t100"), (state::Prefs{"MVO", "1080p", 2}));

    // Missing keys store empty values, replacing what was there.
    EXPECT_EQ(call("POST", "/api/title/t100/prefs", R"({"voice":"Дубляж"})").status, 204);
    EXPECT_EQ(server_->state().prefs(ctx, "t100"), (state::Prefs{"Дубляж", "", 0}));

    // The id is not checked against the catalog.
    EXPECT_EQ(call("POST", "/api/title/no-such-title/prefs", R"({"season":4})").status, 204);
    EXPECT_EQ(server_->state().prefs(ctx, "no-such-title").season, 4);

    // Changes need the marker header; reading the prefs back is not a route of its own.
    Request bare = newRequest("POST", "/api/title/t100/prefs");
    // Built without call(), which would add the marker. Address and Host match what call() sends,
    // so the absent header is what earns the 403.
    bare.remoteAddr = "127.0.0.1";
    bare.headers.push_back({"Host", "127.0.0.1:9200"});
    bare.body = R"({"voice":"MVO"})";
    EXPECT_EQ(server_->handler()(bare).status, 403);
    // The voice is still the one from the second post, so the refusal came before anything was
    // written.
    EXPECT_EQ(server_->state().prefs(ctx, "t100").voice, "Дубляж");
    // The answer is 405 and not 404: the path is known, but not for GET.
    EXPECT_EQ(call("GET", "/api/title/t100/prefs").status, 405);
}

TEST_F(StateEndpointsTest, BadBodiesAreRefusedWithFourHundred)
{
    // Three kinds of fault: text that does not parse, valid JSON that is not an object ([] and
    // null), and a known key holding the wrong type. 1.5 is a number, yet no integer season.
    const std::vector<std::string> prefsBodies = {
        "", "{", "[]", "null", R"({"voice":1})", R"({"quality":false})", R"({"season":"2"})", R"({"season":1.5})",
    };
    for (const auto& body : prefsBodies)
    {
        SCOPED_TRACE(body);
        Reply r = call("POST", "/api/title/m1/prefs", body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
        // More than one byte means there is a message besides the closing newline; being fatal, it
        // also keeps back() off an empty string.
        ASSERT_GT(r.body.size(), 1u);
        EXPECT_EQ(r.body.back(), '\n');
    }
    // Preferences answer with the key and the type found, whereas the progress route below gives
    // one fixed text for every bad body in its list.
    EXPECT_EQ(call("POST", "/api/title/m1/prefs", R"({"season":"2"})").body,
              "json: \"season\" must be an integer, not a string\n");
    // None of the refused bodies left part of itself behind: the title still reads as default
    // preferences.
    EXPECT_EQ(server_->state().prefs(Context::background(), "m1"), state::Prefs{});

    // The first two bodies lack a usable title_id; the others are malformed or mistyped. 1e3 has a
    // whole value but is still refused for an integer field, and `updated` must be an integer even
    // though the service replaces it with its own time.
    const std::vector<std::string> progressBodies = {
        R"({"hash":"ab","file":1})",
        R"({"title_id":"","position":5})",
        "{\"title_id\":\"m1\"",
        "title_id=m1",
        R"([{"title_id":"m1"}])",
        R"({"title_id":7})",
        R"({"title_id":"m1","file":"1"})",
        R"({"title_id":"m1","position":"12.5"})",
        R"({"title_id":"m1","finished":1})",
        R"({"title_id":"m1","episode":1e3})",
        R"({"title_id":"m1","updated":"yesterday"})",
    };
    for (const auto& body : progressBodies)
    {
        SCOPED_TRACE(body);
        Reply r = call("POST", "/api/progress", body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "bad progress\n");
    }
    EXPECT_FALSE(server_->state().progress(Context::background(), "m1"));
    EXPECT_EQ(call("GET", "/api/continue").body, "[]\n");
}

// The client sends 42 and then 99999999999 as `updated`. Neither may survive, or a client with a
// wrong clock could put its rows anywhere in the newest-first order.
TEST_F(StateEndpointsTest, ASecondProgressReplacesTheFirstAndIsStampedByTheService)
{
    const std::string id = films_[0];
    ASSERT_EQ(
        call("POST", "/api/progress", fmt::format(R"({{"title_id":"{}","hash":"aa","file":1,"position":10,"updated":42}})", id))
            .status,
        204);
    // Taken on both sides of the request, so the service's stamp has to fall between them whatever
    // the time of the run.
    const std::int64_t before = unixNow();
    Reply second = call("POST", "/api/progress",
                        fmt::format(R"({{"title_id":"{}","hash":"bb","file":2,"position":20.5,"duration":5400,)"
                                    R"("updated":99999999999}})",
                                    id));
    const std::int64_t after = unixNow();
    EXPECT_EQ(second.status, 204);
    EXPECT_TRUE(second.body.empty());

    // The limit is far above the rows written, so a size of 1 proves the replacement: a different
    // hash and file for the same title do not make a second row.
    auto rows = server_->state().recent(Context::background(), 100);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].hash, "bb");
    EXPECT_EQ(rows[0].file, 2);
    EXPECT_EQ(rows[0].position, 20.5);
    EXPECT_EQ(rows[0].duration, 5400);
    EXPECT_GE(rows[0].updated, before);
    EXPECT_LE(rows[0].updated, after);

    // An unknown title is no reason to refuse (the continue list leaves out what the catalog
    // lacks); a negative position is, and the stored row stays as it was.
    EXPECT_EQ(postProgress("m0", 0, false, 12).status, 204);
    EXPECT_EQ(postProgress("m0", 0, false, -5).status, 400);
    EXPECT_EQ(server_->state().progress(Context::background(), "m0")->position, 12);
}

TEST_F(StateEndpointsTest, ContinueShowsWhatIsLeftToWatch)
{
    EXPECT_EQ(call("GET", "/api/continue").body, "[]\n");

    ASSERT_EQ(postProgress(films_[0]).status, 204);                   // a film half watched: shown
    ASSERT_EQ(postProgress(films_[1], 0, true).status, 204);          // a film watched to the end: left out
    ASSERT_EQ(postProgress(series_[0], 5, true).status, 204);         // a finished episode: shown
    ASSERT_EQ(postProgress("m0").status, 204);                        // not in the catalog: left out
    ASSERT_EQ(postProgress(series_[1], 2, false, 30.25).status, 204); // an episode being watched: shown
    // The posts can all fall within one second, so newest first has to hold even between rows
    // whose `updated` is equal.
    EXPECT_EQ(continueIds(), (std::vector<std::string>{series_[1], series_[0], films_[0]}));

    Reply r = call("GET", "/api/continue");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    ASSERT_EQ(r.body.back(), '\n');
    auto first = nlohmann::json::parse(r.body).at(0);
    // The lookup can fail, or succeed without finding a title; value_or folds both into an empty
    // optional, which the next assertion catches.
    auto title = server_->catalog().get(Context::background(), series_[1]).value_or(std::nullopt);
    ASSERT_TRUE(title);
    EXPECT_EQ(first["title"]["t"], title->title);
    EXPECT_FALSE(first["title"].contains("d")) << "the overview is left out";
    const auto& p = first["progress"];
    EXPECT_EQ(p["title_id"], series_[1]);
    EXPECT_EQ(p["hash"], "ab");
    EXPECT_EQ(p["file"], 1);
    EXPECT_EQ(p["episode"], 2);
    // postProgress sends neither season nor duration, but they come back differently: the season
    // key is left out, while duration appears as 0.0.
    EXPECT_FALSE(p.contains("season"));
    EXPECT_EQ(p["position"], 30.25);
    EXPECT_EQ(p["duration"], 0.0);
    EXPECT_EQ(p["finished"], false);
    EXPECT_TRUE(p["updated"].is_number_integer());
}

TEST_F(StateEndpointsTest, ContinueConsidersOnlyTheTwentyMostRecent)
{
    for (int i = 0; i < 25; ++i)
        ASSERT_EQ(postProgress(films_[i]).status, 204);
    // films_ has 30 ids and 0 to 24 were posted. Read backwards, skipping 5 starts at index 24 and
    // stopping 5 short ends at index 5, which gives 30 - 10 = 20 ids.
    std::vector<std::string> want(films_.rbegin() + 5, films_.rend() - 5);
    EXPECT_EQ(continueIds(), want) << "newest first, the five oldest left out";

    // An old film finished now takes a place among the newest twenty and is left out; the row
    // it pushed out does not come back to fill in.
    ASSERT_EQ(postProgress(films_[2], 0, true).status, 204);
    auto ids = continueIds();
    // The newest twenty rows are now film 2 and films 24 down to 6. Film 2 is finished and drops
    // out, so 19 remain; film 5 is the one pushed out, hence one step less than before.
    EXPECT_EQ(ids, std::vector<std::string>(films_.rbegin() + 5, films_.rend() - 6));
    EXPECT_EQ(ids.size(), 19u);
}

// Writers from many tasks at once: every write lands, none is lost or mixed with another, and
// readers of the continue list go on meanwhile.
TEST_F(StateEndpointsTest, ConcurrentWritersLoseNothing)
{
    // 8 * 1000 = 8000 requests: one in ten goes to the shared preferences, 800 in all, and the
    // other 7200 each make a progress row of their own.
    constexpr int kThreads = 8;
    constexpr int kWrites = 1000;
    // Threads only count their failures; the total is checked once, after all of them have been
    // joined.
    std::atomic<int> failures{0};
    std::atomic<bool> writing{true};
    // Each writer copies t, because the loop changes it while the thread runs. The rest is
    // captured by reference, which holds since the threads are joined before those locals go away.
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kWrites; ++i)
                {
                    // Each thread has its own titles and one title shared by all.
                    const int n = t * kWrites + i;
                    // n is unique over all threads (thread 3, write 29 gives 3029) and fills
                    // several fields of one request, so a row mixed from two requests would show
                    // as numbers that disagree.
                    Reply r = i % 10 == 9 ? call("POST", "/api/title/shared/prefs",
                                                 fmt::format(R"({{"voice":"v{}","quality":"q{}","season":{}}})", n, n, n))
                                          : call("POST", "/api/progress",
                                                 fmt::format(R"({{"title_id":"w{}-{}","hash":"h{}","file":{},"position":{}}})",
                                                             t, i, n, n, n));
                    if (r.status != 204)
                        ++failures;
                }
            });
    std::thread reader(
        [&]
        {
            while (writing)
                if (call("GET", "/api/continue").status != 200)
                    ++failures;
        });
    for (auto& th : threads)
        th.join();
    // Cleared after the writers are joined, so the reader keeps asking for as long as they write;
    // without it the reader would never end and its join would hang.
    writing = false;
    reader.join();
    EXPECT_EQ(failures, 0);

    const auto ctx = Context::background();
    int rows = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kWrites; ++i)
        {
            if (i % 10 == 9)
                continue;
            const int n = t * kWrites + i;
            auto p = server_->state().progress(ctx, fmt::format("w{}-{}", t, i));
            ASSERT_TRUE(p) << t << "-" << i;
            EXPECT_EQ(p->hash, fmt::format("h{}", n));
            EXPECT_EQ(p->file, n);
            EXPECT_EQ(p->position, n);
            ++rows;
        }
    // The limit exceeds the 7200 rows expected, so equality also rules out extra rows, not just
    // lost ones.
    EXPECT_EQ(static_cast<int>(server_->state().recent(ctx, 100000).size()), rows);
    // The last write wins whole: voice, quality and season all come from one request.
    auto shared = server_->state().prefs(ctx, "shared");
    // Which write came last is unknown, so the stored season serves as the reference: season 3029
    // demands v3029 and q3029. It must also end in 9, as the shared title is written just when i %
    // 10 is 9.
    EXPECT_EQ(shared.voice, fmt::format("v{}", shared.season));
    EXPECT_EQ(shared.quality, fmt::format("q{}", shared.season));
    EXPECT_EQ(shared.season % 10, 9);
}

TEST_F(StateEndpointsTest, AFailedWriteIsAServerError)
{
    // A second connection to the same file drops the tables under the running service, so its next
    // statements fail although the database is open and the requests are valid.
    auto other = sqlite::Database::open(box_ / "nemra" / "state.db");
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("DROP TABLE prefs; DROP TABLE progress;"));

    Reply prefs = call("POST", "/api/title/m1/prefs", R"({"voice":"MVO"})");
    EXPECT_EQ(prefs.status, 500);
    // The 500 reply carries SQLite's own message with a newline added. It also shows that the
    // service does not recreate a missing table on the next write.
    EXPECT_EQ(prefs.body, "no such table: prefs\n");
    Reply progress = postProgress(films_[0]);
    EXPECT_EQ(progress.status, 500);
    EXPECT_EQ(progress.body, "no such table: progress\n");
    // Reads of a broken database are empty, not errors.
    EXPECT_EQ(call("GET", "/api/continue").body, "[]\n");
}

// A plain TEST, because the fixture's SetUp insists on a service that starts.
TEST(StateEndpoints, TheServiceDoesNotStartWithoutItsStateDatabase)
{
    test::Sandbox box;
    // With a regular file of that name in place the directory cannot be made, and the error must
    // come from that step, which its word "creating" shows.
    test::writeFile(box / "nemra", "a file where the directory belongs");
    auto options = test::testServerOptions();
    options.statePath = box / "nemra" / "state.db";
    auto s = Server::create(config::defaultConfig(), options);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().what().find("creating"), std::string::npos) << s.error().what();
}
