/*
 * Checks what the catalog's read calls return: search, browse and genres, called on the Catalog
 * itself without the HTTP layer. Most tests share a fixture over the small snapshot and compare
 * ids only; the paging test builds its own larger catalog. Where the order is promised the ids are
 * compared as a vector, and where only membership matters or ties are possible, as a set.
 */
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "fixture.h"
#include "support/sandbox.h"

using namespace nemra;
using namespace nemra::catalog;
using namespace nemra::catalog::test;
using nemra::test::Sandbox;

namespace
{

std::vector<std::string> ids(const std::vector<Title>& ts)
{
    std::vector<std::string> out;
    for (const auto& t : ts)
        out.push_back(t.id);
    return out;
}

std::set<std::string> idSet(const std::vector<Title>& ts)
{
    auto v = ids(ts);
    return {v.begin(), v.end()};
}

// Opens a fresh catalog for each test. The helpers call value() on the result, so a failed read
// ends the test instead of passing for an empty list. The sandbox comes before the catalog so that
// it outlives it.
class CatalogRead : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cat_ = openCatalog(box_.path(), smallSnapshot());
        ASSERT_TRUE(cat_);
    }

    std::vector<std::string> search(std::string_view q) { return ids(cat_->search(ctx_, q, 60).value()); }
    std::vector<std::string> browse(const Filter& f) { return ids(cat_->browse(ctx_, f).value()); }

    Sandbox box_;
    std::unique_ptr<Catalog> cat_;
    Context ctx_ = Context::background();
};

} // namespace

TEST_F(CatalogRead, SearchPutsTitlesBeginningWithTheQueryFirst)
{
    // Лего Фильм: Бэтмен is more popular, but Бэтмен begins with what was typed.
    EXPECT_EQ(search("бэтмен"), (std::vector<std::string>{"m1", "m2"}));
    EXPECT_EQ(search("Бэтм"), (std::vector<std::string>{"m1", "m2"}));
    // The two words are not neighbours in "Лего Фильм: Бэтмен", so this is no phrase match; m1
    // drops out for lack of "фильм".
    EXPECT_EQ(search("фильм бэтмен"), (std::vector<std::string>{"m2"}));
    // Both words must occur, in any order, as word prefixes, in the title or the original.
    EXPECT_EQ(search("бэтмен лего"), (std::vector<std::string>{"m2"}));
    // The Latin words occur only in the original title, "The Lego Batman Movie"; m1's original has
    // just "Batman".
    EXPECT_EQ(search("batman lego"), (std::vector<std::string>{"m2"}));
    EXPECT_TRUE(search("бэтмен ёлки").empty());
    EXPECT_TRUE(search("этмен").empty()); // prefixes of words, not inner fragments
}

// Letter case, "ё" against "е" and punctuation must make no difference. A hyphen parts words, so
// "человек-паук" and "Человек паук: нет" both reach m5.
TEST_F(CatalogRead, SearchFoldsYoAndPunctuation)
{
    auto a = search("Ёлки");
    EXPECT_EQ(a, (std::vector<std::string>{"m3", "m4"}));
    EXPECT_EQ(search("ЁЛКИ"), a);
    EXPECT_EQ(search("елки"), a);
    // The digit counts as a word of its own, which m3, plain "Ёлки", does not have.
    EXPECT_EQ(search("ёлки 2"), (std::vector<std::string>{"m4"}));
    EXPECT_EQ(search("Spider-Man"), (std::vector<std::string>{"m5"}));
    EXPECT_EQ(search("человек-паук"), (std::vector<std::string>{"m5"}));
    EXPECT_EQ(search("Человек паук: нет"), (std::vector<std::string>{"m5"}));
}

TEST_F(CatalogRead, SearchWithoutWordsOrWithFtsSyntaxIsHarmless)
{
    // Quotes, stars and NEAR( have a meaning in SQLite's full-text query language. Passed on raw
    // they could raise a syntax error, which value() would turn into a failure, or, as with OR in
    // the last one, match m1, m3 and m4.
    for (std::string_view q : {"", "   ", "!!! --- ...", "\"", "*", "NEAR(", "бэтмен\" OR \"ёлки"})
    {
        auto r = cat_->search(ctx_, q, 60).value();
        if (q == "бэтмен\" OR \"ёлки")
            EXPECT_TRUE(r.empty()) << "the quote and OR must be plain words: " << q;
        else
            EXPECT_TRUE(r.empty()) << q;
    }
    EXPECT_EQ(cat_->search(ctx_, "бэтмен", 1).value().size(), 1u);
}

// "драма" is also the tail of "мелодрама", so a plain substring match would wrongly bring in m3
// and m7.
TEST_F(CatalogRead, BrowseMatchesWholeGenreNames)
{
    Filter f;
    f.kind = "movie";
    f.genre = "драма";
    EXPECT_EQ(idSet(cat_->browse(ctx_, f).value()), (std::set<std::string>{"m5", "m6"}));
    f.genre = "мелодрама";
    EXPECT_EQ(idSet(cat_->browse(ctx_, f).value()), (std::set<std::string>{"m3", "m7"}));
    f.genre = "%";
    EXPECT_TRUE(browse(f).empty()) << "LIKE wildcards in a genre must match literally";
    // As a LIKE pattern "драм_" would match "драма", since the underscore stands for any one
    // character.
    f.genre = "драм_";
    EXPECT_TRUE(browse(f).empty());
    f.kind = "anime";
    f.genre = "драма"; // anime genres are capitalised Shikimori names
    EXPECT_TRUE(browse(f).empty());
}

