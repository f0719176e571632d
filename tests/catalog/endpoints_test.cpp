/*
 * Calls the catalog's HTTP handlers directly, with no server or router between, and checks status,
 * body and JSON shape. Each test starts from a catalog laid out in its own sandbox from the small
 * snapshot; requests are built by hand, including the path values and the context. Later tests
 * bring about failure by cancelling the context or by dropping tables behind the open catalog's
 * back, and so pin down which replies are an empty list, null, 404 or 503.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "catalog/catalog.h"
#include "fixture.h"
#include "server/catalog_endpoints.h"
#include "support/sandbox.h"

using namespace nemra;
using namespace nemra::catalog::test;
using nemra::server::Reply;
using nemra::server::Request;
using nemra::test::Sandbox;

namespace
{

// The sandbox is declared before the catalog, so the catalog is destroyed first and its database
// is closed before the folder goes.
class CatalogEndpointsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cat_ = openCatalog(box_.path(), smallSnapshot());
        ASSERT_TRUE(cat_);
    }

    using Endpoint = Reply (server::CatalogEndpoints::*)(Request&);

    // Runs one handler through a member pointer and parses its reply. The status, the content type
    // and the closing newline are checked on each call, so the tests using it need only compare
    // the JSON. Parsing throws if the body is not JSON, which fails the test.
    nlohmann::json call(Endpoint fn, std::string target, int wantStatus = 200)
    {
        auto req = server::newRequest("GET", std::move(target));
        Reply r = (endpoints().*fn)(req);
        EXPECT_EQ(r.status, wantStatus) << req.target;
        EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json") << req.target;
        EXPECT_TRUE(r.body.ends_with("\n"));
        return nlohmann::json::parse(r.body);
    }

    std::vector<std::string> ids(const nlohmann::json& arr)
    {
        std::vector<std::string> out;
        for (const auto& t : arr)
            out.push_back(t["id"]);
        return out;
    }

    server::CatalogEndpoints endpoints() { return server::CatalogEndpoints(*cat_); }

    Sandbox box_;
    std::unique_ptr<catalog::Catalog> cat_;
};

} // namespace

// No query, a query without words ("%21%21" is "!!") and a word that matches nothing must all give
// [], so clients can loop over the result without a null check. The last query is "бэтмен" in
// percent-encoded UTF-8.
TEST_F(CatalogEndpointsTest, SearchIsNeverNull)
{
    EXPECT_EQ(call(&server::CatalogEndpoints::catalogSearch, "/api/catalog/search"), nlohmann::json::array());
    EXPECT_EQ(call(&server::CatalogEndpoints::catalogSearch, "/api/catalog/search?q=%21%21"), nlohmann::json::array());
    EXPECT_EQ(call(&server::CatalogEndpoints::catalogSearch, "/api/catalog/search?q=zzzz"), nlohmann::json::array());
    auto found = call(&server::CatalogEndpoints::catalogSearch, "/api/catalog/search?q=%D0%B1%D1%8D%D1%82%D0%BC%D0%B5%D0%BD");
    EXPECT_EQ(ids(found), (std::vector<std::string>{"m1", "m2"}));
    EXPECT_FALSE(found[0].contains("d")) << "lists carry no overview";
    EXPECT_EQ(found[0]["g"], (nlohmann::json{"боевик", "криминал"}));
}

// Unreadable or negative numbers must act as if the parameter were absent, giving the same page as
// the plain request. "1e3" is among them: it is not read as 1000.
TEST_F(CatalogEndpointsTest, BrowseReadsBadNumbersAsZero)
{
    auto all = call(&server::CatalogEndpoints::browse, "/api/catalog/browse?kind=movie");
    EXPECT_EQ(call(&server::CatalogEndpoints::browse, "/api/catalog/browse?kind=movie&year=abc&limit=-5&rating=x&offset=zz"),
              all);
    EXPECT_EQ(call(&server::CatalogEndpoints::browse, "/api/catalog/browse?kind=movie&year=&limit=1e3&offset=-3"), all);
    EXPECT_EQ(ids(all), (std::vector<std::string>{"m2", "m6", "m7", "m5", "m3", "m1", "m4", "m8"}));

    // An offset of 1 skips m2, the first of the order above, and the limit keeps the next two.
    EXPECT_EQ(ids(call(&server::CatalogEndpoints::browse, "/api/catalog/browse?kind=movie&limit=2&offset=1")),
              (std::vector<std::string>{"m6", "m7"}));
    // t2 is rated 9.5 but has only 40 votes, so it is left out and t1 remains.
    EXPECT_EQ(ids(call(&server::CatalogEndpoints::browse, "/api/catalog/browse?kind=tv&sort=rating&rating=7")),
              (std::vector<std::string>{"t1"}));
    // The year is a floor, not an exact match: 2021, 2017 and 2011 pass, latest first, while m3 of
    // 2010 drops out.
    EXPECT_EQ(ids(call(&server::CatalogEndpoints::browse, "/api/catalog/browse?kind=movie&year=2011&sort=year")),
              (std::vector<std::string>{"m5", "m2", "m4"}));
    EXPECT_EQ(call(&server::CatalogEndpoints::browse, "/api/catalog/browse?kind=anime&genre=%D0%B4%D1%80%D0%B0%D0%BC%D0%B0"),
              nlohmann::json::array());
    // The kind decodes to "x' OR 1=1 --". It must be treated as a plain unknown kind; were it
    // pasted into the SQL text, titles would come back.
    EXPECT_EQ(call(&server::CatalogEndpoints::browse, "/api/catalog/browse?kind=x%27%20OR%201%3D1%20--"),
              nlohmann::json::array());
}

TEST_F(CatalogEndpointsTest, GenresAndHome)
{
    EXPECT_EQ(call(&server::CatalogEndpoints::genreList, "/api/catalog/genres?kind="), nlohmann::json::array());
    EXPECT_EQ(call(&server::CatalogEndpoints::genreList, "/api/catalog/genres?kind=tv"), (nlohmann::json{"драма", "криминал"}));

    auto home = call(&server::CatalogEndpoints::home, "/api/home");
    // The small snapshot has three shelves, but "ghost" names only ids that no title has, so it is
    // left out.
    ASSERT_EQ(home.size(), 2u);
    EXPECT_EQ(home[0]["id"], "popular_movies");
    EXPECT_EQ(home[0]["name"], "Популярные фильмы");
    // Titles keep the shelf's own order; by popularity m2 and m6 would come before m5.
    EXPECT_EQ(ids(home[0]["titles"]), (std::vector<std::string>{"m5", "m2", "m6"}));

    // No shelf with titles: the body is null.
    ASSERT_TRUE(cat_->apply(Context::background(), cat_->base(), "v2", {}, {}, {{"e", "Пусто", {"zz"}}}));
    // The shelf just applied lists only "zz", an id without a title, so nothing is left to show.
    EXPECT_TRUE(call(&server::CatalogEndpoints::home, "/api/home").is_null());
}

TEST_F(CatalogEndpointsTest, TitleByIdOr404)
{
    auto req = server::newRequest("GET", "/api/title/m6");
    // No router runs here, so the id taken from the path has to be set by hand.
    req.pathValues["id"] = "m6";
    Reply r = endpoints().title(req);
    ASSERT_EQ(r.status, 200);
    auto j = nlohmann::json::parse(r.body);
    EXPECT_EQ(j["id"], "m6");
    EXPECT_EQ(j["k"], "movie");
    EXPECT_EQ(j["d"], "Описание Побег из Шоушенка");
    EXPECT_EQ(j["v"], 30000);

    // An unknown id, an empty one and one holding SQL quotes must get the same 404. Only the path
    // value varies, as the handler is expected to look there and not at the target.
    for (std::string id : {"zzz", "", "m1' OR '1'='1"})
    {
        auto bad = server::newRequest("GET", "/api/title/x");
        bad.pathValues["id"] = id;
        Reply nf = endpoints().title(bad);
        EXPECT_EQ(nf.status, 404) << id;
        EXPECT_EQ(nf.body, "no such title\n") << id;
    }
}

// A context cancelled beforehand makes the reads give up at once. The replies differ by handler:
// genres and home answer null, browse and search an empty list. For genres this also differs from
// an empty kind, which gives [].
TEST_F(CatalogEndpointsTest, UnreachableStoreGivesEmptyOrNull)
{
    auto req = server::newRequest("GET", "/api/catalog/genres?kind=movie");
    auto ctx = Context::background().withCancel();
    ctx.cancel();
    req.ctx = ctx;
    EXPECT_EQ(endpoints().genreList(req).body, "null\n");
    req = server::newRequest("GET", "/api/catalog/browse?kind=movie");
    req.ctx = ctx;
    EXPECT_EQ(endpoints().browse(req).body, "[]\n");
    req = server::newRequest("GET", "/api/catalog/search?q=abc");
    req.ctx = ctx;
    EXPECT_EQ(endpoints().catalogSearch(req).body, "[]\n");
    req = server::newRequest("GET", "/api/home");
    req.ctx = ctx;
    EXPECT_EQ(endpoints().home(req).body, "null\n");
}

// A store that fails a read must say so: an empty list would tell the client that the catalog
// has no such titles, for as long as the service runs.
TEST_F(CatalogEndpointsTest, FailingStoreAnswers503WithTheDatabaseError)
{
    {
        // A second connection to the same file drops the tables while cat_ stays open, so the next
        // read of each handler fails inside SQLite. The scope closes this connection before the
        // requests are made.
        auto other = sqlite::Database::open(box_ / "catalog.db");
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->exec("DROP TABLE titles; DROP TABLE shelves"));
    }
    struct Case
    {
        Endpoint fn;
        std::string target;
        std::string id;
    };
    const Case cases[] = {
        {&server::CatalogEndpoints::home, "/api/home", ""},
        {&server::CatalogEndpoints::catalogSearch, "/api/catalog/search?q=abc", ""},
        {&server::CatalogEndpoints::browse, "/api/catalog/browse?kind=movie", ""},
        {&server::CatalogEndpoints::genreList, "/api/catalog/genres?kind=movie", ""},
        {&server::CatalogEndpoints::title, "/api/title/m1", "m1"},
    };
    for (const auto& c : cases)
    {
        auto req = server::newRequest("GET", c.target);
        req.pathValues["id"] = c.id;
        Reply r = (endpoints().*c.fn)(req);
        EXPECT_EQ(r.status, 503) << c.target;
        // The text is SQLite's own message, passed on in the body; the table's name is not
        // checked, since the handlers may read different tables first.
        EXPECT_TRUE(r.body.starts_with("no such table: ")) << c.target << ": " << r.body;
    }
}

// With 700 more films the catalog holds 708, more than the largest page, so a reply of exactly
// kMaxPageSize shows the cap at work and not a lack of titles.
TEST_F(CatalogEndpointsTest, BrowsePageSizeIsCapped)
{
    auto snap = smallSnapshot("v-big");
    for (int i = 0; i < 700; ++i)
        snap.titles.push_back(makeTitle("m" + std::to_string(1000 + i), "movie", "Фильм", 1 + i, 7, 1000));
    // The fixture's catalog is closed before the same file is opened again with the larger
    // snapshot. That snapshot carries another version text, which tells it from the one stored in
    // SetUp.
    cat_.reset();
    cat_ = openCatalog(box_.path(), snap);
    ASSERT_TRUE(cat_);
    // The limits reach from just above the cap to the largest signed 64-bit number, where careless
    // arithmetic would overflow.
    for (std::string limit : {"1000000000", "9223372036854775807", "501"})
        EXPECT_EQ(call(&server::CatalogEndpoints::browse, "/api/catalog/browse?kind=movie&limit=" + limit).size(),
                  static_cast<std::size_t>(catalog::kMaxPageSize))
            << limit;
    // Without a limit a page holds 60 titles; a limit under the cap is taken as given.
    EXPECT_EQ(call(&server::CatalogEndpoints::browse, "/api/catalog/browse?kind=movie").size(), 60u);
    EXPECT_EQ(call(&server::CatalogEndpoints::browse, "/api/catalog/browse?kind=movie&limit=200").size(), 200u);
}
