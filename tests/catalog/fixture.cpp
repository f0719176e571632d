/*
 * Builds the catalog data the tests run on and turns it into the form a catalog is opened from.
 * openCatalog() chains the steps: a Snapshot becomes JSON text, the text a gzip stream, and the
 * stream goes to Catalog::open. The values in smallSnapshot() are chosen so that sorting, vote
 * floors and genre matching give distinct results, so changing one can break exact orders expected
 * in several tests.
 */
#include "fixture.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <zlib.h>

#include "catalog/json.h"

namespace nemra::catalog::test
{

std::string gzip(std::string_view data)
{
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own
    // zlib wrapper.
    if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound gives an upper limit for the compressed size, so one deflate call with Z_FINISH
    // can complete and no output loop is needed.
    std::string out(deflateBound(&zs, data.size()) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    // Freed before the result is checked, so the throw below leaks nothing.
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate");
    // Cuts the unused tail; total_out lies in zs itself and is still valid after deflateEnd.
    out.resize(zs.total_out);
    return out;
}

std::string snapshotJSON(const Snapshot& s)
{
    nlohmann::ordered_json j;
    j["version"] = s.version;
    j["titles"] = nlohmann::ordered_json::array();
    for (const auto& t : s.titles)
        j["titles"].push_back(toJSON(t));
    j["shelves"] = nlohmann::ordered_json::array();
    for (const auto& sh : s.shelves)
        j["shelves"].push_back(toJSON(sh));
    return j.dump();
}

std::string deltaJSON(const Delta& d)
{
    nlohmann::ordered_json j;
    j["base"] = d.base;
    j["version"] = d.version;
    j["upsert"] = nlohmann::ordered_json::array();
    for (const auto& t : d.upsert)
        j["upsert"].push_back(toJSON(t));
    j["remove"] = d.remove;
    // The key is written only when there are shelves, so a delta without any says nothing about
    // them instead of sending an empty list.
    if (!d.shelves.empty())
    {
        j["shelves"] = nlohmann::ordered_json::array();
        for (const auto& sh : d.shelves)
            j["shelves"].push_back(toJSON(sh));
    }
    return j.dump();
}

Title makeTitle(std::string id, std::string kind, std::string title, double pop, double rating, std::int64_t votes,
                std::vector<std::string> genres, std::int64_t year, std::string original)
{
    Title t;
    t.id = std::move(id);
    t.kind = std::move(kind);
    t.title = std::move(title);
    t.pop = pop;
    t.rating = rating;
    t.votes = votes;
    t.genres = std::move(genres);
    t.year = year;
    t.original = std::move(original);
    // Reads t.id and not the id parameter, which has been moved from by now; the same holds for
    // the title below.
    t.poster = "/" + t.id + ".jpg";
    t.overview = "Описание " + t.title;
    return t;
}

Snapshot smallSnapshot(std::string version)
{
    Snapshot s;
    s.version = std::move(version);
    // Some rows are there for one edge: m8 has top popularity among films but no rating, votes or
    // year; m5 and t2 are well rated with few votes; the anime have no votes at all and
    // capitalised genres.
    s.titles = {
        makeTitle("m1", "movie", "Бэтмен", 10, 7.5, 5000, {"боевик", "криминал"}, 1989, "Batman"),
        makeTitle("m2", "movie", "Лего Фильм: Бэтмен", 50, 7.0, 4000, {"мультфильм", "комедия"}, 2017, "The Lego Batman Movie"),
        makeTitle("m3", "movie", "Ёлки", 20, 6.5, 800, {"комедия", "мелодрама"}, 2010),
        makeTitle("m4", "movie", "Ёлки 2", 15, 6.0, 500, {"комедия"}, 2011),
        makeTitle("m5", "movie", "Человек-паук: Нет пути домой", 80, 8.0, 120, {"боевик", "драма"}, 2021,
                  "Spider-Man: No Way Home"),
        makeTitle("m6", "movie", "Побег из Шоушенка", 30, 8.7, 30000, {"драма"}, 1994, "The Shawshank Redemption"),
        makeTitle("m7", "movie", "Дневник памяти", 25, 7.9, 9000, {"мелодрама"}, 2004, "The Notebook"),
        makeTitle("m8", "movie", "Без рейтинга", 999, 0, 0, {}, 0),
        makeTitle("t1", "tv", "Во все тяжкие", 60, 8.9, 14000, {"драма", "криминал"}, 2008, "Breaking Bad"),
        makeTitle("t2", "tv", "Малоизвестный сериал", 90, 9.5, 40, {"драма"}, 2020),
        makeTitle("a1", "anime", "Ковбой Бибоп", 480, 8.8, 0, {"Экшен", "Драма"}, 1998, "Cowboy Bebop"),
        makeTitle("a2", "anime", "Тетрадь смерти", 1000, 8.7, 0, {"Детектив"}, 2006, "Death Note"),
    };
    // The ids m404, t404 and zz belong to no title, so "ghost" is a shelf with nothing to show and
    // "anime_top" one with a gap.
    s.shelves = {
        {"popular_movies", "Популярные фильмы", {"m5", "m2", "m6"}},
        {"ghost", "Пустая", {"m404", "t404"}},
        {"anime_top", "Аниме: лучшее", {"a1", "a2", "zz"}},
    };
    return s;
}

std::unique_ptr<Catalog> openCatalog(const std::filesystem::path& dir, const Snapshot& s)
{
    static thread_local std::string gz; // must outlive open only, but keep it simple
    gz = gzip(snapshotJSON(s));
    OpenOptions o;
    o.path = dir / "catalog.db";
    o.snapshotGzip = gz;
    auto c = Catalog::open(Context::background(), o);
    // EXPECT records the failure but lets the function go on to return null, so callers must check
    // the pointer before using it.
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message);
    return c ? std::move(*c) : nullptr;
}

} // namespace nemra::catalog::test
