/*
 * Drives the browse and search pages of a real window against a local server that plays the
 * catalog. Tests click, type and scroll, let the Qt event loop run until the page reaches an
 * expected state, then compare the widgets with the queries the server recorded. Delays and
 * failures are set on the server between steps, which puts answers in the order a test needs. The
 * last test needs no server: it builds continue-watching cards straight from progress records.
 */
#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include "catalog/json.h"
#include "desktop/browse_page.h"
#include "desktop/cards.h"
#include "desktop/release_list.h"
#include "desktop/section_pages.h"
#include "desktop/tappable.h"
#include "desktop/title_page.h"
#include "desktop/ui.h"
#include "page_helpers.h"
#include "qt_print.h"
#include "support/test_http_server.h"

using namespace std::chrono_literals;
using nemra::desktop::BrowsePage;
using nemra::desktop::Ui;
using nemra::test::HttpRequest;
using nemra::test::HttpResponse;

namespace
{

// The number in each id and title is the film's place in the whole catalog, so pages don't
// overlap: from 60 and count 59 give m60 to m118.
std::string titlesJson(int from, int count, const std::string& name)
{
    std::vector<nemra::catalog::Title> titles;
    for (int i = from; i < from + count; ++i)
        titles.push_back(
            {.id = "m" + std::to_string(i), .kind = "movie", .title = name + " " + std::to_string(i), .year = 2000});
    return nemra::catalog::toJSON(titles).dump();
}

// The query must contain "offset=", which is 7 characters long. stoi stops at the first non-digit,
// so "offset=60&sort=pop" gives 60.
int offsetOf(const std::string& query)
{
    auto at = query.find("offset=");
    return std::stoi(query.substr(at + 7));
}

// A catalog of `total` films served a page at a time, and a search that finds one title for
// any query but "пусто"; answers can be held back and made to fail.
class CatalogSite
{
public:
    // One full page of 60 and a short one of 59, enough to reach the end of the list with the
    // second request.
    std::atomic<int> total{119};
    std::atomic<int> delayMs{0};
    // How many of the coming browse answers fail; each failed answer uses up one.
    std::atomic<int> failures{0};
    std::atomic<int> searchDelayMs{0};

    CatalogSite()
    {
        site.route("GET", "/api/catalog/browse",
                   [this](const HttpRequest& r)
                   {
                       int offset = offsetOf(r.query());
                       // Offset 0 gives 60, offset 60 gives 59, and an offset at or past the total
                       // gives 0, because the clamp stops the count from going negative. The page
                       // size is fixed here; the request's limit is not read.
                       int count = std::clamp(total.load() - offset, 0, 60);
                       HttpResponse out = HttpResponse::text(200, titlesJson(offset, count, "Фильм"), "application/json");
                       if (failures.load() > 0)
                       {
                           --failures;
                           out = HttpResponse::text(502, "no peers answered");
                       }
                       // Read when the request is handled, so changing the delay later does not
                       // affect an answer already made. A failed answer waits just as long.
                       out.delay = std::chrono::milliseconds(delayMs.load());
                       return out;
                   });
        site.route("GET", "/api/catalog/genres",
                   [](const HttpRequest&) { return HttpResponse::text(200, R"(["драма","комедия"])", "application/json"); });
        site.route("GET", "/api/catalog/search",
                   [this](const HttpRequest& r)
                   {
                       // The query is recorded as sent, so the word is looked for in its
                       // percent-encoded form.
                       bool empty = r.query().find("%D0%BF%D1%83%D1%81%D1%82%D0%BE") != std::string::npos;
                       HttpResponse out =
                           HttpResponse::text(200, empty ? "[]" : titlesJson(1, 1, "Найдено"), "application/json");
                       // Taken separately for each request, which lets a test slow one search and
                       // answer the next at once.
                       out.delay = std::chrono::milliseconds(searchDelayMs.load());
                       return out;
                   });
        site.route("GET", "/api/home", [](const HttpRequest&) { return HttpResponse::text(200, "[]", "application/json"); });
        site.route("GET", "/api/continue",
                   [](const HttpRequest&) { return HttpResponse::text(200, "[]", "application/json"); });
    }

    // Gives the queries for one path in recorded order. Its size doubles as the number of requests
    // made, which is how the tests prove that something was not asked twice.
    std::vector<std::string> queries(const std::string& path) const
    {
        std::vector<std::string> out;
        for (const auto& r : site.requests())
            if (r.path() == path)
                out.push_back(r.query());
        return out;
    }