TEST_F(CatalogRead, BrowseFiltersAndOrders)
{
    struct Case
    {
        const char* name;
        Filter f;
        std::vector<std::string> want; // exact order
    };
    // Worked numbers for the first order: m2 scores 50 * 0.49 = 24.5, m6 about 22.7 and m7 about
    // 15.6, while m5 gets 80 * 0.64 * 120/500 = 12.3 because of its few votes. That is why the
    // film with the higher popularity comes fourth. m8 has popularity 999 but rating 0, so it
    // scores 0. In the rating filter of 8.8 the bound is inclusive: a1 at exactly 8.8 stays, m6 at
    // 8.7 goes.
    const Case cases[] = {
        // pop * (r²/100) * min(1, votes/500), anime counting as 500 votes; unrated last.
        {"popularity", {.kind = "movie"}, {"m2", "m6", "m7", "m5", "m3", "m1", "m4", "m8"}},
        {"unknown sort is popularity", {.kind = "movie", .sort = "newest"}, {"m2", "m6", "m7", "m5", "m3", "m1", "m4", "m8"}},
        {"year floor drops unknown years", {.kind = "movie", .year = 2010}, {"m2", "m5", "m3", "m4"}},
        {"year order", {.kind = "movie", .year = 2004, .sort = "year"}, {"m5", "m2", "m4", "m3", "m7"}},
        // Rating 7: the 8.0 film with 120 votes is out, the anime without votes is in.
        {"rating floor", {.rating = 7}, {"a2", "a1", "t1", "m2", "m6", "m7", "m1"}},
        {"rating order has a vote floor", {.kind = "tv", .sort = "rating"}, {"t1"}},
        {"rating order with a rating filter", {.rating = 8.8, .sort = "rating"}, {"t1", "a1"}},
        {"negative rating adds no floor", {.kind = "tv", .rating = -1, .sort = "rating"}, {"t2", "t1"}},
        {"kind anime", {.kind = "anime"}, {"a2", "a1"}},
        {"unknown kind", {.kind = "cartoon"}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(browse(c.f), c.want) << c.name;
}

TEST(CatalogBrowse, LimitAndOffsetPage)
{
    Sandbox box;
    auto snap = smallSnapshot();
    // Each added film has the same rating and votes but its own popularity, so their order has no
    // ties and pages can be compared. With the small snapshot's eight there are 708 films.
    for (int i = 0; i < 700; ++i)
        snap.titles.push_back(makeTitle("m" + std::to_string(1000 + i), "movie", "Фильм", 1 + i, 7, 1000));
    auto cat = openCatalog(box.path(), snap);
    ASSERT_TRUE(cat);
    auto ctx = Context::background();

    // A missing and a negative limit both fall back to a page of 60.
    EXPECT_EQ(cat->browse(ctx, {.kind = "movie"}).value().size(), 60u);
    EXPECT_EQ(cat->browse(ctx, {.kind = "movie", .limit = -5}).value().size(), 60u);
    EXPECT_EQ(cat->browse(ctx, {.kind = "movie", .limit = 500}).value().size(), 500u);
    // A page never holds the whole catalog, however much is asked for.
    EXPECT_EQ(cat->browse(ctx, {.kind = "movie", .limit = 1000000000}).value().size(), 500u);
    auto all = ids(cat->browse(ctx, {.kind = "movie", .limit = 120}).value());
    auto second = ids(cat->browse(ctx, {.kind = "movie", .limit = 60, .offset = 60}).value());
    ASSERT_EQ(second.size(), 60u);
    // The second page of 60 must equal entries 60 to 119 of one page of 120: nothing is skipped or
    // repeated at the page border.
    EXPECT_TRUE(std::equal(second.begin(), second.end(), all.begin() + 60));
    // An offset past the end gives an empty page, not an error.
    EXPECT_EQ(cat->browse(ctx, {.kind = "movie", .limit = 60, .offset = 100000}).value().size(), 0u);
}

TEST_F(CatalogRead, GenresByFrequency)
{
    auto movie = cat_->genres(ctx_, "movie");
    ASSERT_TRUE(movie);
    // комедия 3, драма 2, боевик 2, мелодрама 2, криминал 1, мультфильм 1
    ASSERT_EQ(movie->size(), 6u);
    EXPECT_EQ(movie->front(), "комедия");
    // A set drops repeats, so equal sizes mean that no genre is listed twice.
    EXPECT_EQ(std::set<std::string>(movie->begin(), movie->end()).size(), movie->size());
    // Three genres tie at two films each, so only their places as a group are fixed, not the order
    // within it.
    EXPECT_EQ(std::set<std::string>(movie->begin() + 1, movie->begin() + 4),
              (std::set<std::string>{"драма", "боевик", "мелодрама"}));
    EXPECT_EQ(std::set<std::string>(movie->begin() + 4, movie->end()), (std::set<std::string>{"криминал", "мультфильм"}));

    auto none = cat_->genres(ctx_, "");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // An unknown kind is not an error; it just has no genres.
    EXPECT_TRUE(cat_->genres(ctx_, "cartoon")->empty());
    EXPECT_EQ(*cat_->genres(ctx_, "tv"), (std::vector<std::string>{"драма", "криминал"}));
}
