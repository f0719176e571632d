/*
 * Tests how a catalog is brought up to date over HTTP, with a local server playing the site. One
 * update fetches index.json, compares its latest version with the catalog's, looks up the delta
 * listed for the catalog's base, downloads and unpacks it, and applies it as one change. The
 * fixture gives each test a freshly laid out catalog, a server and a client. The failure tests
 * share one rule: whatever goes wrong, the version and titles stay as they were. The last test
 * runs the endless loop on a thread and stops it through its context.
 */
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "catalog/update.h"
#include "core/log.h"
#include "core/sqlite.h"
#include "fixture.h"
#include "support/log_capture.h"
#include "support/sandbox.h"
#include "support/test_http_server.h"

using namespace std::chrono_literals;
using namespace nemra;
using namespace nemra::catalog;
using namespace nemra::catalog::test;
using nemra::test::HttpRequest;
using nemra::test::HttpResponse;
using nemra::test::Sandbox;
using nemra::test::TestHttpServer;

namespace
{

// The fixture catalog is laid out with this base, so a delta applies only if it is listed under
// this key and names the same base itself.
constexpr const char* kBase = "2026-01-01T00:00";

HttpResponse json(std::string body)
{
    return HttpResponse::text(200, std::move(body), "application/json");
}

// Adds an entry for another base and an unknown key, which the reader must pass over. The
// arguments go in unescaped, so they must not contain quotes or backslashes.
std::string indexJSON(std::string latest, std::string deltaPath)
{
    return R"({"latest":")" + latest + R"(","deltas":{"2020-01-01T00:00":"old.json.gz",")" + kBase + R"(":")" + deltaPath +
           R"("},"note":"ignored"})";
}

using nemra::test::LogCapture;

class CatalogUpdate : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cat_ = openCatalog(box_.path(), smallSnapshot(kBase));
        ASSERT_TRUE(cat_);
    }

    // Makes a single attempt and returns its result, where updateCatalog would keep looping and
    // log the failure.
    Result<void> once(std::string url)
    {
        UpdateOptions o;
        o.url = std::move(url);
        return updateOnce(Context::background(), *cat_, client_, o);
    }

    // Serves the index and the delta, the delta gzipped.
    void serve(const std::string& latest, const Delta& d, const std::string& deltaPath = "2026/d.json.gz")
    {
        // The handlers outlive this call, so they capture copies of the arguments.
        server_.route("GET", "/catalog/index.json", [=](const HttpRequest&) { return json(indexJSON(latest, deltaPath)); });
        std::string gz = gzip(deltaJSON(d));
        // The wildcard also matches the index, so its handler answers that path too; the outcome
        // then doesn't depend on which route the server prefers.
        server_.route("GET", "/catalog/*",
                      [=](const HttpRequest& r)
                      {
                          if (r.path() == "/catalog/index.json")
                              return json(indexJSON(latest, deltaPath));
                          return HttpResponse::text(200, gz, "application/gzip");
                      });
    }

    // Gives the request targets as they were sent, so percent-encoding stays visible.
    std::vector<std::string> paths()
    {
        std::vector<std::string> out;
        for (const auto& r : server_.requests())
            out.push_back(r.target);
        return out;
    }

    // Declared first and so destroyed last, after the catalog has closed its database in this
    // directory.
    Sandbox box_;
    std::unique_ptr<Catalog> cat_;
    TestHttpServer server_;
    net::Client client_;
    Context ctx_ = Context::background();
};

// Has one new title, one that replaces m3, one removal that hits and one, m404, that matches
// nothing and must not fail the delta. It carries no shelves.
Delta sampleDelta()
{
    Delta d;
    d.base = kBase;
    d.version = "2026-03-01T10:00";
    d.upsert = {makeTitle("m777", "movie", "Дюна: Часть третья", 300, 8.1, 2000, {"фантастика"}, 2026, "Dune"),
                makeTitle("m3", "movie", "Ёлки (новая версия)", 20)};
    d.remove = {"m1", "m404"};
    return d;
}

} // namespace