    // Declared after the atomics, so it is destroyed before them; its handlers reach them through
    // this.
    nemra::test::TestHttpServer site;
};

// Hidden dialogs can remain as children of the window, so being a child is not enough. Returns
// null when no dialog is on screen, which tests also use to check that no error was shown.
QDialog* openDialog(const Ui& ui)
{
    for (auto* d : ui.window()->findChildren<QDialog*>())
        if (d->isVisible())
            return d;
    return nullptr;
}

// The cards in sight, once the layout has shown the new ones and the replaced ones have gone.
int cardCount(QWidget* w)
{
    QTest::qWait(20);
    int n = 0;
    // isVisibleTo asks whether a card would show if w did and takes no account of scrolling, so
    // cards below the viewport are counted too.
    for (auto* t : w->findChildren<nemra::desktop::Tappable*>())
        n += t->isVisibleTo(w);
    return n;
}

class CatalogPages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ui.window()->resize(1200, 800);
        ui.window()->show();
        nemra::desktop::installSections(ui);
        // The first section must be in place before a test clicks or types, otherwise its arrival
        // could overlap with the test's own navigation.
        ASSERT_TRUE(QTest::qWaitFor([&] { return ui.cachedSection(0) != nullptr; }, 5000));
    }

    // Returns as soon as the tab is clicked, before the titles have come, so callers wait for
    // offset() to change. The result is null if another kind of page is on top.
    BrowsePage* films()
    {
        QTest::mouseClick(ui.tab(1), Qt::LeftButton);
        return dynamic_cast<BrowsePage*>(ui.body()->currentWidget());
    }

    static void toEnd(BrowsePage* page)
    {
        // The scroll bar's maximum grows when new cards are laid out. Without the wait this could
        // read the old maximum and stop short of the end.
        QTest::qWait(50);
        page->scroll()->verticalScrollBar()->setValue(page->scroll()->verticalScrollBar()->maximum());
    }

    // Must come before the Ui, which takes its URL when constructed and is destroyed first.
    CatalogSite svc;
    Ui ui{svc.site.url()};
};

} // namespace

TEST_F(CatalogPages, BrowsePagesComeSixtyAtATimeUntilAShortPage)
{
    BrowsePage* page = films();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(ui.cachedSection(1), page);
    // offset() is the number of titles loaded so far, and so the place where the next page starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->offset() == 60; }, 5000));
    EXPECT_TRUE(page->more()) << "a page of exactly 60 may have a next";
    EXPECT_EQ(cardCount(page->grid()), 60);
    // The two genres from the server plus the entry for all genres.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->genreSelect()->count() == 3; }, 5000));
    EXPECT_EQ(page->genreSelect()->itemText(0), "Все жанры");
    EXPECT_EQ(page->genreSelect()->itemText(2), "комедия");
    // Keys are in alphabetical order. An unset genre is sent empty, while an unset rating or year
    // is left out.
    EXPECT_EQ(svc.queries("/api/catalog/browse"), (std::vector<std::string>{"genre=&kind=movie&limit=60&offset=0&sort=pop"}));

    // Scrolling to the end while the next page is on its way asks once.
    svc.delayMs = 300;
    toEnd(page);
    EXPECT_TRUE(page->loading());
    // A direct call and a second scroll arrive while the request is still out. The query count of
    // 2 below, one for each page, shows that both were ignored.
    page->fetch(false);
    toEnd(page);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->offset() == 119; }, 5000));
    EXPECT_FALSE(page->more()) << "59 titles: the end";
    EXPECT_EQ(cardCount(page->grid()), 119);
    EXPECT_EQ(svc.queries("/api/catalog/browse").size(), 2u);
    toEnd(page);
    // Time for an unwanted request to show up, since there is no event to wait for when nothing
    // should happen.
    QTest::qWait(400);
    EXPECT_EQ(svc.queries("/api/catalog/browse").size(), 2u) << "no page after a short one";

    // A select change starts again from the top with the new keys.
    svc.delayMs = 0;
    page->sortSelect()->setCurrentText("С высоким рейтингом");
    // The query count is waited for first, because loading() may still be false just after the
    // change and the next wait would then pass too early.
    ASSERT_TRUE(QTest::qWaitFor([&] { return svc.queries("/api/catalog/browse").size() == 3; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->loading(); }, 5000));
    // Adding to the old list would give 179; 60 means the list was replaced.
    EXPECT_EQ(page->offset(), 60);
    EXPECT_EQ(page->scroll()->verticalScrollBar()->value(), 0);
    page->genreSelect()->setCurrentText("драма");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->loading() && svc.queries("/api/catalog/browse").size() == 4; }, 5000));
    page->yearSelect()->setCurrentText("С 2010");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->loading() && svc.queries("/api/catalog/browse").size() == 5; }, 5000));
    auto q = svc.queries("/api/catalog/browse");
    // Choosing this order also sets a rating floor of 7, which stays in the later queries as genre
    // and year are added.
    EXPECT_EQ(q[2], "genre=&kind=movie&limit=60&offset=0&rating=7&sort=rating");
    EXPECT_EQ(q[3], "genre=%D0%B4%D1%80%D0%B0%D0%BC%D0%B0&kind=movie&limit=60&offset=0&rating=7&sort=rating");
    EXPECT_EQ(q[4], "genre=%D0%B4%D1%80%D0%B0%D0%BC%D0%B0&kind=movie&limit=60&offset=0&rating=7&sort=rating&year=2010");
    EXPECT_EQ(cardCount(page->grid()), 60);
}

