/*
 * Pins the JSON form of the playback state in both directions: the exact text written for
 * preferences, progress and continue items, and which request bodies are decoded or refused. The
 * encoding tests compare whole dumps, so key order and number format count as much as the values.
 * The decoding tests run tables through one loop, where an empty optional marks a body that must
 * be refused.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/json.h"

using namespace nemra;
using state::Prefs;
using state::Progress;

TEST(StateJson, ZeroFieldsAreLeftOutWhereTheyMayBe)
{
    EXPECT_EQ(state::toJSON(Prefs{}).dump(), "{}");
    EXPECT_EQ(state::toJSON(Prefs{"Дубляж", "", 0}).dump(), R"({"voice":"Дубляж"})");
    EXPECT_EQ(state::toJSON(Prefs{"MVO", "4K", 2}).dump(), R"({"voice":"MVO","quality":"4K","season":2})");

    // At zero, season and episode drop out, but file, position, duration, finished and updated are
    // still written, so a reader can rely on finding them. Position and duration are floating
    // point and show as 0.0, while updated stays an integer.
    EXPECT_EQ(state::toJSON(Progress{.titleId = "m1", .hash = "ab", .file = 0, .position = 0}).dump(),
              R"({"title_id":"m1","hash":"ab","file":0,"position":0.0,"duration":0.0,"finished":false,"updated":0})");
    EXPECT_EQ(state::toJSON(Progress{.titleId = "t2",
                                     .hash = "cd",
                                     .file = 3,
                                     .season = 1,
                                     .episode = 4,
                                     .position = 61.5,
                                     .duration = 1320,
                                     .finished = true,
                                     .updated = 1700000000})
                  .dump(),
              R"({"title_id":"t2","hash":"cd","file":3,"season":1,"episode":4,"position":61.5,"duration":1320.0,)"
              R"("finished":true,"updated":1700000000})");
}

TEST(StateJson, AContinueItemCarriesTheTitleWithoutItsOverview)
{
    // The title is given an overview on purpose: the expected text below has no trace of it.
    state::ContinueItem item{.title = {.id = "m1", .kind = "movie", .title = "Фильм", .year = 1999, .overview = "Сюжет"},
                             .progress = {.titleId = "m1", .hash = "ab", .position = 12}};
    EXPECT_EQ(
        state::toJSON(item).dump(),
        R"({"title":{"id":"m1","k":"movie","t":"Фильм","y":1999},)"
        R"("progress":{"title_id":"m1","hash":"ab","file":0,"position":12.0,"duration":0.0,"finished":false,"updated":0}})");
    // An empty list must still be an array, so that a client can walk it without a special case.
    EXPECT_EQ(state::toJSON(std::vector<state::ContinueItem>{}).dump(), "[]");
}

TEST(StateJson, PrefsBodies)
{
    struct Case
    {
        std::string body;
        std::optional<Prefs> want; // nothing: the body is refused
    };
    // A missing key and a null both leave the default, an unknown key is skipped, and of a
    // repeated key the last value wins: season 2 then 5 gives 5. Refused are broken JSON, a top
    // level that is not an object, a wrong type, a fraction or a number too large for an int, and
    // a byte that is not UTF-8.
    const std::vector<Case> cases = {
        {R"({"voice":"Дубляж"})", Prefs{"Дубляж", "", 0}},
        {R"({"voice":"MVO","quality":"720p","season":3})", Prefs{"MVO", "720p", 3}},
        {R"({"voice":null,"season":null,"other":[1,2]})", Prefs{}},
        {"{}", Prefs{}},
        {R"({"season":2,"season":5})", Prefs{"", "", 5}},
        {"", std::nullopt},
        {"{", std::nullopt},
        {R"({"voice":"MVO",})", std::nullopt},
        {"[]", std::nullopt},
        {"null", std::nullopt},
        {R"("MVO")", std::nullopt},
        {R"({"voice":1})", std::nullopt},
        {R"({"quality":["4K"]})", std::nullopt},
        {R"({"season":"2"})", std::nullopt},
        {R"({"season":2.5})", std::nullopt},
        {R"({"season":true})", std::nullopt},
        {R"({"season":99999999999})", std::nullopt},
        {"{\"voice\":\"\xff\"}", std::nullopt},
    };
    for (const auto& c : cases)
    {
        auto got = state::decodePrefs(c.body);
        if (c.want)
        {
            // Stops the test on a refused body, since the next line dereferences the result.
            ASSERT_TRUE(got) << c.body << ": " << got.error().what();
            EXPECT_EQ(*got, *c.want) << c.body;
        }
        else
        {
            ASSERT_FALSE(got) << c.body;
            EXPECT_FALSE(got.error().what().empty()) << c.body;
        }
    }
    // The message names the field, the type wanted and the type found, so a change of wording
    // shows here.
    EXPECT_EQ(state::decodePrefs(R"({"season":"2"})").error().what(), R"(json: "season" must be an integer, not a string)");
}

TEST(StateJson, ProgressBodies)
{
    struct Case
    {
        std::string body;
        std::optional<Progress> want;
    };
    // An absent title_id is accepted by the decoder, as the body with only hash and file shows.
    // Null again means the default. The integer 1 is not taken for a boolean, nor "10" for a
    // number.
    const std::vector<Case> cases = {
        {R"({"title_id":"t1","hash":"ab","file":2,"season":1,"episode":3,"position":10.5,"duration":100,"finished":true})",
         Progress{.titleId = "t1",
                  .hash = "ab",
                  .file = 2,
                  .season = 1,
                  .episode = 3,
                  .position = 10.5,
                  .duration = 100,
                  .finished = true}},
        // A client's "updated" is read for its type only.
        {R"({"title_id":"m1","position":7,"updated":123})", Progress{.titleId = "m1", .position = 7}},
        {R"({"hash":"ab","file":1})", Progress{.hash = "ab", .file = 1}},
        {R"({"title_id":"m1","position":null,"finished":null})", Progress{.titleId = "m1"}},
        {"not json", std::nullopt},
        {R"({"title_id":"m1")", std::nullopt},
        {"[{\"title_id\":\"m1\"}]", std::nullopt},
        {R"({"title_id":5})", std::nullopt},
        {R"({"title_id":"m1","file":"1"})", std::nullopt},
        {R"({"title_id":"m1","file":1.5})", std::nullopt},
        {R"({"title_id":"m1","file":-99999999999})", std::nullopt},
        {R"({"title_id":"m1","position":"10"})", std::nullopt},
        {R"({"title_id":"m1","duration":{}})", std::nullopt},
        {R"({"title_id":"m1","finished":1})", std::nullopt},
        {R"({"title_id":"m1","finished":"true"})", std::nullopt},
        {R"({"title_id":"m1","updated":"now"})", std::nullopt},
        {R"({"title_id":"m1","updated":1.5})", std::nullopt},
        // A position or length before the start of the file is no place to resume from.
        {R"({"title_id":"m1","position":-3})", std::nullopt},
        {R"({"title_id":"m1","duration":-0.5})", std::nullopt},
        {R"({"title_id":"m1","file":-1})", std::nullopt},
    };
    for (const auto& c : cases)
    {
        auto got = state::decodeProgress(c.body);
        if (c.want)
        {
            ASSERT_TRUE(got) << c.body << ": " << got.error().what();
            EXPECT_EQ(*got, *c.want) << c.body;
        }
        else
        {
            EXPECT_FALSE(got) << c.body;
        }
    }
}