TEST_F(CatalogUpdate, EmptyAddressNeverContactsTheSite)
{
    // Answers any path, so a stray request would succeed and show up in the request count.
    server_.fallback([](const HttpRequest&) { return json("{}"); });
    UpdateOptions o; // empty url
    auto ctx = Context::background().withTimeout(5s);
    updateCatalog(ctx, *cat_, o); // returns at once instead of looping
    // Had the call looped until the context ended, the 5 s deadline would have passed by now.
    EXPECT_FALSE(ctx.done());
    // Trailing slashes are dropped, so this address comes down to an empty one.
    o.url = "///";
    updateCatalog(ctx, *cat_, o);
    EXPECT_TRUE(once("").has_value());
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(CatalogUpdate, AppliesADeltaSearchSeesIt)
{
    serve("2026-03-01T10:00", sampleDelta());
    LogCapture logs;
    // A trailing slash asks for the same addresses as without.
    auto r = once(server_.url("/catalog//"));
    ASSERT_TRUE(r) << r.error().message;
    // The slash inside the delta's name is sent as %2F, so the name stays one path segment below
    // /catalog.
    EXPECT_EQ(paths(), (std::vector<std::string>{"/catalog/index.json", "/catalog/2026%2Fd.json.gz"}));

    EXPECT_TRUE(cat_->search(ctx_, "бэтмен", 60).value().size() == 1); // m1 removed, m2 left
    EXPECT_FALSE(cat_->get(ctx_, "m1").value());
    auto dune = cat_->search(ctx_, "дюна", 60).value();
    ASSERT_EQ(dune.size(), 1u);
    EXPECT_EQ(dune[0].id, "m777");
    // Both words come from the new name of m3, so the search index followed the replacement.
    EXPECT_EQ(cat_->search(ctx_, "ёлки новая", 60).value().size(), 1u);
    EXPECT_EQ(cat_->version(ctx_).value(), "2026-03-01T10:00");
    // The base stays, so the next index is still searched for a delta under the original key.
    EXPECT_EQ(cat_->base(), kBase);
    // No shelves in the delta: the home shelves stay.
    auto home = cat_->home(ctx_, 30).value();
    ASSERT_EQ(home.size(), 2u);
    EXPECT_EQ(home[0].id, "popular_movies");

    bool logged = false;
    for (const auto& l : logs.lines())
        logged |= l.find("catalog updated") != std::string::npos && l.find("version=2026-03-01T10:00") != std::string::npos &&
                  l.find("titles=2") != std::string::npos;
    EXPECT_TRUE(logged);

    // The same index again: not newer, so no delta download.
    ASSERT_TRUE(once(server_.url("/catalog")));
    // Two requests came from the first update, the index and the delta; the second update adds
    // just the index.
    EXPECT_EQ(server_.requestCount(), 3u);
}

TEST_F(CatalogUpdate, ShelvesInADeltaReplaceAllShelves)
{
    auto d = sampleDelta();
    // The snapshot's own shelves disappear, because a delta that has shelves brings the full set
    // and doesn't merge.
    d.shelves = {{"new", "Новое", {"m777", "m2"}}};
    serve("2026-03-01T10:00", d);
    ASSERT_TRUE(once(server_.url("/catalog")));
    auto home = cat_->home(ctx_, 30).value();
    ASSERT_EQ(home.size(), 1u);
    EXPECT_EQ(home[0].id, "new");
    EXPECT_EQ(home[0].titles.size(), 2u);
}

TEST_F(CatalogUpdate, LatestNotNewerOrEmptyDownloadsNothing)
{
    // The same version, none, and one that is a minute older than the base. Each index does list a
    // delta for this base, so it is the version check that prevents the download.
    for (std::string latest : {std::string(kBase), std::string(""), std::string("2025-12-31T23:59")})
    {
        // A new server for each case starts the request count at zero.
        TestHttpServer server;
        server.route("GET", "/catalog/index.json", [=](const HttpRequest&) { return json(indexJSON(latest, "d.gz")); });
        UpdateOptions o;
        o.url = server.url("/catalog");
        LogCapture logs;
        ASSERT_TRUE(updateOnce(ctx_, *cat_, client_, o)) << latest;
        EXPECT_EQ(server.requestCount(), 1u) << latest;
        EXPECT_TRUE(logs.lines().empty()) << latest;
    }
    EXPECT_EQ(cat_->version(ctx_).value(), kBase);
}

TEST_F(CatalogUpdate, FailuresLeaveTheCatalogUnchanged)
{
    // The index will list this delta under the right key while its content names another base, so
    // the check has to read the delta itself.
    auto wrongBase = sampleDelta();
    wrongBase.base = "2025-06-01T00:00";
    std::string goodGz = gzip(deltaJSON(sampleDelta()));

    struct Case
    {
        const char* name;
        std::string index;
        // Also serves as the answer for the index when the index text is empty.
        HttpResponse delta;
        std::string want; // the whole message, or a prefix when it ends in '*'
    };
    const std::string newer = "2026-03-01T10:00";
    Case cases[] = {
        {"no delta for the base", R"({"latest":"2026-03-01T10:00","deltas":{"2020-01-01T00:00":"x"}})", json("{}"),
         "no delta for base 2026-01-01T00:00 (a newer release is needed)"},
        {"delta for another base", indexJSON(newer, "d.gz"), HttpResponse::text(200, gzip(deltaJSON(wrongBase))),
         "delta is against 2025-06-01T00:00, catalog base is 2026-01-01T00:00"},
        {"delta not gzipped", indexJSON(newer, "d.gz"), json(deltaJSON(sampleDelta())), "gzip: invalid header"},
        {"delta gzip truncated", indexJSON(newer, "d.gz"), HttpResponse::text(200, goodGz.substr(0, goodGz.size() / 2)),
         "gzip: *"},
        {"delta bad json", indexJSON(newer, "d.gz"),
         HttpResponse::text(200, gzip("{\"base\": \"" + std::string(kBase) + "\",")), "json: *"},
        {"delta missing", indexJSON(newer, "d.gz"), HttpResponse::text(404, "no"), "*/catalog/d.gz: 404 Not Found"},
        {"index bad json", "{\"latest\": ", json("{}"), "json: *"},
        {"index status", "", HttpResponse::text(503, "down"), "*/catalog/index.json: 503 Service Unavailable"},
    };
    for (auto& c : cases)
    {
        TestHttpServer server;
        // An empty index text marks the case where the index request itself fails, here with 503.
        if (c.index.empty())
            server.route("GET", "/catalog/index.json", [&](const HttpRequest&) { return c.delta; });
        else
        {
            // The handlers refer to c, which outlives the server because the server ends with each
            // pass of the loop.
            server.route("GET", "/catalog/*", [&](const HttpRequest&) { return c.delta; });
            server.route("GET", "/catalog/index.json", [&](const HttpRequest&) { return json(c.index); });
        }
        UpdateOptions o;
        o.url = server.url("/catalog");
        auto r = updateOnce(ctx_, *cat_, client_, o);
        ASSERT_FALSE(r) << c.name;
        const std::string& msg = r.error().message;
        // These messages start with the server's address, which isn't known in advance, so only
        // the ending is compared.
        if (c.want.front() == '*')
            EXPECT_TRUE(msg.ends_with(c.want.substr(1))) << c.name << ": " << msg;
        else if (c.want.back() == '*')
            EXPECT_TRUE(msg.starts_with(c.want.substr(0, c.want.size() - 1))) << c.name << ": " << msg;
        else
            EXPECT_EQ(msg, c.want) << c.name;
        // Checked after each failure, which also means the next case starts from the same content.
        EXPECT_EQ(cat_->version(ctx_).value(), kBase) << c.name;
        EXPECT_TRUE(cat_->get(ctx_, "m1").value()) << c.name;
        EXPECT_FALSE(cat_->get(ctx_, "m777").value()) << c.name;
    }
}

TEST_F(CatalogUpdate, ADeltaThatFailsHalfwayIsRolledBack)
{
    // The removals and upserts succeed, then the shelves step fails: none of it may stay.
    auto d = sampleDelta();
    // A delta without shelves leaves them alone, so it takes a shelf here to reach the dropped
    // table.
    d.shelves = {{"x", "X", {"m777"}}};
    {
        auto db = sqlite::Database::open(box_.path() / "catalog.db");
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec("DROP TABLE shelves"));
    }
    // Calls apply directly, since the rollback doesn't depend on how the delta arrived.
    auto r = cat_->apply(ctx_, kBase, d.version, d.upsert, d.remove, d.shelves);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("shelves"), std::string::npos) << r.error().message;
    // m1 is on the delta's removal list, so finding it shows that a deletion already made was
    // undone.
    EXPECT_TRUE(cat_->get(ctx_, "m1").value());
    EXPECT_FALSE(cat_->get(ctx_, "m777").value());
    EXPECT_EQ(cat_->version(ctx_).value(), kBase);
    // The search index has to roll back with the titles, or it would point to a row that no longer
    // exists.
    EXPECT_EQ(cat_->search(ctx_, "дюна", 60).value().size(), 0u);
}