TEST_F(CatalogPages, AFailedPageShowsTheErrorAndTheNextScrollAsksAgain)
{
    BrowsePage* page = films();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->offset() == 60; }, 5000));
    // The first page is already in, so the failure hits the request for offset 60.
    svc.failures = 1;
    toEnd(page);
    ASSERT_TRUE(QTest::qWaitFor([&] { return openDialog(ui) != nullptr; }, 5000));
    EXPECT_FALSE(page->loading());
    // The failed page leaves the offset where it was, so the next attempt asks for the same
    // titles.
    EXPECT_EQ(page->offset(), 60);
    openDialog(ui)->reject();
    // A scroll bar signals only when its value changes. It already stands at the end, so it has to
    // leave before toEnd can trigger another fetch.
    page->scroll()->verticalScrollBar()->setValue(0);
    toEnd(page);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->offset() == 119; }, 5000));
}

TEST_F(CatalogPages, SearchWaitsForTheLastKeyAndDropsOlderAnswers)
{
    // One letter never searches.
    nemra::test::typeText(ui.query(), "м");
    QTest::qWait(400);
    EXPECT_TRUE(svc.queries("/api/catalog/search").empty());

    // Keys in quick succession: one search a moment after the last.
    nemra::test::typeText(ui.query(), "атрица");
    // Checked straight after the typing, to show that no key sent a search by itself.
    EXPECT_TRUE(svc.queries("/api/catalog/search").empty());
    // The section is -1 while results are shown outside the tabs, which is also why no tab may
    // look selected below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.section() == -1; }, 3000));
    // The first letter joins the six typed later, and one query with the whole word goes out.
    EXPECT_EQ(svc.queries("/api/catalog/search"), (std::vector<std::string>{"q=%D0%BC%D0%B0%D1%82%D1%80%D0%B8%D1%86%D0%B0"}));
    // Kept so that its address can be compared later; it is not dereferenced once the new results
    // have taken its place.
    QWidget* results = ui.pages().back();
    EXPECT_EQ(ui.pages().size(), 1u) << "the section's stack gave way to the results";
    EXPECT_TRUE(nemra::test::labelTexts(results).contains("«матрица»: найдено 1"));
    for (int i = 0; i < nemra::desktop::Ui::kSections; ++i)
        EXPECT_EQ(ui.tab(i)->property("importance").toString(), "low");

    // A new query while the results are on top takes their place.
    ui.query()->setText("  пусто ");
    // Return starts the search, and the blanks around the word are dropped: the message below
    // quotes it without them.
    QTest::keyClick(ui.query(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.pages().back() != results; }, 3000));
    EXPECT_EQ(ui.pages().size(), 1u);
    QWidget* empty = ui.pages().back();
    EXPECT_TRUE(nemra::test::labelTexts(empty).contains("По запросу «пусто» ничего не нашлось"));
    bool everywhere = false;
    for (auto* b : empty->findChildren<QPushButton*>())
        everywhere |= b->text() == "Не нашли? Поискать везде";
    EXPECT_TRUE(everywhere);

    // A slow answer to an older query is dropped once a newer search has started.
    svc.searchDelayMs = 500;
    ui.query()->setText("медленно");
    QTest::keyClick(ui.query(), Qt::Key_Return);
    // Gives the first search time to reach the server and pick up its 500 ms delay before the
    // delay is set back to 0.
    QTest::qWait(100);
    svc.searchDelayMs = 0;
    ui.query()->setText("пусто");
    QTest::keyClick(ui.query(), Qt::Key_Return);
    // Longer than the 500 ms delay, so the older answer has had time to arrive and could have
    // replaced the newer page.
    QTest::qWait(900);
    EXPECT_TRUE(nemra::test::labelTexts(ui.pages().back()).contains("По запросу «пусто» ничего не нашлось"));
    EXPECT_EQ(openDialog(ui), nullptr);

    // Above another page the results are pushed, not put in its place.
    ui.push(new QWidget);
    ui.query()->setText("матрица");
    QTest::keyClick(ui.query(), Qt::Key_Return);
    // The earlier results, the plain widget and the new results make three.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.pages().size() == 3; }, 3000));
}

