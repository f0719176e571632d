/*
 * Keeps titles and shelves in a SQLite file that starts from a gzipped snapshot and moves forward
 * by deltas. Opening decodes the snapshot, creates the tables and reloads them only when the
 * stored base differs from the snapshot's version. Deltas must name that same base, and they leave
 * it unchanged while the stored version advances. Loading and applying each run inside a savepoint
 * and write titles through upsert, which keeps a search row under the same rowid as its title.
 * Readers borrow a pooled connection for the length of the call.
 */
#include "catalog/catalog.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "catalog/damage.h"
#include "catalog/embedded.h"
#include "catalog/json.h"
#include "catalog/scan.h"
#include "core/platform.h"

namespace nemra::catalog
{

// Runs on each open, so the statements have to be repeatable: IF NOT EXISTS leaves filled tables
// alone, which also means that a column changed here does not reach a database that already
// exists. WAL lets readers go on while one connection writes.
const std::string_view kSchema = R"(
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS meta (k TEXT PRIMARY KEY, v TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS titles (
	id TEXT PRIMARY KEY, kind TEXT NOT NULL, title TEXT NOT NULL, original TEXT,
	year INTEGER, poster TEXT, backdrop TEXT, rating REAL, votes INTEGER,
	genres TEXT, pop REAL, overview TEXT
);
CREATE INDEX IF NOT EXISTS titles_pop ON titles (pop DESC);
-- Normalized names (lower case, ё → е): FTS5's unicode61 folds diacritics of Latin only.
-- Its rowid is the title's rowid.
CREATE VIRTUAL TABLE IF NOT EXISTS titles_fts USING fts5 (name);
CREATE TABLE IF NOT EXISTS shelves (pos INTEGER PRIMARY KEY, id TEXT, name TEXT, ids TEXT);
)";

namespace
{

// Columns are read by position. The first eleven must stay in the same order as in kTitleByIdSQL,
// because scan reads the rows of both; overview comes last, at index 11, and get picks it up
// itself.
constexpr std::string_view kGetSQL = "SELECT id, kind, title, original, year, poster, backdrop, rating, votes, genres, "
                                     "pop, overview FROM titles WHERE id = ?";
constexpr std::string_view kTitleByIdSQL =
    "SELECT id, kind, title, original, year, poster, backdrop, rating, votes, genres, pop FROM titles WHERE id = ?";
constexpr std::string_view kMetaSQL = "SELECT v FROM meta WHERE k = ?";

std::string joinGenres(const std::vector<std::string>& genres)
{
    std::string out;
    for (const auto& g : genres)
    {
        if (!out.empty())
            out.push_back(',');
        out += g;
    }
    return out;
}

// Title and original name share one search row, so either finds the title. The space keeps the
// last word of one and the first of the other from merging into one token.
std::string searchName(const Title& t)
{
    std::string name = normalize(t.title);
    if (!t.original.empty())
    {
        name.push_back(' ');
        name += t.original;
    }
    return name;
}

// Reads one meta value; a missing key gives the empty string.
Result<std::string> readMeta(sqlite::Database& db, std::string_view key)
{
    auto st = db.cached(kMetaSQL);
    if (!st)
        return fail(st.error());
    if (auto r = (*st)->bind(1, key); !r)
        return fail(r.error());
    auto row = (*st)->step();
    if (!row)
        return fail(row.error());
    if (!*row)
        return std::string();
    return std::string((*st)->columnText(0));
}

// Reads the JSON text that setShelves stores. Parsing runs without exceptions: broken text gives a
// discarded value, which is no array, and so an empty list. Entries that are not strings are
// skipped, so ["a",7,"b"] gives a and b.
std::vector<std::string> decodeIds(std::string_view text)
{
    std::vector<std::string> ids;
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_array())
        return ids;
    for (const auto& v : j)
        if (v.is_string())
            ids.push_back(v.get<std::string>());
    return ids;
}

} // namespace

