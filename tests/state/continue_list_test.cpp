/*
 * Tests the continue list without the service, on a real state store with a clock and a catalog
 * under the test's control. write() stores progress, and list() runs continueList over the store
 * and returns the ids in order. The catalog is a plain map reached through lookup_, so a test
 * decides which titles are known by what it puts there.
 */
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/continue_list.h"
#include "state/store.h"
#include "support/sandbox.h"

using namespace nemra;
using state::Progress;

namespace
{

// The overview is filled in on purpose, so that list() can tell that continueList strips it.
catalog::Title title(const std::string& id)
{
    return {.id = id, .kind = "movie", .title = "Фильм " + id, .year = 2001, .overview = "Длинное описание"};
}

class ContinueList : public ::testing::Test
{
protected:
    // The clock moves on by one second each time the store asks for it, so no two writes share a
    // stamp and the newest-first order is the same on each run.
    void SetUp() override
    {
        auto s = state::Store::open(Context::background(), {.path = box_ / "state.db",
                                                            .now = [this]
                                                            {
                                                                return ++clock_;
                                                            }});
        ASSERT_TRUE(s) << s.error().what();
        store_ = std::move(*s);
    }

    // Written in call order, each a second after the one before.
    void write(const std::string& id, int episode = 0, bool finished = false)
    {
        ASSERT_TRUE(store_->setProgress(
            Context::background(), {.titleId = id, .hash = "ab", .episode = episode, .position = 10, .finished = finished}));
    }

    std::vector<std::string> list()
    {
        std::vector<std::string> ids;
        for (const auto& item : state::continueList(Context::background(), *store_, lookup_))
        {
            EXPECT_EQ(item.title.id, item.progress.titleId);
            EXPECT_TRUE(item.title.overview.empty());
            ids.push_back(item.title.id);
        }
        return ids;
    }

    test::Sandbox box_;
    std::int64_t clock_ = 1'700'000'000;
    std::unique_ptr<state::Store> store_;
    // std::less<> lets find() take the string_view key directly; with the default comparison the
    // lookup below would not compile without building a string.
    std::map<std::string, catalog::Title, std::less<>> catalog_;
    state::TitleLookup lookup_ = [this](const Context&, std::string_view id) -> std::optional<catalog::Title>
    {
        auto it = catalog_.find(id);
        if (it == catalog_.end())
            return std::nullopt;
        return it->second;
    };
};

} // namespace

TEST_F(ContinueList, EmptyWithoutProgress)
{
    catalog_["m1"] = title("m1");
    EXPECT_TRUE(list().empty());
}

TEST_F(ContinueList, KeepsEpisodesAndUnfinishedTitlesOfTheCatalog)
{
    struct Row
    {
        std::string id;
        int episode;
        bool finished;
        // Whether the title is put in the catalog; progress is written for all rows either way.
        bool known;
        bool shown;
    };
    const std::vector<Row> rows = {
        {"m1", 0, false, true, true},   // a film being watched
        {"m2", 0, true, true, false},   // a film watched to the end
        {"t3", 5, true, true, true},    // a finished episode keeps the series in the row
        {"t4", 2, false, true, true},   // an episode being watched
        {"m5", 0, false, false, false}, // a title the catalog no longer has
        {"t6", 1, true, false, false},  // unknown, even as a finished episode
    };
    std::vector<std::string> want;
    for (const auto& r : rows)
    {
        if (r.known)
            catalog_[r.id] = title(r.id);
        write(r.id, r.episode, r.finished);
        if (r.shown)
            want.insert(want.begin(), r.id); // newest first
    }
    EXPECT_EQ(list(), want);

    auto items = state::continueList(Context::background(), *store_, lookup_);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front().title.title, "Фильм t4");
    EXPECT_EQ(items.front().title.year, 2001);
    EXPECT_EQ(items.front().progress.episode, 2);
    // t4 is the fourth of six writes, so its stamp is two ticks behind the clock. This also relies
    // on reading the list not asking for the time.
    EXPECT_EQ(items.front().progress.updated, clock_ - 2);
}

TEST_F(ContinueList, LooksOnlyAtTheTwentyMostRecentRows)
{
    for (int i = 1; i <= 25; ++i)
    {
        auto id = "m" + std::to_string(i);
        catalog_[id] = title(id);
        write(id);
    }
    std::vector<std::string> want;
    for (int i = 25; i > 5; --i)
        want.push_back("m" + std::to_string(i));
    EXPECT_EQ(list(), want);

    // Three of the twenty newest are finished films: the list shrinks rather than reaching back
    // to older rows.
    for (int i : {24, 20, 7})
        write("m" + std::to_string(i), 0, true);
    auto got = list();
    EXPECT_EQ(got.size(), 17u);
    EXPECT_EQ(got.front(), "m25");
    EXPECT_EQ(got.back(), "m6");
    for (const auto& id : {"m24", "m20", "m7", "m5"})
        EXPECT_EQ(std::find(got.begin(), got.end(), id), got.end()) << id;
}
