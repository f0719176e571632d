/*
 * Builds the JSON documents that the TV app loads and checks them in two ways. A shape checker,
 * msxProblems, goes over the documents for many titles and states and must report nothing; it is
 * itself tested against documents with known faults. The other tests pin exact labels, layouts,
 * actions and page counts for the start, menu, home, browse, search, title and choice documents.
 * Titles and cases come from shared helpers, and some tests pick cases by index, so the order of
 * tvCases() matters here.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/msx_check.h"
#include "titles.h"
#include "tv/choose.h"
#include "tv/markup.h"
#include "tv/menu.h"
#include "tv/pages.h"
#include "tv/title_page.h"

using namespace nemra;
using namespace nemra::test;
using json = nlohmann::ordered_json;
using ::testing::IsEmpty;

namespace
{

// Makes n titles that cycle through film, series and anime, with the index added to the id so that
// no two are alike by id. For n = 4 the kinds are film, series, anime, film.
std::vector<catalog::Title> numbered(int n)
{
    std::vector<catalog::Title> out;
    for (int i = 0; i < n; ++i)
    {
        catalog::Title t = i % 3 == 0 ? film() : i % 3 == 1 ? series() : anime();
        t.id += std::to_string(i);
        out.push_back(t);
    }
    return out;
}

// Every item of every page, in order.
std::vector<json> allItems(const json& doc)
{
    std::vector<json> out;
    // Indexing a const json requires the key to exist, so this is for documents with "pages"; a
    // search reply, which holds its items at the top level, can't be passed here.
    for (const json& p : doc["pages"])
        for (const json& i : p["items"])
            out.push_back(i);
    return out;
}

// Finds the first item whose label contains the text anywhere, which is needed because many labels
// open with an {ico:...} mark. The pointer leads into doc, so doc must outlive it; nullptr means
// no match. Items without a label count as having an empty one.
const json* findLabel(const json& doc, std::string_view prefix)
{
    for (const json& p : doc["pages"])
        for (const json& i : p["items"])
            if (i.value("label", "").find(prefix) != std::string::npos)
                return &i;
    return nullptr;
}

// Writes each button of one page as "label @layout", so a single string pins both wording and
// position. Items whose type is not given as "button" are left out.
std::vector<std::string> labels(const json& page)
{
    std::vector<std::string> out;
    for (const json& i : page["items"])
        if (i.value("type", "") == "button")
            out.push_back(i["label"].get<std::string>() + " @" + i["layout"].get<std::string>());
    return out;
}

} // namespace

// Each document of each title and state, as the app would take it.
TEST(TvDocuments, EveryDocumentIsOneTheAppShows)
{
    EXPECT_THAT(msxProblems(tv::startDocument(kBase), MsxShape::Start), IsEmpty());
    EXPECT_THAT(msxProblems(tv::menuDocument(kBase), MsxShape::Menu), IsEmpty());
    EXPECT_THAT(msxProblems(tv::notFoundDocument(), MsxShape::Content), IsEmpty());
    EXPECT_THAT(msxProblems(tv::chooseNotFoundDocument(), MsxShape::Panel, tv::kTitleFlag), IsEmpty());

    std::vector<state::ContinueItem> cont;
    for (const auto& t : numbered(9))
        cont.push_back({t, state::Progress{.titleId = t.id, .hash = kHash, .episode = 2, .position = 10, .duration = 20}});
    std::vector<catalog::ShelfView> shelves;
    // s % 13 gives shelves of 0 to 12 titles: empty ones, ones that fill a page and ones that
    // spill onto a second. The braces in the name matter because the app reads braces as markup.
    for (int s = 0; s < 40; ++s)
        shelves.push_back({.id = "s", .name = "Полка {new}", .titles = numbered(s % 13)});
    for (const json& home : {tv::homeDocument(kBase, cont, shelves), tv::homeDocument(kBase, {}, {})})
        EXPECT_THAT(msxProblems(home, MsxShape::Content), IsEmpty()) << home.dump(1);

    // "cartoons" and "weird" stand for a kind and a sort the code does not know; an address typed
    // by hand must still give a document that the app can show.
    for (const char* kind : {"movie", "cartoons"})
        for (const char* sort : {"", "rating", "weird"})
            for (int n : {0, 5, 120})
                EXPECT_THAT(msxProblems(tv::browseDocument(kBase, kind, sort, numbered(n)), MsxShape::Content), IsEmpty())
                    << kind << sort << n;
    for (int n : {0, 1, 60})
        EXPECT_THAT(msxProblems(tv::searchDocument(kBase, "{мат}", numbered(n)), MsxShape::Input), IsEmpty()) << n;

    for (const TvCase& c : tvCases())
    {
        json page = tv::titleDocument(kBase, c.title, c.options, c.files);
        EXPECT_THAT(msxProblems(page, MsxShape::Content), IsEmpty()) << c.name << "\n" << page.dump(1);
        for (const char* what : {"voice", "quality", "season", "other"})
        {
            // The panel is checked against the flag of the title page it opens from, because its
            // actions replace that page's content and the flags have to agree.
            json panel = tv::chooseDocument(kBase, c.title.id, what, c.options, tv::currentChoice(what, c.options, c.files));
            EXPECT_THAT(msxProblems(panel, MsxShape::Panel, page["flag"].get<std::string>()), IsEmpty())
                << c.name << " " << what;
        }
    }
}

// The checker itself: each fault the app cares about is caught.
TEST(TvDocuments, CheckerCatchesWhatTheAppRefuses)
{
    struct Row
    {
        const char* doc;
        MsxShape shape;
        const char* fault;
    };
    // Each document carries the fault named beside it. For example, layout "10,0,3,1" ends at
    // column 13 of 12, and "0,0,12,1" would fit a content page but not a panel 8 columns wide. In
    // the overlap row both items cover column 1.
    const Row rows[] = {
        {R"({"type":"pages","pages":[{"items":[{"type":"space","layout":"0,0,12,1"}]}]})", MsxShape::Content,
         "nothing to select"},
        {R"({"type":"pages","pages":[{"items":[{"type":"button","layout":"0,0,4,1","color":"msx-glass","action":"back"}]}]})",
         MsxShape::Content, "colour on a button"},
        {R"({"type":"pages","pages":[{"items":[{"layout":"0,0,2,1","progressColor":"msx-violet","action":"back"}]}]})",
         MsxShape::Content, "not a colour"},
        {R"({"type":"pages","pages":[{"items":[{"layout":"10,0,3,1","action":"back"}]}]})", MsxShape::Content,
         "outside the 12x6 grid"},
        {R"({"type":"list","template":{"type":"button","layout":"0,0,12,1"},"items":[{"action":"back"}]})", MsxShape::Panel,
         "outside the 8x6 grid"},
        {R"({"type":"pages","pages":[{"items":[{"layout":"0,0,2,1","action":"back"},{"layout":"1,0,2,1","action":"back"}]}]})",
         MsxShape::Content, "overlaps"},
        {R"({"type":"pages","pages":[{"items":[{"layout":"0,0,2,1","action":"replace:content:http://h/x"}]}]})",
         MsxShape::Content, "without a content flag"},
        {R"({"type":"pages","flag":"a","pages":[{"items":[{"layout":"0,0,2,1","action":"replace:content:b:http://h/x"}]}]})",
         MsxShape::Content, "replace flag 'b'"},
        {R"({"type":"pages","pages":[{"items":[{"layout":"0,0,2,1","title":"A {B}","action":"back"}]}]})", MsxShape::Content,
         "not app markup"},
        {R"({"type":"pages","pages":[{"items":[{"layout":"0,0,2,1","label":"{ico:msx-violet:check}","action":"back"}]}]})",
         MsxShape::Content, "not app markup"},
        {R"({"headline":"x","pages":[{"items":[{"layout":"0,0,2,1","action":"back"}]}]})", MsxShape::Input,
         "template and items"},
        {R"({"menu":[{"label":"x","data":"content:http://h/x"}]})", MsxShape::Menu, "neither an address"},
    };
    for (const Row& r : rows)
    {
        // Contains with HasSubstr asks for the named fault among the problems, so a document may
        // raise others and the wording around it may change.
        auto problems = msxProblems(json::parse(r.doc), r.shape);
        EXPECT_THAT(problems, ::testing::Contains(::testing::HasSubstr(r.fault))) << r.doc;
    }
    json tooMany{{"type", "pages"}, {"pages", json::array()}};
    // The brace depth matters: nlohmann reads a list of string-keyed pairs as an object, and the
    // extra pair around it makes "items" an array holding that one object.
    for (int i = 0; i < 57; ++i)
        tooMany["pages"].push_back(json{{"items", {{{"layout", "0,0,1,1"}, {"action", "back"}}}}});
    EXPECT_THAT(msxProblems(tooMany, MsxShape::Content), ::testing::Contains(::testing::HasSubstr("57 pages")));
}

TEST(TvDocuments, StartAndMenuUseTheAddressTheTvTyped)
{
    EXPECT_EQ(tv::startDocument(tv::baseAddress("192.168.1.5:9200"))["parameter"],
              "menu:http://192.168.1.5:9200/msx/menu.json");
    json menu = tv::menuDocument(kBase);
    std::vector<std::string> icons;
    for (const json& e : menu["menu"])
    {
        icons.push_back(e["icon"]);
        std::string data = e["data"];
        EXPECT_NE(data.find(std::string(kBase) + "/msx/"), std::string::npos) << data;
        // Both sides are booleans, so this demands focus on the home entry and its absence on the
        // others. A missing "focus" counts as false.
        EXPECT_EQ(e.value("focus", false), e["icon"] == "home");
    }
    EXPECT_THAT(icons, ::testing::ElementsAre("search", "home", "movie", "tv", "animation"));
    EXPECT_EQ(menu["logo"], std::string(kBase) + "/img/logo");
}

// The input page reads its arguments by position: the hint sixth and the placeholder seventh.
TEST(TvDocuments, SearchRequestPutsEachArgumentInItsPlace)
{
    std::string req = tv::searchRequest(kBase);
    ASSERT_TRUE(req.starts_with("request:interaction:"));
    auto at = req.find('@');
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(req.substr(at + 1), "http://msx.benzac.de/interaction/input.html");
    std::vector<std::string> args;
    std::string inner = req.substr(std::string("request:interaction:").size(), at - std::string("request:interaction:").size());
    // Splits on '|' and keeps empty fields, since dropping one would shift the later positions:
    // "a||b" gives "a", "", "b". When no bar is left, substr takes the rest and the loop ends.
    for (std::size_t p = 0;;)
    {
        auto bar = inner.find('|', p);
        args.push_back(inner.substr(p, bar == std::string::npos ? bar : bar - p));
        if (bar == std::string::npos)
            break;
        p = bar + 1;
    }
    ASSERT_GE(args.size(), 8u);
    // {INPUT} has to stay as it is, braces included, and must not be percent-encoded.
    EXPECT_EQ(args[0], std::string(kBase) + "/msx/search?q={INPUT}");
    EXPECT_EQ(args[1], "search:2");
    EXPECT_EQ(args[2], "ru");
    EXPECT_EQ(args[3], "Поиск");
    // Positions count from zero with the address at 0, so args[6] is the hint and args[7] the
    // placeholder.
    EXPECT_EQ(args[6], "Фильм, сериал или аниме");
    EXPECT_EQ(args[7], "Название");
}

TEST(TvDocuments, PosterTiles)
{
    // A progress of 0 leaves the key out. The space in the id is escaped in the action's path,
    // while the poster keeps its "shiki:" prefix within the image path.
    json a = tv::posterItem(kBase, 0, anime());
    EXPECT_EQ(a["image"], std::string(kBase) + "/img/w342/shiki:/system/animes/original/1.jpg");
    EXPECT_EQ(a["action"], std::string("content:") + kBase + "/msx/title/a1%20b");
    EXPECT_EQ(a["titleFooter"], "аниме");
    EXPECT_FALSE(a.contains("progress"));
    // Without a poster the tile shows an icon in place of the image, and the "image" key must be
    // absent, not empty.
    catalog::Title bare = film();
    bare.poster.clear();
    json b = tv::posterItem(kBase, 0.5, bare);
    EXPECT_EQ(b["icon"], "movie");
    EXPECT_FALSE(b.contains("image"));
    EXPECT_EQ(b["titleFooter"], "1999 · фильм");
    EXPECT_EQ(b["title"], "Матрица (Перезагрузка)");
    EXPECT_EQ(b["progress"], 0.5);

    struct Row
    {
        double rating;
        const char* badge;
        const char* colour;
    };
    // 6.0 and 5.9 sit on either side of the line between yellow and gray. A rating of 0 means no
    // rating, so it gets no badge at all, which the null pointers stand for.
    for (Row r :
         {Row{7.5, "7.5", "msx-green"}, Row{6.0, "6.0", "msx-yellow"}, Row{5.9, "5.9", "msx-gray"}, Row{0, nullptr, nullptr}})
    {
        catalog::Title t = film();
        t.rating = r.rating;
        json tile = tv::posterItem(kBase, 0, t);
        if (!r.badge)
        {
            // The key is tested with contains() because operator[] on a non-const json adds a
            // missing key as null.
            EXPECT_FALSE(tile.contains("badge"));
            continue;
        }
        EXPECT_EQ(tile["badge"], r.badge);
        EXPECT_EQ(tile["badgeColor"], r.colour);
    }
}

TEST(TvDocuments, GridCutsTitlesIntoPagesOfSix)
{
    std::vector<json> header = {tv::heading("Шапка")};
    // Thirteen titles split as 6 + 6 + 1, and the header goes on the first page alone, which makes
    // 7 items there.
    auto pages = tv::grid(kBase, header, numbered(13));
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0]["items"].size(), 7u);
    EXPECT_EQ(pages[1]["items"].size(), 6u);
    EXPECT_EQ(pages[2]["items"].size(), 1u);
    EXPECT_EQ(pages[0]["items"][0]["title"], "Шапка");
    // Six tiles, each 2 columns wide, fill the 12 columns, so the sixth starts at column 5 * 2 =
    // 10. Row 0 is left to the header.
    EXPECT_EQ(pages[1]["items"][5]["layout"], "10,1,2,4");
    EXPECT_EQ(pages[1]["items"][5]["type"], "separate");
    // No titles still gives one page, because the header has to be shown somewhere.
    auto empty = tv::grid(kBase, header, {});
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0]["items"].size(), 1u);
}

TEST(TvDocuments, HomeContinueRowAndShelves)
{
    auto t = numbered(7);
    std::vector<state::ContinueItem> cont;
    // The first three entries cover different cases: 600 of 2400 seconds gives 0.25, a duration of
    // 0 must give no progress rather than a division by zero, and an episode number takes over the
    // tile's footer.
    cont.push_back({t[0], {.titleId = t[0].id, .position = 600, .duration = 2400}});
    cont.push_back({t[1], {.titleId = t[1].id, .position = 600, .duration = 0}});
    cont.push_back({t[2], {.titleId = t[2].id, .episode = 3, .position = 1, .duration = 2}});
    for (int i = 3; i < 7; ++i)
        cont.push_back({t[i], {.titleId = t[i].id}});
    std::vector<catalog::ShelfView> shelves = {{.id = "a", .name = "Новинки", .titles = numbered(6)},
                                               {.id = "b", .name = "Лучшие", .titles = numbered(7)}};
    json home = tv::homeDocument(kBase, cont, shelves);
    EXPECT_EQ(home["headline"], "Главная");
    EXPECT_EQ(home["template"], tv::pageTemplate());
    // One page for the continue row, one for the shelf of six and two for the shelf of seven. The
    // last page holds the seventh title alone, with no heading repeated.
    ASSERT_EQ(home["pages"].size(), 4u);
    const json& first = home["pages"][0]["items"];
    ASSERT_EQ(first.size(), 7u); // the heading and six of seven
    EXPECT_EQ(first[0]["title"], "Продолжить просмотр");
    EXPECT_EQ(first[1]["progress"], 0.25);
    EXPECT_FALSE(first[2].contains("progress"));
    EXPECT_EQ(first[3]["titleFooter"], "Серия 3");
    EXPECT_EQ(home["pages"][1]["items"][0]["title"], "Новинки");
    EXPECT_EQ(home["pages"][2]["items"][0]["title"], "Лучшие");
    EXPECT_EQ(home["pages"][3]["items"].size(), 1u);

    json fresh = tv::homeDocument(kBase, {}, shelves);
    EXPECT_EQ(fresh["pages"][0]["items"][0]["title"], "Новинки");
    for (const json& i : allItems(fresh))
        EXPECT_FALSE(i.contains("progress"));

    // With nothing to show, the page still needs an item that can be selected, so it offers a
    // reload.
    json nothing = tv::homeDocument(kBase, {}, {});
    ASSERT_EQ(nothing["pages"].size(), 1u);
    EXPECT_EQ(findLabel(nothing, "Обновить")->at("action"), "reload:content");
}

TEST(TvDocuments, BrowseMarksTheActiveSortAndReplacesItself)
{
    struct Row
    {
        const char* sort;
        const char* active;
    };
    for (Row r : {Row{"", "Популярные"}, Row{"rating", "С высоким рейтингом"}, Row{"year", "Новые"}})
    {
        json doc = tv::browseDocument(kBase, "movie", r.sort, numbered(8));
        EXPECT_EQ(doc["headline"], "Фильмы");
        EXPECT_EQ(doc["flag"], "browse");
        const json& items = doc["pages"][0]["items"];
        for (int i = 0; i < 3; ++i)
        {
            std::string label = items[i]["label"];
            // Comparing the two conditions checks both directions: the active sort has the tick,
            // and the others don't.
            EXPECT_EQ(label.starts_with("{ico:check} "), label.ends_with(r.active)) << label;
            EXPECT_EQ(items[i]["layout"], std::to_string(4 * i) + ",0,4,1");
        }
        // The flag in the action has to equal the document's own flag, "browse", for the app to
        // swap this page and not open another on top.
        EXPECT_EQ(items[1]["action"], std::string("replace:content:browse:") + kBase + "/msx/browse/movie?sort=rating");
        EXPECT_EQ(doc["pages"].size(), 2u);
    }
    // An unknown kind leaves the headline empty but keeps the three sort buttons on a single page.
    json odd = tv::browseDocument(kBase, "cartoons", "", {});
    EXPECT_EQ(odd["headline"], "");
    ASSERT_EQ(odd["pages"].size(), 1u);
    EXPECT_EQ(odd["pages"][0]["items"].size(), 3u);
    EXPECT_EQ(tv::browseDocument(kBase, "movie", "", numbered(120))["pages"].size(), 20u);
}

TEST(TvDocuments, SearchReplyIsTemplatedItems)
{
    json found = tv::searchDocument(kBase, "мат", numbered(3));
    EXPECT_EQ(found["headline"], "Поиск: «мат»");
    EXPECT_EQ(found["hint"], "Найдено: 3");
    EXPECT_EQ(found["items"].size(), 3u);
    EXPECT_FALSE(found.contains("pages"));
    // The empty reply carries one "back" item, so the viewer has something to select. The hint
    // repeats the query even when it is empty.
    json none = tv::searchDocument(kBase, "", {});
    EXPECT_EQ(none["headline"], "Поиск: «»");
    EXPECT_EQ(none["hint"], "По запросу «» ничего не нашлось. Попробуйте написать иначе.");
    ASSERT_EQ(none["items"].size(), 1u);
    EXPECT_EQ(none["items"][0]["action"], "back");
}

TEST(TvDocuments, TitlePageByState)
{
    struct Row
    {
        const char* name;
        std::vector<std::string> buttons; // the first page's buttons with their layouts
        std::size_t pages;
    };
    const std::string play = "{ico:#9c6ade:play-arrow} ";
    // Layouts read column, row, width, height. A ready film has a play button 3 wide, so choices
    // start at column 3; the waiting and failed states use a button 6 wide, so choices start at 6
    // and just two fit in the 12 columns.
    const std::vector<Row> rows = {
        {"film ready", {play + "Смотреть @0,3,3,1", "Озвучка: Дубляж @3,3,3,1", "Качество: 1080p @6,3,3,1"}, 1},
        {"film pending",
         {"{ico:refresh} Видео готовится… Обновить @0,3,6,1", "Озвучка: Дубляж @6,3,3,1", "Качество: 1080p @9,3,3,1"},
         1},
        {"film no answer",
         {"{ico:refresh} Видео готовится… Обновить @0,3,6,1", "Озвучка: Дубляж @6,3,3,1", "Качество: 1080p @9,3,3,1"},
         1},
        {"film failed",
         {"{ico:refresh} Не загрузилось. Повторить @0,3,6,1", "Озвучка: Дубляж @6,3,3,1", "Качество: 1080p @9,3,3,1"},
         1},
        {"film no video, no choices", {"{ico:arrow-back} Назад @6,3,3,1"}, 1},
        // Three choices beside a wide button: the season is the one left out.
        {"series pending",
         {"{ico:refresh} Видео готовится… Обновить @0,3,6,1", "Озвучка: Дубляж @6,3,3,1", "Качество: 1080p @9,3,3,1"},
         1},
        {"no release", {"{ico:refresh} Проверить снова @0,4,4,1"}, 1},
    };
    auto cases = tvCases();
    for (const Row& r : rows)
    {
        auto c = std::find_if(cases.begin(), cases.end(), [&](const TvCase& t) { return t.name == r.name; });
        ASSERT_NE(c, cases.end()) << r.name;
        json doc = tv::titleDocument(kBase, c->title, c->options, c->files);
        // The matcher is ordered and exact: an extra button, or two in the wrong order, fails as
        // surely as a wrong label.
        EXPECT_THAT(labels(doc["pages"][0]), ::testing::ElementsAreArray(r.buttons)) << r.name;
        EXPECT_EQ(doc["pages"].size(), r.pages) << r.name;
    }
}

TEST(TvDocuments, TitlePageFactsAndTexts)
{
    auto cases = tvCases();
    json filmPage = tv::titleDocument(kBase, cases[0].title, cases[0].options, cases[0].files);
    const json& items = filmPage["pages"][0]["items"];
    EXPECT_EQ(filmPage["headline"], "Матрица (Перезагрузка)");
    EXPECT_EQ(filmPage["background"], std::string(kBase) + "/img/w1280/back.jpg");
    EXPECT_EQ(items[0]["titleFooter"], "1999 · фильм · боевик, НФ и Фэнтези, триллер · ★ 8.2");
    EXPECT_EQ(items[1]["text"], "Хакер (Нео) узнаёт правду.");
    const json* playButton = findLabel(filmPage, "Смотреть");
    ASSERT_TRUE(playButton);
    // A film has no season or episode, yet the address still carries both as 0.
    EXPECT_EQ(playButton->at("action"),
              std::string("video:") + kBase + "/msx/play/m603?hash=" + kHash + "&file=0&season=0&episode=0");
    EXPECT_EQ(playButton->at("playerLabel"), "Матрица (Перезагрузка)");
    EXPECT_EQ(playButton->at("focus"), true);
    EXPECT_EQ(findLabel(filmPage, "Озвучка")->at("action"), std::string("panel:") + kBase + "/msx/choose/m603/voice");

    json seriesPage = tv::titleDocument(kBase, series(), cases[6].options, cases[6].files);
    EXPECT_EQ(seriesPage["pages"][0]["items"][0]["titleFooter"], "2011 · сериал · драма · ★ 7.3");
    std::string synopsis = seriesPage["pages"][0]["items"][1]["text"];
    // The text is cut to 360 characters in all: 359 of the synopsis and the ellipsis.
    EXPECT_EQ(synopsis, std::string(359, 'x') + "…");
    // The film above uses a w1280 backdrop, while the series and anime pages use their picture at
    // w500.
    EXPECT_EQ(seriesPage["background"], std::string(kBase) + "/img/w500/got.jpg");

    json animePage = tv::titleDocument(kBase, anime(), cases[10].options, cases[10].files);
    EXPECT_EQ(animePage["pages"][0]["items"][0]["titleFooter"], "аниме · ★ 5.9");
    EXPECT_EQ(animePage["background"], std::string(kBase) + "/img/w500/shiki:/system/animes/original/1.jpg");

    auto noRelease = std::find_if(cases.begin(), cases.end(), [](const TvCase& c) { return c.name == "no release"; });
    // Both cases lack a release but need different words: one says to come back later because
    // nothing good exists yet, the other that the sources could not be reached.
    auto siteFailed =
        std::find_if(cases.begin(), cases.end(), [](const TvCase& c) { return c.name == "no release, a site failed"; });
    EXPECT_EQ(tv::titleDocument(kBase, film(), noRelease->options, {})["pages"][0]["items"][2]["title"],
              "Этого пока нет в хорошем качестве. Загляните позже.");
    EXPECT_EQ(tv::titleDocument(kBase, film(), siteFailed->options, {})["pages"][0]["items"][2]["title"],
              "Источники сейчас недоступны — попробуйте позже.");
}

TEST(TvDocuments, SeriesResumesWhereTheViewerStopped)
{
    auto cases = tvCases();
    // The name has to be one that tvCases() contains, since the iterator found is used at once.
    auto get = [&](std::string_view name)
    {
        auto c = std::find_if(cases.begin(), cases.end(), [&](const TvCase& t) { return t.name == name; });
        return tv::titleDocument(kBase, c->title, c->options, c->files);
    };
    // Collects the episodes that carry a stamp, as "label stamp". The tests expect one at most:
    // the place where the viewer stopped.
    auto stamps = [](const json& doc)
    {
        std::vector<std::string> out;
        for (const json& i : allItems(doc))
            if (i.contains("stamp"))
                out.push_back(i["label"].get<std::string>() + " " + i["stamp"].get<std::string>());
        return out;
    };

    json resumed = get("series resumed");
    const json* play = findLabel(resumed, "Смотреть");
    ASSERT_TRUE(play);
    EXPECT_EQ(play->at("label"), "{ico:#9c6ade:play-arrow} Смотреть · серия 4");
    EXPECT_EQ(play->at("playerLabel"), "Игра престолов · серия 4");
    EXPECT_NE(play->at("action").get<std::string>().find("&file=13&season=1&episode=4"), std::string::npos);
    EXPECT_THAT(stamps(resumed), ::testing::ElementsAre("Серия 4 {ico:play-arrow}"));
    // Choice buttons beside play: voice and quality (what the list was made with), season.
    EXPECT_THAT(labels(resumed["pages"][0]),
                ::testing::IsSupersetOf({"Озвучка: LostFilm @3,3,3,1", "Качество: 1080p @6,3,3,1", "Сезон 1 @9,3,3,1",
                                         "Серия 1 @0,4,2,1", "Серия 7 @0,5,2,1", "Серия 10 @6,5,2,1"}));

    // Once an episode is finished, play moves on to the next, 5, while the tick stays on 4, the
    // episode that was watched.
    json finished = get("series finished episode");
    EXPECT_NE(findLabel(finished, "Смотреть")->at("action").get<std::string>().find("&episode=5"), std::string::npos);
    EXPECT_THAT(stamps(finished), ::testing::ElementsAre("Серия 4 {ico:check}"));

    // Works on a copy and gives the resume point a hash that is not the release's. Progress from
    // another release must be ignored, because its file numbers need not match: play starts at
    // episode 1 and no episode is stamped.
    auto other = cases[6];
    other.options.resume->hash = std::string(40, 'f');
    json elsewhere = tv::titleDocument(kBase, other.title, other.options, other.files);
    EXPECT_EQ(findLabel(elsewhere, "Смотреть")->at("label"), "{ico:#9c6ade:play-arrow} Смотреть");
    EXPECT_NE(findLabel(elsewhere, "Смотреть")->at("action").get<std::string>().find("&episode=1"), std::string::npos);
    EXPECT_THAT(stamps(elsewhere), IsEmpty());
}

TEST(TvDocuments, EpisodePages)
{
    auto c = tvCases()[6];
    struct Row
    {
        int episodes;
        std::vector<std::size_t> perPage; // episode buttons per page
    };
    // The first page has two rows free for episodes, 2 * 6 = 12; later pages use all six rows, 36
    // each. So 50 splits as 12 + 36 + 2. For 2500 episodes 71 pages would be needed, but the
    // document stops at 56 and shows the first 1992.
    for (Row r : {Row{12, {12}}, Row{13, {12, 1}}, Row{50, {12, 36, 2}}, Row{2500, std::vector<std::size_t>(56, 36)}})
    {
        // The vector was filled with 56 pages of 36, so the shorter first page is put in here.
        if (r.episodes == 2500)
            r.perPage[0] = 12;
        c.files->files.episodes = episodes(r.episodes);
        json doc = tv::titleDocument(kBase, c.title, c.options, c.files);
        std::vector<std::size_t> got;
        for (const json& p : doc["pages"])
        {
            std::size_t n = 0;
            // The play button is not counted: its label opens with an icon and says "серия" in
            // lower case.
            for (const json& i : p["items"])
                n += i.value("label", "").starts_with("Серия ") ? 1 : 0;
            got.push_back(n);
        }
        EXPECT_EQ(got, r.perPage) << r.episodes;
        if (r.episodes == 50)
        {
            EXPECT_EQ(doc["pages"][1]["items"][0]["layout"], "0,0,2,1");
            // Item 35 is the last of 36: column 35 % 6 * 2 = 10 and row 35 / 6 = 5.
            EXPECT_EQ(doc["pages"][1]["items"][35]["layout"], "10,5,2,1");
            EXPECT_EQ(doc["pages"][2]["items"][1]["label"], "Серия 50");
        }
    }
}

TEST(TvDocuments, ChoicePanel)
{
    auto c = tvCases()[6];
    c.options.selected.season = 2;
    json seasons = tv::chooseDocument(kBase, c.title.id, "season", c.options, "2");
    EXPECT_EQ(seasons["type"], "list");
    EXPECT_EQ(seasons["headline"], "Сезон");
    ASSERT_EQ(seasons["items"].size(), 2u);
    EXPECT_EQ(seasons["items"][0]["label"], "Сезон 1");
    // The brackets hold two actions: "back" closes the panel, then the title page is loaded anew
    // with the choice in its address.
    EXPECT_EQ(seasons["items"][0]["action"],
              std::string("[back|replace:content:title:") + kBase + "/msx/title/t1399?season=1]");
    EXPECT_FALSE(seasons["items"][0].contains("stamp"));
    EXPECT_EQ(seasons["items"][1]["stamp"], "{ico:check}");
    EXPECT_EQ(seasons["items"][1]["focus"], true);

    // With no voice selected, the current one is taken from the files that were found, so
    // needsFiles must be true. Once the viewer has chosen a voice, the options alone answer and
    // the files need not be fetched.
    EXPECT_EQ(tv::currentChoice("voice", c.options, c.files), "LostFilm");
    EXPECT_TRUE(tv::needsFiles("voice", c.options));
    c.options.selected.voice = "Дубляж";
    EXPECT_EQ(tv::currentChoice("voice", c.options, c.files), "Дубляж");
    EXPECT_FALSE(tv::needsFiles("voice", c.options));
    // The voice goes into the address as percent-encoded UTF-8, two escapes for each Cyrillic
    // letter, and the id's space is escaped as well.
    json voices = tv::chooseDocument(kBase, "a1 b", "voice", c.options, "Субтитры");
    EXPECT_EQ(voices["items"][2]["action"], std::string("[back|replace:content:title:") + kBase +
                                                "/msx/title/a1%20b?voice=%D0%A1%D1%83%D0%B1%D1%82%D0%B8%D1%82%D1%80%D1%8B]");
    EXPECT_EQ(voices["items"][2]["stamp"], "{ico:check}");

    // An unknown kind of choice gives a panel with no headline and a lone "back" item, so the
    // viewer can still leave it.
    json other = tv::chooseDocument(kBase, c.title.id, "other", c.options, "");
    EXPECT_EQ(other["headline"], "");
    ASSERT_EQ(other["items"].size(), 1u);
    EXPECT_EQ(other["items"][0]["action"], "back");
}

TEST(TvText, LowerFirstAndShortRunes)
{
    // The first letter is lowered when a lower-case letter follows it. "НФ" is an abbreviation and
    // stays, and a single letter such as "Ж" stays too, having nothing after it.
    EXPECT_EQ(tv::lowerFirst("Боевик и Приключения"), "боевик и Приключения");
    EXPECT_EQ(tv::lowerFirst("НФ и Фэнтези"), "НФ и Фэнтези");
    EXPECT_EQ(tv::lowerFirst("Drama"), "drama");
    EXPECT_EQ(tv::lowerFirst("Ж"), "Ж");
    EXPECT_EQ(tv::lowerFirst("уже"), "уже");
    EXPECT_EQ(tv::lowerFirst(""), "");

    std::string cyr400;
    for (int i = 0; i < 400; ++i)
        cyr400 += "я";
    // The limit counts characters, not bytes. Each "я" takes 2 bytes, so 359 letters are 718 bytes
    // and the ellipsis is the 360th character; cutting by bytes could split a letter.
    std::string cut = tv::shortRunes(cyr400, 360);
    EXPECT_EQ(cut, cyr400.substr(0, 359 * 2) + "…");
    EXPECT_EQ(tv::shortRunes(cyr400.substr(0, 720), 360), cyr400.substr(0, 720));
    // The limit of 5 leaves room for 4 characters, "ab" and two spaces, and the trailing spaces
    // are dropped before the ellipsis. Text that exactly fits the limit is left alone.
    EXPECT_EQ(tv::shortRunes("ab   cdef", 5), "ab…");
    EXPECT_EQ(tv::shortRunes("abc", 3), "abc");
}