TEST_F(CatalogPages, TrackerSearchFromTheResultsShowsTheReleaseList)
{
    std::atomic<int> searches{0};
    svc.site.route("GET", "/api/search",
                   [&](const HttpRequest&)
                   {
                       ++searches;
                       HttpResponse r = HttpResponse::text(200, R"({"releases":[],"failed":["RuTor"]})", "application/json");
                       // Keeps the answer back long enough for the busy notice to be seen by the
                       // checks after the click.
                       r.delay = 200ms;
                       return r;
                   });
    ui.query()->setText("пусто");
    QTest::keyClick(ui.query(), Qt::Key_Return);
    QPushButton* everywhere = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            // Looked up afresh on each poll, because the page with this button does not exist
            // until the catalog search has been answered.
            for (auto* b : ui.body()->currentWidget()->findChildren<QPushButton*>())
                if (b->text() == "Не нашли? Поискать везде")
                    everywhere = b;
            return everywhere != nullptr;
        },
        3000));
    QTest::mouseClick(everywhere, Qt::LeftButton);
    EXPECT_TRUE(ui.busy()->isVisible());
    EXPECT_EQ(ui.busyText()->text(), "Ищем «пусто»…");
    nemra::desktop::ReleaseList* list = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            // Stays null until the page with the list becomes the current one.
            list = ui.body()->currentWidget()->findChild<nemra::desktop::ReleaseList*>();
            return list != nullptr;
        },
        3000));
    EXPECT_FALSE(ui.busy()->isVisible());
    EXPECT_EQ(ui.pages().size(), 2u);
    QStringList texts = nemra::test::labelTexts(ui.body()->currentWidget());
    EXPECT_TRUE(texts.contains("Раздачи на трекерах: «пусто»"));
    // An empty list with a failed tracker is reported as trackers being unavailable, not as
    // nothing found.
    EXPECT_TRUE(texts.contains("Трекеры сейчас недоступны (не ответили: RuTor). Попробуйте позже."));
    EXPECT_EQ(searches.load(), 1);
}

TEST(ContinueCards, SecondLineAndProgressStrip)
{
    using nemra::state::ContinueItem;
    nemra::catalog::Title t{.id = "t1", .kind = "tv", .title = "Сериал", .year = 2015};
    struct Case
    {
        nemra::state::Progress progress;
        QString meta;
        float frac; // below 0: no strip
    };
    // Season and episode come before the time left, even when a duration is known. Otherwise the
    // time left is in whole minutes: (5400 - 600) / 60 = 80, and the last 10 seconds give 0. With
    // no duration there is nothing to subtract from, so the line falls back to year and kind, and
    // there is no strip.
    const Case cases[] = {
        {{.season = 2, .episode = 3, .position = 100, .duration = 400}, "Сезон 2 · серия 3", 0.25F},
        {{.episode = 3}, "Серия 3", -1},
        {{.position = 600, .duration = 5400}, "осталось 80 мин", 600.0F / 5400.0F},
        {{.position = 5390, .duration = 5400}, "осталось 0 мин", 5390.0F / 5400.0F},
        {{.position = 600}, "2015 · сериал", -1},
    };
    Ui ui("http://127.0.0.1:9");
    for (const auto& c : cases)
    {
        ContinueItem item{t, c.progress};
        EXPECT_EQ(nemra::desktop::continueMeta(item), c.meta);
        // The card is owned by the test here, not by a parent widget.
        std::unique_ptr<QWidget> card(nemra::desktop::continueCard(ui.pictures(), item, {}));
        EXPECT_TRUE(nemra::test::labelTexts(card.get()).contains(c.meta));
        auto* strip = card->findChild<nemra::desktop::ProgressStrip*>();
        if (c.frac < 0)
        {
            EXPECT_EQ(strip, nullptr) << c.meta;
            continue;
        }
        ASSERT_NE(strip, nullptr) << c.meta;
        EXPECT_FLOAT_EQ(strip->frac(), c.frac);
        // Runs along the bottom of the picture area: the top at 221 and a height of 4 end it at
        // 225, across the full 150 pixels.
        EXPECT_EQ(strip->geometry(), QRect(0, 221, 150, 4));
        // The fraction of a pixel is cut off: 0.25 of 150 is 37.5 and gives 37, and 600 / 5400 of
        // 150 gives 16.
        EXPECT_EQ(strip->barWidth(), static_cast<int>(c.frac * 150));
    }
    // A year of 0 means unknown and is left out, and so is a kind that has no word of its own.
    EXPECT_EQ(nemra::desktop::cardMeta({.kind = "movie", .year = 0}), "фильм");
    EXPECT_EQ(nemra::desktop::cardMeta({.kind = "other", .year = 1999}), "1999");
}
