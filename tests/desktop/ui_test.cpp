/*
 * Drives the desktop window with clicks and keys against a local HTTP service and checks its page
 * stack, its kept section pages, its handling of late answers and its exit question. The thread
 * through these tests is the generation counter of Ui: navigation raises it, and an answer loaded
 * under an older generation is not applied. FakeService supplies the home shelves, and its atomics
 * let a test delay or fail the next answer. Answers reach the window through the Qt event loop, so
 * the tests wait with qWaitFor or qWait before they look. In each test the service is declared
 * before the Ui that talks to it, so it outlives the window.
 */
#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "catalog/json.h"
#include "desktop/home_page.h"
#include "desktop/loader.h"
#include "desktop/section_pages.h"
#include "desktop/ui.h"
#include "live_service.h"
#include "support/test_http_server.h"

using namespace std::chrono_literals;
using nemra::desktop::Ui;
using nemra::test::HttpRequest;
using nemra::test::HttpResponse;
using nemra::test::TestHttpServer;

namespace
{

// A service with two small shelves whose answers can be held back.
class FakeService
{
public:
    // Both atomics stand above site, so they are destroyed after the server whose handler reads
    // them through this.
    std::atomic<int> homeDelayMs{0};
    std::atomic<int> homeStatus{200};

    FakeService()
    {
        // Status and delay are read anew for each request, so a test can change them between two
        // loads without setting up the route again.
        site.route("GET", "/api/home",
                   [this](const HttpRequest&)
                   {
                       HttpResponse r = HttpResponse::text(homeStatus.load(), homeBody(), "application/json");
                       // Any status but 200 also swaps the shelves for a plain error line, which
                       // the client gets as the body of the failure.
                       if (homeStatus.load() != 200)
                           r.body = "no peers answered with the file list in 90 s\n";
                       r.delay = std::chrono::milliseconds(homeDelayMs.load());
                       return r;
                   });
        site.route("GET", "/api/continue",
                   [](const HttpRequest&) { return HttpResponse::text(200, "[]", "application/json"); });
        // The browse sections find nothing.
        for (const char* path : {"/api/catalog/browse", "/api/catalog/genres"})
            site.route("GET", path, [](const HttpRequest&) { return HttpResponse::text(200, "[]", "application/json"); });
    }

    // Ids are s * 10 + i, which keeps them apart between the shelves: shelf 0 holds m0, m1 and m2,
    // shelf 1 holds m10, m11 and m12.
    static std::string homeBody()
    {
        auto arr = nlohmann::ordered_json::array();
        for (int s = 0; s < 2; ++s)
        {
            nemra::catalog::ShelfView v{"s" + std::to_string(s), "Полка " + std::to_string(s), {}};
            for (int i = 0; i < 3; ++i)
                v.titles.push_back({.id = "m" + std::to_string(s * 10 + i), .kind = "movie", .title = "Фильм", .year = 2001});
            arr.push_back(nemra::catalog::toJSON(v));
        }
        return arr.dump();
    }

    std::size_t homeRequests() const
    {
        std::size_t n = 0;
        for (const auto& r : site.requests())
            n += r.path() == "/api/home";
        return n;
    }

    TestHttpServer site;
};

// The widget has no parent. The Ui it is handed to takes it over and deletes it after it leaves
// the stack, so tests must not delete it or keep a plain pointer to it past that point.
QWidget* page(const char* name)
{
    auto* w = new QWidget;
    w->setObjectName(name);
    return w;
}

// Skips hidden dialogs, since a closed one may still be a child of the window. That makes nullptr
// mean that the viewer sees no dialog.
QDialog* openDialog(const Ui& ui)
{
    for (auto* d : ui.window()->findChildren<QDialog*>())
        if (d->isVisible())
            return d;
    return nullptr;
}

// Joins the labels in the order findChildren returns them, so a comparison with the full text also
// fixes the heading before the message.
QString dialogText(QDialog* d)
{
    QStringList texts;
    for (auto* l : d->findChildren<QLabel*>())
        texts << l->text();
    return texts.join("\n");
}

void closeDialogs(const Ui& ui)
{
    for (auto* d : ui.window()->findChildren<QDialog*>())
        d->reject();
}

// Sends the key to the window itself rather than to the widget that has the focus; a test about
// the search field has to address that field directly.
void key(Ui& ui, Qt::Key k)
{
    QTest::keyClick(ui.window(), k);
}

} // namespace