TEST_F(CatalogUpdate, LoopRetriesOnlyAfterThePeriodAndLogsFailures)
{
    server_.route("GET", "/catalog/index.json", [](const HttpRequest&) { return HttpResponse::text(500, "boom"); });
    LogCapture logs;
    UpdateOptions o;
    o.url = server_.url("/catalog");
    // Long enough to tell a pause from an immediate retry, short enough for a test.
    o.period = std::chrono::seconds(1);
    auto ctx = Context::background().withCancel();
    // The thread works on ctx, o and the catalog by reference, so it has to be joined before they
    // go away.
    std::thread loop([&] { updateCatalog(ctx, *cat_, o); });
    ASSERT_TRUE(nemra::test::waitFor([&] { return server_.requestCount() >= 1; }, 5s));
    // 300 ms is well inside the one-second period, so a second request by then would be an early
    // retry.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server_.requestCount(), 1u) << "a failed attempt is not retried before the period";
    ASSERT_TRUE(nemra::test::waitFor([&] { return server_.requestCount() >= 2; }, 5s));
    // The loop ends only through its context, so the cancel has to come before the join.
    ctx.cancel();
    loop.join();
    // Read after the join, when the loop can't add lines any more. The first line belongs to the
    // first failed attempt and names the HTTP status.
    auto lines = logs.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("catalog update"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("500 Internal Server Error"), std::string::npos) << lines[0];
}
