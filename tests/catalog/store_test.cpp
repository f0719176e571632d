/*
 * Checks the catalog's database from lay-out to reads: a gzipped JSON snapshot is decoded and
 * written into SQLite, deltas are applied on top, and titles, shelves and search results are read
 * back. The tests look from two sides, through the Catalog's own methods and through separate
 * connections that query the file directly. Two values in the meta table carry the state between
 * opens: base names the snapshot that was laid out, version the content after deltas. Several
 * tests therefore open the same path more than once, and the order of those opens matters. The
 * last tests cover name normalization and the snapshot built into the program.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "catalog/embedded.h"
#include "catalog/json.h"
#include "core/sqlite.h"
#include "fixture.h"
#include "support/sandbox.h"

using namespace nemra;
using namespace nemra::catalog;
using namespace nemra::catalog::test;
using nemra::test::Sandbox;

namespace
{

// Opens its own connection, so it counts what is committed in the file and not what a Catalog
// object might hold in memory.
std::int64_t count(const std::filesystem::path& db, const std::string& sql)
{
    auto conn = sqlite::Database::open(db);
    EXPECT_TRUE(conn.has_value());
    auto st = conn->prepare(sql);
    EXPECT_TRUE(st.has_value()) << st.error().message;
    auto row = st->step();
    EXPECT_TRUE(row.has_value() && *row);
    return st->columnInt64(0);
}

// Gives "<absent>" when there is no such row, so a missing key can't be mistaken for one stored
// with an empty value.
std::string metaValue(const std::filesystem::path& db, const std::string& key)
{
    auto conn = sqlite::Database::open(db);
    auto st = conn->prepare("SELECT v FROM meta WHERE k = ?");
    EXPECT_TRUE(st->bind(1, key));
    auto row = st->step();
    return row && *row ? std::string(st->columnText(0)) : std::string("<absent>");
}

// Passing the snapshot bytes in the options replaces the built-in snapshot, which lets a test play
// a program build with any base it likes.
Result<std::unique_ptr<Catalog>> openWith(const std::filesystem::path& path, const std::string& gz)
{
    OpenOptions o;
    o.path = path;
    o.snapshotGzip = gz;
    return Catalog::open(Context::background(), o);
}

} // namespace

TEST(CatalogStore, SchemaScriptIsExact)
{
    // The start, the end, one line from the middle and the number of newlines together pin the
    // script's layout without repeating it whole. The newline that opens the text is one of the
    // 13.
    EXPECT_TRUE(kSchema.starts_with("\nPRAGMA journal_mode = WAL;\n"));
    EXPECT_TRUE(kSchema.ends_with("ids TEXT);\n"));
    EXPECT_NE(kSchema.find("\n\tyear INTEGER, poster TEXT, backdrop TEXT, rating REAL, votes INTEGER,\n"),
              std::string_view::npos);
    EXPECT_EQ(std::count(kSchema.begin(), kSchema.end(), '\n'), 13);
}

TEST(CatalogStore, LaysOutOnFirstStartOnlyAndAgainForANewBase)
{
    Sandbox box;
    // The test creates neither directory, so open has to make both before SQLite can create the
    // file.
    auto path = box / "cache" / "nemra" / "catalog.db";
    auto snap = smallSnapshot("2026-01-01T00:00");
    auto gz = gzip(snapshotJSON(snap));
    {
        auto c = openWith(path, gz);
        ASSERT_TRUE(c.has_value()) << c.error().message;
        EXPECT_TRUE(std::filesystem::is_regular_file(path));
        EXPECT_EQ((*c)->base(), "2026-01-01T00:00");
        EXPECT_EQ((*c)->version(Context::background()).value(), "2026-01-01T00:00");
        // A delta moves the content on; the base stays.
        auto r = (*c)->apply(Context::background(), "2026-01-01T00:00", "2026-02-01T00:00",
                             {makeTitle("m900", "movie", "Новинка", 5)}, {"m1"}, {});
        ASSERT_TRUE(r) << r.error().message;
    }
    // The catalog went out of scope above, so these values come from the file. Only version moved
    // with the delta.
    EXPECT_EQ(metaValue(path, "base"), "2026-01-01T00:00");
    EXPECT_EQ(metaValue(path, "version"), "2026-02-01T00:00");

    {
        // The same build again: no new lay-out, the delta's content survives.
        auto c = openWith(path, gz);
        // The stored base equals the snapshot's version, and that comparison decides. Comparing
        // with the stored version, 2026-02-01, would wrongly lay out again and lose the delta.
        ASSERT_TRUE(c.has_value());
        EXPECT_TRUE((*c)->get(Context::background(), "m900").value());
        EXPECT_FALSE((*c)->get(Context::background(), "m1").value());
        EXPECT_EQ((*c)->version(Context::background()).value(), "2026-02-01T00:00");
    }
    {
        // Another build's snapshot: laid out afresh, delta content gone.
        auto c = openWith(path, gzip(snapshotJSON(smallSnapshot("2025-06-01T12:00"))));
        // This base is older than the stored one, 2025-06 against 2026-01. A lay-out follows from
        // any difference, so going back to an earlier build also works.
        ASSERT_TRUE(c.has_value());
        EXPECT_EQ((*c)->base(), "2025-06-01T12:00");
        EXPECT_FALSE((*c)->get(Context::background(), "m900").value());
        EXPECT_TRUE((*c)->get(Context::background(), "m1").value());
        EXPECT_EQ((*c)->version(Context::background()).value(), "2025-06-01T12:00");
    }
    EXPECT_EQ(metaValue(path, "base"), "2025-06-01T12:00");
    // The snapshots differ in version but hold the same titles, so snap still gives the expected
    // number.
    EXPECT_EQ(count(path, "SELECT count(*) FROM titles"), static_cast<std::int64_t>(snap.titles.size()));
    // An equal count shows that the new lay-out also cleared the old entries from the search
    // index.
    EXPECT_EQ(count(path, "SELECT count(*) FROM titles_fts"), static_cast<std::int64_t>(snap.titles.size()));
    // Shelves are stored as given, including one whose ids match no title; it is home() that
    // leaves such a shelf out.
    EXPECT_EQ(count(path, "SELECT count(*) FROM shelves"), 3);
}

TEST(CatalogStore, BadEmbeddedSnapshotFailsAndLeavesTheDatabaseAlone)
{
    Sandbox box;
    auto path = box / "catalog.db";
    // Lays out v1 first, so the failing opens below have content that they could damage.
    ASSERT_TRUE(openWith(path, gzip(snapshotJSON(smallSnapshot("v1")))));

    // Only the start of each message is compared, because the rest comes from the decoder and may
    // carry details of the input.
    struct Case
    {
        const char* name;
        std::string gz;
        const char* prefix;
    };
    // The cases fail at successive stages: the gzip header, the compressed data, the JSON syntax
    // and the type of a field. A year given as the string "1999" is refused, not converted.
    Case cases[] = {
        {"not gzip", "plain text, no gzip header", "embedded catalog: gzip: invalid header"},
        {"truncated gzip", gzip(snapshotJSON(smallSnapshot("v2"))).substr(0, 60), "embedded catalog: gzip: "},
        {"bad json", gzip("{\"version\": \"v2\", \"titles\": [}"), "embedded catalog: json: "},
        {"wrong type", gzip(R"({"version":"v2","titles":[{"id":"m1","k":"movie","t":"x","y":"1999"}]})"),
         "embedded catalog: json: cannot read \"y\""},
    };
    for (const auto& c : cases)
    {
        auto r = openWith(path, c.gz);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_TRUE(r.error().message.starts_with(c.prefix)) << c.name << ": " << r.error().message;
    }
    // The bad snapshots that name a version say v2, so v1 here shows that none of them was
    // recorded.
    EXPECT_EQ(metaValue(path, "base"), "v1");
    EXPECT_EQ(count(path, "SELECT count(*) FROM titles"), 12);
}

TEST(CatalogStore, FailedLayOutLeavesThePreviousContent)
{
    Sandbox box;
    auto path = box / "catalog.db";
    {
        auto c = openWith(path, gzip(snapshotJSON(smallSnapshot("v1"))));
        ASSERT_TRUE(c.has_value());
        ASSERT_TRUE((*c)->apply(Context::background(), "v1", "v1.1", {makeTitle("m900", "movie", "Из дельты")}, {}, {}));
    }
    {
        // Half-way through the new lay-out one title can't be written.
        auto db = sqlite::Database::open(path);
        // The trigger is stored in the database file, so it also fires for the connection that the
        // next open makes. ABORT undoes just the failing statement; taking back the rest of the
        // lay-out is up to the transaction around it.
        ASSERT_TRUE(db->exec("CREATE TRIGGER boom BEFORE INSERT ON titles WHEN NEW.id = 'm6' "
                             "BEGIN SELECT RAISE(ABORT, 'boom'); END"));
    }
    // v2 differs from the stored base v1, which starts a new lay-out that stops at m6.
    auto r = openWith(path, gzip(snapshotJSON(smallSnapshot("v2"))));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "laying out the catalog: boom");
    EXPECT_EQ(metaValue(path, "base"), "v1");
    // Base and version both keep their old values, so the next open would again see a new base and
    // try the lay-out once more.
    EXPECT_EQ(metaValue(path, "version"), "v1.1");
    EXPECT_EQ(count(path, "SELECT count(*) FROM titles WHERE id = 'm900'"), 1);
    // The 12 titles of the snapshot plus m900 from the delta make 13, so the index was rolled back
    // together with the table.
    EXPECT_EQ(count(path, "SELECT count(*) FROM titles_fts"), 13);
    EXPECT_EQ(count(path, "SELECT count(*) FROM shelves"), 3);
}

TEST(CatalogStore, SnapshotDecodingIgnoresUnknownKeysAndKeepsZeroValues)
{
    // Covers a nested unknown value, a whole number written as 2001.0, an integer where a real is
    // expected, and null.
    auto s = decodeSnapshot(R"({"version":"v","extra":{"a":[1,2]},"titles":[
        {"id":"m1","k":"movie","t":"Фильм","y":2001.0,"r":7,"v":10,"pop":null,"unknown":true},
        {"id":"a1","k":"anime","t":"Аниме"}],
        "shelves":[{"id":"s","name":"Полка","ids":["m1"],"x":1}]})");
    ASSERT_TRUE(s.has_value()) << s.error().message;
    ASSERT_EQ(s->titles.size(), 2u);
    EXPECT_EQ(s->titles[0].year, 2001);
    EXPECT_EQ(s->titles[0].rating, 7.0);
    EXPECT_EQ(s->titles[0].pop, 0.0);
    // Keys left out of the JSON keep the default member values, so the whole struct can be
    // compared.
    EXPECT_EQ(s->titles[1], (Title{.id = "a1", .kind = "anime", .title = "Аниме"}));
    EXPECT_EQ(s->shelves, (std::vector<Shelf>{{"s", "Полка", {"m1"}}}));
    // The top level has to be an object.
    EXPECT_FALSE(decodeSnapshot("[1,2]").has_value());
    // 2001.0 passes as a year because it is whole; 2001.5 is refused instead of being cut to 2001.
    EXPECT_FALSE(decodeSnapshot(R"({"titles":[{"y":2001.5}]})").has_value());
}

TEST(CatalogStore, UpsertTwiceKeepsOneRowAndFollowsTheNewName)
{
    Sandbox box;
    auto c = openCatalog(box.path(), smallSnapshot());
    ASSERT_TRUE(c);
    auto ctx = Context::background();
    auto t = makeTitle("m50", "movie", "Старое имя", 5);
    // Both calls name the snapshot's base, though the second runs when the content is already at
    // v2. Deltas are matched against the base, not against the previous version.
    ASSERT_TRUE(c->apply(ctx, c->base(), "v2", {t}, {}, {}));
    t.title = "Новое имя";
    ASSERT_TRUE(c->apply(ctx, c->base(), "v3", {t}, {}, {}));

    auto db = box / "catalog.db";
    EXPECT_EQ(count(db, "SELECT count(*) FROM titles WHERE id = 'm50'"), 1);
    // Equal totals rule out a leftover index entry from the first upsert.
    EXPECT_EQ(count(db, "SELECT count(*) FROM titles_fts"), count(db, "SELECT count(*) FROM titles"));
    // The index row shares its rowid with the title row, and its name is the normalized,
    // lower-case form. An upsert that changed the rowid without moving the index entry would break
    // this join.
    EXPECT_EQ(count(db, "SELECT count(*) FROM titles_fts f JOIN titles t ON t.rowid = f.rowid "
                        "WHERE t.id = 'm50' AND f.name = 'новое имя'"),
              1);
    // The old word must stop matching; otherwise a renamed title would still be found under its
    // former name.
    EXPECT_TRUE(c->search(ctx, "старое", 60).value().empty());
    ASSERT_EQ(c->search(ctx, "новое", 60).value().size(), 1u);
}

TEST(CatalogStore, GenresRoundTripThroughTheCommaColumn)
{
    Sandbox box;
    auto snap = smallSnapshot();
    snap.titles.push_back(makeTitle("m60", "movie", "Два жанра", 1, 5, 5, {"драма", "комедия"}));
    auto c = openCatalog(box.path(), snap);
    ASSERT_TRUE(c);
    // Genres share one text column in their given order, joined by a bare comma without a space.
    EXPECT_EQ(count(box / "catalog.db", "SELECT count(*) FROM titles WHERE id = 'm60' AND genres = 'драма,комедия'"), 1);
    auto t = c->get(Context::background(), "m60").value();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->genres, (std::vector<std::string>{"драма", "комедия"}));

    auto none = c->get(Context::background(), "m8").value();
    ASSERT_TRUE(none);
    // An empty column has to read back as no genres, not as a list with one empty name.
    EXPECT_TRUE(none->genres.empty());
    // Empty or zero fields are left out of the JSON, so the reader has to take a missing key as
    // zero. The nonzero pop is written.
    auto j = toJSON(*none);
    EXPECT_FALSE(j.contains("g"));
    EXPECT_FALSE(j.contains("r"));
    EXPECT_FALSE(j.contains("y"));
    EXPECT_EQ(j["pop"], 999.0);
}

TEST(CatalogStore, GetGivesTheOverviewListsNever)
{
    Sandbox box;
    auto c = openCatalog(box.path(), smallSnapshot());
    ASSERT_TRUE(c);
    auto ctx = Context::background();
    EXPECT_FALSE(c->get(ctx, "m404").value());
    // An empty id is an ordinary miss: the call succeeds and holds no title.
    EXPECT_FALSE(c->get(ctx, "").value());
    auto t = c->get(ctx, "m6").value();
    ASSERT_TRUE(t);
    // Index 5 is m6. Comparing the whole struct checks that each field survives the trip through
    // the database.
    EXPECT_EQ(*t, smallSnapshot().titles[5]);
    EXPECT_EQ(t->overview, "Описание Побег из Шоушенка");

    // Lists carry titles without their overview, so code that needs the text has to call get() for
    // that title.
    const auto home = c->home(ctx, 30).value();
    for (const auto& s : home)
        for (const auto& x : s.titles)
            EXPECT_TRUE(x.overview.empty()) << x.id;
    const auto browsed = c->browse(ctx, {}).value();
    for (const auto& x : browsed)
        EXPECT_TRUE(x.overview.empty()) << x.id;
    const auto found = c->search(ctx, "бэтмен", 60).value();
    for (const auto& x : found)
        EXPECT_TRUE(x.overview.empty()) << x.id;
}

TEST(CatalogStore, HomeKeepsShelfOrderSkipsUnknownIdsAndStopsAtTheLimit)
{
    Sandbox box;
    auto snap = smallSnapshot();
    // The shelf gets 40 real ids, m100 to m139, and 8 unknown ones, one before every fifth real
    // id.
    Shelf big{"big", "Сорок", {}};
    for (int i = 0; i < 40; ++i)
    {
        std::string id = "m" + std::to_string(100 + i);
        snap.titles.push_back(makeTitle(id, "movie", "Фильм " + std::to_string(i)));
        if (i % 5 == 0)
            big.ids.push_back("m9" + std::to_string(i)); // unknown ids are skipped, not counted
        big.ids.push_back(id);
    }
    snap.shelves.push_back(big);
    auto c = openCatalog(box.path(), snap);
    ASSERT_TRUE(c);

    // The first 12 entries of the big shelf hold just 10 real ids, since m90 and m95 are among
    // them. Getting m100 to m111 shows that the limit counts resolved titles, not ids read.
    auto home = c->home(Context::background(), 12).value();
    ASSERT_EQ(home.size(), 3u); // "ghost" resolves to nothing and is left out
    EXPECT_EQ(home[0].id, "popular_movies");
    EXPECT_EQ(home[0].name, "Популярные фильмы");
    ASSERT_EQ(home[0].titles.size(), 3u);
    EXPECT_EQ(home[0].titles[0].id, "m5");
    EXPECT_EQ(home[0].titles[2].id, "m6");
    EXPECT_EQ(home[1].id, "anime_top");
    EXPECT_EQ(home[1].titles.size(), 2u);
    ASSERT_EQ(home[2].titles.size(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(home[2].titles[i].id, "m" + std::to_string(100 + i));

    // With 40 real titles to choose from, the higher limit is what cuts the shelf at 30.
    EXPECT_EQ(c->home(Context::background(), 30).value()[2].titles.size(), 30u);
}

// A caller that went away is not a broken store: reads give the context's error, which the
// endpoints tell apart from a database failure.
TEST(CatalogStore, ReadsGiveTheContextErrorWhenNoConnectionCanBeHad)
{
    Sandbox box;
    auto c = openCatalog(box.path(), smallSnapshot());
    ASSERT_TRUE(c);
    auto done = Context::background().withCancel();
    // Cancelled before the first call, so no read gets as far as a connection.
    done.cancel();
    auto canceled = [](const auto& r)
    {
        return !r && r.error().is(Errc::Canceled);
    };
    EXPECT_TRUE(canceled(c->version(done)));
    EXPECT_TRUE(canceled(c->get(done, "m1")));
    EXPECT_TRUE(canceled(c->home(done, 30)));
    EXPECT_TRUE(canceled(c->search(done, "бэтмен", 60)));
    EXPECT_TRUE(canceled(c->browse(done, {})));
    EXPECT_TRUE(canceled(c->genres(done, "movie")));
    // The write path reports the cancelled context in the same way as the reads.
    auto r = c->apply(done, c->base(), "v9", {}, {}, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(Errc::Canceled));
    // A query with no words never touches the database, so it has nothing to fail.
    EXPECT_TRUE(c->search(done, " !! ", 60).value().empty());
}

// A statement that fails is an error with the database's words, never an empty result that
// passes for "nothing found".
TEST(CatalogStore, ReadsReportAFailingStatement)
{
    Sandbox box;
    auto c = openCatalog(box.path(), smallSnapshot());
    ASSERT_TRUE(c);
    {
        // A second connection breaks the tables under a catalog that stays open, so its later
        // statements meet the changed schema.
        auto other = sqlite::Database::open(box / "catalog.db");
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->exec("DROP TABLE titles; DROP TABLE shelves; DELETE FROM meta"));
    }
    auto ctx = Context::background();
    // Leaves the table name open, because the reads don't all depend on the same table.
    auto saysNoTable = [](const auto& r)
    {
        return !r && r.error().what().starts_with("no such table: ");
    };
    EXPECT_TRUE(saysNoTable(c->get(ctx, "m1")));
    EXPECT_TRUE(saysNoTable(c->home(ctx, 30)));
    EXPECT_TRUE(saysNoTable(c->search(ctx, "бэтмен", 60)));
    EXPECT_TRUE(saysNoTable(c->browse(ctx, {})));
    EXPECT_TRUE(saysNoTable(c->genres(ctx, "movie")));
    // An absent version is no failure: the database simply records none.
    EXPECT_EQ(c->version(ctx).value(), "");
}

TEST(CatalogNormalize, Table)
{
    struct Case
    {
        std::string_view in, want;
    };
    // Text is lower-cased, ё becomes е, and each run of other characters turns into one space,
    // with none at the ends. So "  --Ёжик, в тумане!! " loses its outer marks, the comma and space
    // shrink to one space, and "ежик в тумане" remains. Other accented letters stay, as "amélie"
    // shows.
    const Case cases[] = {
        {"Человек-паук: Нет пути домой", "человек паук нет пути домой"},
        {"Ёлки 2", "елки 2"},
        {"ЁЛКИ", "елки"},
        {"Ocean's Eleven", "ocean s eleven"},
        {"  --Ёжик, в тумане!! ", "ежик в тумане"},
        {"WALL·E", "wall e"},
        {"!?…— «»", ""},
        {"", ""},
        {"Amélie", "amélie"},
        {"Пять сантиметров в секунду (2007)", "пять сантиметров в секунду 2007"},
        {"x²", "x"},      // superscripts are numbers but not decimal digits
        {"Ⅻ век", "век"}, // a Roman numeral is a number (Nl), not a letter or decimal digit
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize(c.in), c.want) << c.in;
}

TEST(CatalogEmbedded, RealSnapshotOpensWithItsShelves)
{
    Sandbox box;
    OpenOptions o;
    o.path = box / "catalog.db";
    // No snapshot is set in the options, so open falls back to the built-in one.
    auto c = Catalog::open(Context::background(), o);
    ASSERT_TRUE(c.has_value()) << c.error().message;
    auto& cat = **c;
    auto ctx = Context::background();
    // Decodes the same bytes a second time, apart from the catalog, to have something to compare
    // the database with.
    auto snap = decodeSnapshot(*gunzip(embeddedSnapshot()));
    ASSERT_TRUE(snap.has_value());
    EXPECT_EQ(cat.base(), snap->version);
    EXPECT_GT(snap->titles.size(), 10000u);
    // The order is that of the id strings, so "m10" comes before "m2".
    EXPECT_TRUE(
        std::is_sorted(snap->titles.begin(), snap->titles.end(), [](const Title& a, const Title& b) { return a.id < b.id; }));
    // A repeated id would collapse into one row and make the table smaller than the list.
    EXPECT_EQ(count(o.path, "SELECT count(*) FROM titles"), static_cast<std::int64_t>(snap->titles.size()));

    auto home = cat.home(ctx, 30).value();
    ASSERT_EQ(home.size(), 9u);
    const char* ids[] = {"trending",   "now_playing", "popular_movies", "popular_tv", "on_air",
                         "top_movies", "top_tv",      "anime_ongoing",  "anime_top"};
    for (std::size_t i = 0; i < 9; ++i)
    {
        EXPECT_EQ(home[i].id, ids[i]);
        // For a shelf with fewer than 30 ids this holds only if each of its ids resolves to a
        // title. The index also ties the order of home() to the order of shelves in the snapshot.
        EXPECT_EQ(home[i].titles.size(), std::min<std::size_t>(30, snap->shelves[i].ids.size())) << ids[i];
    }
    auto found = cat.search(ctx, "интерстеллар", 60).value();
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].id, "m157336");
    auto t = cat.get(ctx, "m157336").value();
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->overview.empty());
}