TEST(Shell, StartsOnTheHomePageOfTheRealService)
{
    Ui ui(nemra::test::sharedService().url());
    nemra::desktop::installSections(ui);
    ui.window()->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.cachedSection(0) != nullptr; }, 10000));
    EXPECT_EQ(ui.pages().size(), 1u);
    EXPECT_EQ(ui.body()->currentWidget(), ui.cachedSection(0));
    EXPECT_EQ(ui.section(), 0);
    EXPECT_EQ(ui.tab(0)->property("importance").toString(), "high");
    EXPECT_EQ(ui.tab(1)->property("importance").toString(), "low");
    EXPECT_FALSE(ui.back()->isEnabled());
    EXPECT_EQ(ui.window()->windowTitle(), "nemra");
    EXPECT_EQ(ui.window()->size(), QSize(1200, 800));
    EXPECT_EQ(ui.query()->placeholderText(), "Найти фильм, сериал, аниме…   Ctrl+F");

    // With a single page there is nothing to go back to, so Escape and Backspace must leave the
    // stack and the generation alone and open no dialog.
    auto gen = ui.gen();
    ui.window()->setFocus();
    key(ui, Qt::Key_Escape);
    key(ui, Qt::Key_Backspace);
    EXPECT_EQ(ui.pages().size(), 1u);
    EXPECT_EQ(ui.gen(), gen);
    EXPECT_EQ(openDialog(ui), nullptr);
}

TEST(Shell, StackAndBackNavigation)
{
    FakeService svc;
    Ui ui(svc.site.url());
    ui.window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ui.window()));
    ui.showOnly(page("root"));
    // The checks count from this value, not from zero. Two pushes give gen + 2, the two steps back
    // gen + 3 and gen + 4, and Backspace on the last page adds nothing.
    auto gen = ui.gen();
    ui.push(page("one"));
    ui.push(page("two"));
    EXPECT_EQ(ui.gen(), gen + 2);
    EXPECT_TRUE(ui.back()->isEnabled());
    EXPECT_EQ(ui.body()->currentWidget()->objectName(), "two");
    EXPECT_EQ(ui.body()->count(), 1) << "the page area holds the top page only";

    // Escape in the search field stays there.
    ui.query()->setFocus();
    // A widget gets the keyboard focus only inside the active window, so the window is activated
    // before the key is sent.
    QApplication::setActiveWindow(ui.window());
    QTest::keyClick(ui.query(), Qt::Key_Escape);
    EXPECT_EQ(ui.pages().size(), 3u);

    ui.window()->setFocus();
    // Takes the focus out of the search field, where Escape would not go back.
    ui.back()->setFocus();
    key(ui, Qt::Key_Escape);
    EXPECT_EQ(ui.body()->currentWidget()->objectName(), "one");
    EXPECT_EQ(ui.gen(), gen + 3);
    QTest::mouseClick(ui.back(), Qt::LeftButton);
    EXPECT_EQ(ui.body()->currentWidget()->objectName(), "root");
    EXPECT_FALSE(ui.back()->isEnabled());
    key(ui, Qt::Key_Backspace);
    EXPECT_EQ(ui.pages().size(), 1u);
    EXPECT_EQ(ui.gen(), gen + 4) << "nothing to go back to";

    // replace keeps the generation on a non-empty stack and starts a new one on an empty one.
    ui.replace(page("swapped"));
    EXPECT_EQ(ui.gen(), gen + 4);
    EXPECT_EQ(ui.body()->currentWidget()->objectName(), "swapped");
    // -1 names no section: it empties the stack and leaves all tabs low, while the old widget
    // stays visible. The replace that follows therefore meets an empty stack and raises the
    // generation to gen + 6.
    ui.selectSection(-1);
    EXPECT_EQ(ui.body()->currentWidget()->objectName(), "swapped") << "shown until the next page comes";
    EXPECT_EQ(ui.gen(), gen + 5);
    ui.replace(page("fresh"));
    EXPECT_EQ(ui.gen(), gen + 6);
    EXPECT_EQ(ui.pages().size(), 1u);
    for (int i = 0; i < Ui::kSections; ++i)
        EXPECT_EQ(ui.tab(i)->property("importance").toString(), "low");

    // Pages that left the stack are deleted.
    QPointer<QWidget> left = ui.pages().front();
    ui.showOnly(page("next"));
    // An object given to deleteLater goes away only when its DeferredDelete event is delivered.
    // Sending those events here, for all receivers, spares the test a wait for the event loop.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(left.isNull());

    // Ctrl+F moves the focus to the search field.
    ui.back()->setFocus();
    QTest::keyClick(ui.window(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui.query()->hasFocus(); }, 1000));
}