// A cache folder will do because open can fill a lost file again from the snapshot; the temporary
// folder stands in when there is no cache folder.
std::filesystem::path defaultDatabasePath()
{
    auto dir = platform::userCacheDir().value_or(platform::tempDir());
    return dir / "nemra" / "catalog.db";
}

// Takes several statements, and a failure between them would leave a title without its search row.
// Callers therefore wrap it in a savepoint, as load and apply do.
Result<void> upsert(sqlite::Database& db, const Title& t)
{
    {
        // Has to come before the replace: the old rowid can be looked up only while the old title
        // row is there, and afterwards its search row would be orphaned. For a new id the subquery
        // gives NULL and nothing is deleted.
        auto st = db.cached("DELETE FROM titles_fts WHERE rowid = (SELECT rowid FROM titles WHERE id = ?)");
        if (!st)
            return fail(st.error());
        if (auto r = (*st)->bind(1, t.id); !r)
            return r;
        if (auto r = (*st)->run(); !r)
            return r;
    }
    {
        auto st = db.cached("INSERT OR REPLACE INTO titles\n\t\t(id, kind, title, original, year, poster, backdrop, "
                            "rating, votes, genres, pop, overview)\n\t\tVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        if (!st)
            return fail(st.error());
        if (auto r = (*st)->bindAll(t.id, t.kind, t.title, t.original, t.year, t.poster, t.backdrop, t.rating, t.votes,
                                    joinGenres(t.genres), t.pop, t.overview);
            !r)
            return r;
        if (auto r = (*st)->run(); !r)
            return r;
    }
    // INSERT OR REPLACE may give the row a new rowid, so the search row follows the fresh one.
    std::int64_t rowid = db.lastInsertRowid();
    // This insert changes SQLite's last rowid itself, which is why the title's was read
    // beforehand.
    auto st = db.cached("INSERT INTO titles_fts (rowid, name) VALUES (?, ?)");
    if (!st)
        return fail(st.error());
    if (auto r = (*st)->bindAll(rowid, searchName(t)); !r)
        return r;
    return (*st)->run();
}

// Replaces the whole list, so an empty vector clears it. The index becomes pos, which home sorts
// by: three shelves get 0, 1 and 2.
Result<void> setShelves(sqlite::Database& db, const std::vector<Shelf>& shelves)
{
    if (auto r = db.exec("DELETE FROM shelves"); !r)
        return r;
    auto st = db.cached("INSERT INTO shelves (pos, id, name, ids) VALUES (?, ?, ?, ?)");
    if (!st)
        return fail(st.error());
    // One prepared statement serves all shelves. It is reset before binding because SQLite refuses
    // new values on a statement that has been stepped and not reset.
    for (std::size_t i = 0; i < shelves.size(); ++i)
    {
        const auto& s = shelves[i];
        std::string ids = nlohmann::json(s.ids).dump();
        (*st)->reset();
        if (auto r = (*st)->bindAll(static_cast<std::int64_t>(i), s.id, s.name, ids); !r)
            return r;
        if (auto r = (*st)->run(); !r)
            return r;
    }
    return {};
}

// Touches just the keys it is given; apply relies on this to move "version" and leave "base" as it
// was.
Result<void> setMeta(sqlite::Database& db, const std::vector<std::pair<std::string, std::string>>& values)
{
    auto st = db.cached("INSERT OR REPLACE INTO meta (k, v) VALUES (?, ?)");
    if (!st)
        return fail(st.error());
    for (const auto& [k, v] : values)
    {
        (*st)->reset();
        if (auto r = (*st)->bindAll(k, v); !r)
            return r;
        if (auto r = (*st)->run(); !r)
            return r;
    }
    return {};
}

// Swaps the entire content or none of it: an error returned from the lambda leaves the savepoint
// to undo the deletes too. Titles absent from the snapshot disappear, including those that earlier
// deltas added.
Result<void> load(sqlite::Database& db, const Snapshot& snapshot)
{
    return sqlite::withSavepoint(
        db, "catalog_load",
        [&]() -> Result<void>
        {
            for (const char* sql : {"DELETE FROM titles", "DELETE FROM titles_fts", "DELETE FROM shelves"})
                if (auto r = db.exec(sql); !r)
                    return r;
            for (const auto& t : snapshot.titles)
                if (auto r = upsert(db, t); !r)
                    return r;
            if (auto r = setShelves(db, snapshot.shelves); !r)
                return r;
            // Both keys get the snapshot's version, which forgets deltas applied before: a file at
            // base 12 and version 15 that loads snapshot 13 ends with 13 in both. Inside the
            // savepoint, the base cannot be recorded without its titles.
            return setMeta(db, {{"base", snapshot.version}, {"version", snapshot.version}});
        });
}

Result<std::unique_ptr<Catalog>> Catalog::open(const Context& ctx, const OpenOptions& options)
{
    std::string_view gz = options.snapshotGzip.empty() ? embeddedSnapshot() : options.snapshotGzip;
    auto json = gunzip(gz);
    if (!json)
        return fail(json.error().wrap("embedded catalog"));
    auto snapshot = decodeSnapshot(*json);
    if (!snapshot)
        return fail(snapshot.error().wrap("embedded catalog"));
    // The text can be large and is not needed after decoding; clear alone would keep its capacity.
    json->clear();
    json->shrink_to_fit();

    std::filesystem::path path = options.path.empty() ? defaultDatabasePath() : options.path;
    if (auto made = platform::createParentDir(path); !made)
        return fail(made.error());

    // Comes before the pool opens the path, while this catalog has no connection to the file.
    if (auto r = setAsideIfDamaged(path); !r)
        return fail(r.error());

    sqlite::PoolOptions po;
    po.size = options.connections;
    // The whole database (about 30 MB with the shipped snapshot) fits in the map, so whole-kind
    // browses and wide prefix searches read pages without a system call each.
    po.mmapBytes = 256ll << 20;
    // 16 << 10 is 16384 KiB, or 16 MiB.
    po.cacheKiB = 16 << 10;
    auto pool = sqlite::Pool::open(path, po);
    if (!pool)
        return fail(pool.error());

    std::unique_ptr<Catalog> c(new Catalog());
    c->pool_ = std::move(*pool);
    c->base_ = snapshot->version;
    c->path_ = path;

    // Declared after c, so on an early return the lease is destroyed before c, whose destructor
    // closes the pool.
    auto lease = c->pool_->acquire(ctx);
    if (!lease)
        return fail(lease.error());
    auto& db = **lease;
    if (auto r = db.exec(kSchema); !r)
        return fail(r.error().wrap("catalog schema"));
    auto base = readMeta(db, "base");
    if (!base)
        return fail(base.error().wrap("laying out the catalog"));
    // Any difference reloads, a snapshot older than the stored base included. When the two are
    // equal the tables stay as they are, with the deltas applied since.
    if (*base != snapshot->version)
    {
        if (auto r = load(db, *snapshot); !r)
            return fail(r.error().wrap("laying out the catalog"));
    }
    return c;
}

Catalog::~Catalog()
{
    close();
}

// The pointer is kept, so after an explicit close the destructor calls the pool's close once more,
// and the pool has to allow that.
void Catalog::close()
{
    if (pool_)
        pool_->close();
}

Result<std::string> Catalog::version(const Context& ctx) const
{
    auto lease = pool_->acquire(ctx);
    if (!lease)
        return fail(lease.error());
    return readMeta(**lease, "version");
}

// An unknown id is an empty optional, not an error; errors are left for the database and the pool.
Result<std::optional<Title>> Catalog::get(const Context& ctx, std::string_view id) const
{
    auto lease = pool_->acquire(ctx);
    if (!lease)
        return fail(lease.error());
    auto st = (*lease)->cached(kGetSQL);
    if (!st)
        return fail(st.error());
    if (auto r = (*st)->bind(1, id); !r)
        return fail(r.error());
    auto row = (*st)->step();
    if (!row)
        return fail(row.error());
    if (!*row)
        return std::optional<Title>();
    Title t = scan(**st);
    t.overview = (*st)->columnText(11);
    return t;
}

// The limit counts titles per shelf, not in total. Shelves that end up without titles are left
// out, so a limit of zero or less gives an empty result.
Result<std::vector<ShelfView>> Catalog::home(const Context& ctx, int limit) const
{
    auto lease = pool_->acquire(ctx);
    if (!lease)
        return fail(lease.error());
    auto& db = **lease;

    struct Row
    {
        std::string id, name, ids;
    };
    std::vector<Row> rows;
    {
        auto st = db.cached("SELECT id, name, ids FROM shelves ORDER BY pos");
        if (!st)
            return fail(st.error());
        for (;;)
        {
            auto row = (*st)->step();
            if (!row)
                return fail(row.error());
            if (!*row)
                break;
            rows.push_back(
                {std::string((*st)->columnText(0)), std::string((*st)->columnText(1)), std::string((*st)->columnText(2))});
        }
    }

    std::vector<ShelfView> out;
    auto st = db.cached(kTitleByIdSQL);
    if (!st)
        return fail(st.error());
    for (const auto& r : rows)
    {
        ShelfView view{r.id, r.name, {}};
        for (const auto& id : decodeIds(r.ids))
        {
            // Compared as int, since a negative limit would turn into a huge number next to an
            // unsigned size.
            if (static_cast<int>(view.titles.size()) >= limit)
                break;
            (*st)->reset();
            if (auto b = (*st)->bind(1, id); !b)
                return fail(b.error());
            auto row = (*st)->step();
            if (!row)
                return fail(row.error());
            // A shelf can still list a title that a delta removed, because apply may leave the
            // shelves alone. Such ids are skipped and do not use up the limit: with limit 2 and
            // ids a, b, c where b is gone, the shelf shows a and c.
            if (*row)
                view.titles.push_back(scan(**st));
        }
        if (!view.titles.empty())
            out.push_back(std::move(view));
    }
    return out;
}

Result<void> Catalog::apply(const Context& ctx, std::string_view base, std::string_view version,
                            const std::vector<Title>& upsertTitles, const std::vector<std::string>& remove,
                            const std::vector<Shelf>& shelves)
{
    // Deltas are measured from the snapshot, not from the last one applied. With base 12, a delta
    // from 12 to 14 and a later one from 12 to 15 both pass, while one from 14 to 15 is refused.
    if (base != base_)
        return failf("delta is against {}, catalog base is {}", base, base_);
    auto lease = pool_->acquire(ctx);
    if (!lease)
        return fail(lease.error());
    auto& db = **lease;
    return sqlite::withSavepoint(db, "catalog_apply",
                                 [&]() -> Result<void>
                                 {
                                     // Removals go first, so an id that is in both lists ends up
                                     // present. An id the catalog does not have deletes nothing
                                     // and is no error.
                                     for (const auto& id : remove)
                                     {
                                         // The search row goes before the title, whose rowid the
                                         // first statement looks up.
                                         for (std::string_view sql :
                                              {"DELETE FROM titles_fts WHERE rowid = (SELECT rowid FROM titles WHERE id = ?)",
                                               "DELETE FROM titles WHERE id = ?"})
                                         {
                                             auto st = db.cached(sql);
                                             if (!st)
                                                 return fail(st.error());
                                             if (auto r = (*st)->bind(1, id); !r)
                                                 return r;
                                             if (auto r = (*st)->run(); !r)
                                                 return r;
                                         }
                                     }
                                     for (const auto& t : upsertTitles)
                                         if (auto r = upsert(db, t); !r)
                                             return r;
                                     // An empty list means the delta brings no shelves, and the
                                     // stored ones stay; passing it on would wipe them.
                                     if (!shelves.empty())
                                         if (auto r = setShelves(db, shelves); !r)
                                             return r;
                                     return setMeta(db, {{"version", std::string(version)}});
                                 });
}

} // namespace nemra::catalog