TEST(Shell, SectionPagesAreKeptBetweenVisits)
{
    FakeService svc;
    Ui ui(svc.site.url());
    nemra::desktop::installSections(ui);
    ui.window()->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.cachedSection(0) != nullptr; }, 5000));
    QWidget* home = ui.cachedSection(0);
    EXPECT_EQ(svc.homeRequests(), 1u);

    QTest::mouseClick(ui.tab(1), Qt::LeftButton);
    // Read right after the click with no wait: the section's page is shown at once, whether or not
    // its own data has come.
    QWidget* films = ui.body()->currentWidget();
    EXPECT_NE(films, home);
    EXPECT_EQ(ui.cachedSection(1), films);
    EXPECT_EQ(ui.tab(1)->property("importance").toString(), "high");
    EXPECT_EQ(ui.tab(0)->property("importance").toString(), "low");
    // Lies on top of the films page when the viewer leaves. The later visit to tab 1 must show
    // films itself again, so pages above a section are not kept with it.
    ui.push(page("above"));

    QTest::mouseClick(ui.tab(0), Qt::LeftButton);
    EXPECT_EQ(ui.body()->currentWidget(), home);
    // Gives a wrongly sent request time to reach the server before the count is checked.
    QTest::qWait(100);
    EXPECT_EQ(svc.homeRequests(), 1u) << "the cached page is shown again, not loaded";

    // The selected section tapped again: nothing rebuilt, the stack back to its one page.
    ui.push(page("title"));
    auto gen = ui.gen();
    QTest::mouseClick(ui.tab(0), Qt::LeftButton);
    EXPECT_EQ(ui.pages(), std::vector<QWidget*>{home});
    // The page is the same object, yet the generation moves on, so an answer still under way for
    // the title page would be dropped.
    EXPECT_EQ(ui.gen(), gen + 1);

    QTest::mouseClick(ui.tab(1), Qt::LeftButton);
    EXPECT_EQ(ui.body()->currentWidget(), films);

    // The TV page is made afresh on every visit.
    QTest::mouseClick(ui.tab(4), Qt::LeftButton);
    QPointer<QWidget> tv = ui.body()->currentWidget();
    QTest::mouseClick(ui.tab(0), Qt::LeftButton);
    QTest::mouseClick(ui.tab(4), Qt::LeftButton);
    EXPECT_NE(ui.body()->currentWidget(), tv.data());

    // Dropping the home entry makes the next visit load it again.
    ui.dropSection(0);
    QTest::mouseClick(ui.tab(0), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.cachedSection(0) != nullptr; }, 5000));
    EXPECT_EQ(svc.homeRequests(), 2u);
}

TEST(Shell, LateAnswersForPagesLeftAreDropped)
{
    FakeService svc;
    // Set before the Ui exists, so that the very first home request is already held back.
    svc.homeDelayMs = 400;
    Ui ui(svc.site.url());
    nemra::desktop::installSections(ui);
    ui.window()->show();
    // The viewer moves on before the home page has come.
    QTest::mouseClick(ui.tab(2), Qt::LeftButton);
    QWidget* series = ui.body()->currentWidget();
    // Makes sure the request is really under way. The 800 ms that follow are twice the delay, so
    // its answer has arrived by the time of the checks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return svc.homeRequests() == 1; }, 5000));
    QTest::qWait(800);
    // A late answer is not put into the cache either, so home stays unloaded until it is visited
    // again.
    EXPECT_EQ(ui.cachedSection(0), nullptr);
    EXPECT_EQ(ui.body()->currentWidget(), series);

    // An error for a page left is dropped too, but a load with a busy text still stops the strip.
    svc.homeStatus = 502;
    // The 400 ms delay still applies, which leaves time to see the busy strip and push another
    // page before the 502 comes back.
    nemra::desktop::load<int>(
        ui, "Ищем «x»…",
        [](nemra::desktop::Client& c) -> nemra::Result<int>
        {
            auto h = c.home();
            if (!h)
                return nemra::fail(h.error());
            return 1;
        },
        [](int) { ADD_FAILURE() << "applied to a page the viewer left"; });
    EXPECT_TRUE(ui.busy()->isVisible());
    EXPECT_EQ(ui.busyText()->text(), "Ищем «x»…");
    // The push raises the generation, so the failure now belongs to a page the viewer has left: no
    // dialog, but the strip must still stop.
    ui.push(page("elsewhere"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui.busy()->isVisible(); }, 5000));
    EXPECT_TRUE(ui.busyText()->text().isEmpty());
    QTest::qWait(50);
    EXPECT_EQ(openDialog(ui), nullptr);

    // Still on the page: the error dialog with the viewer's message.
    nemra::desktop::load<int>(
        ui, "",
        [](nemra::desktop::Client& c) -> nemra::Result<int>
        {
            auto h = c.home();
            if (!h)
                return nemra::fail(h.error());
            return 1;
        },
        [](int) {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return openDialog(ui) != nullptr; }, 5000));
    QDialog* d = openDialog(ui);
    EXPECT_EQ(d->windowTitle(), "Не получилось");
    EXPECT_EQ(d->width(), 460);
    // The service's own line about peers must not reach the viewer; the dialog shows a heading and
    // a message in the viewer's language instead.
    EXPECT_EQ(dialogText(d),
              "Не получилось\nЭто видео сейчас не загружается. Попробуйте другую озвучку или качество — или загляните позже.");
    auto buttons = d->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), "Понятно");
    closeDialogs(ui);

    // A replaced page keeps the generation: its load still lands.
    int applied = 0;
    nemra::desktop::load<int>(
        ui, "", [](nemra::desktop::Client&) -> nemra::Result<int> { return 7; }, [&](int v) { applied = v; });
    // Called before the event loop has run again, so the swap happens before the result 7 is
    // applied, and that result must still count.
    ui.replace(page("replaced"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return applied == 7; }, 5000));
}

TEST(Shell, ExitAsksFirst)
{
    FakeService svc;
    std::atomic<int> quits{0};
    // The route is there only to count: a request sent without the viewer's consent would show up
    // in quits.
    svc.site.route("POST", "/api/quit",
                   [&](const HttpRequest&)
                   {
                       ++quits;
                       return HttpResponse::text(204, "");
                   });
    Ui ui(svc.site.url());
    ui.window()->show();
    QTest::mouseClick(ui.exitButton(), Qt::LeftButton);
    // Found straight after the click, so the box must not run a blocking loop of its own;
    // otherwise mouseClick would not return until it was closed.
    QDialog* box = openDialog(ui);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Выйти из nemra?");
    EXPECT_TRUE(dialogText(box).contains("На телевизоре nemra тоже перестанет работать."));
    box->reject();
    // Leaves time for a request sent by mistake after the refusal to arrive.
    QTest::qWait(100);
    EXPECT_EQ(quits.load(), 0);
    EXPECT_TRUE(ui.window()->isVisible());
}
