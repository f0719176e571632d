// Screenshots of the catalog, title and release pages on a virtual display, against the real
// service with the catalog built in, posters from a local image site, and releases from the
// saved tracker pages pointed at a local swarm.
#include <filesystem>

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include "desktop/browse_page.h"
#include "desktop/cards.h"
#include "desktop/client.h"
#include "desktop/image_view.h"
#include "desktop/release_list.h"
#include "desktop/section_pages.h"
#include "desktop/tappable.h"
#include "desktop/title_page.h"
#include "desktop/ui.h"
#include "live_service.h"
#include "page_helpers.h"
#include "qt_print.h"
#include "stream/release_sites.h"
#include "support/sandbox.h"
#include "support/saved_sites.h"
#include "support/test_http_server.h"
#include "support/test_tls_front.h"

using namespace std::chrono_literals;
using nemra::desktop::Ui;
using nemra::test::HttpRequest;
using nemra::test::HttpResponse;
using nemra::test::rectIn;

namespace
{

// Creates the folder on each call, so a picture can be saved without any setup; a folder that
// already exists is no error.
std::filesystem::path shotPath(const char* name)
{
    std::filesystem::path dir = NEMRA_SCREENSHOT_DIR;
    std::filesystem::create_directories(dir);
    return dir / name;
}

// Draws a picture coloured by a hash of its path and writes the path on it, so a screenshot shows
// which address an image was loaded from. A path containing w1280 gives the wide 1280 by 720 size,
// any other the 185 by 278 of a poster.
std::string posterJpeg(const std::string& path)
{
    QImage img(path.find("w1280") != std::string::npos ? 1280 : 185, path.find("w1280") != std::string::npos ? 720 : 278,
               QImage::Format_RGB32);
    auto h = std::hash<std::string>{}(path);
    // The remainder is taken before the cast, so the hue lies between 0 and 359, the range fromHsv
    // accepts, however large the hash is.
    img.fill(QColor::fromHsv(static_cast<int>(h % 360), 120, 150));
    QPainter p(&img);
    p.setPen(Qt::white);
    p.drawText(img.rect().adjusted(8, 8, -8, -8), Qt::AlignBottom | Qt::TextWordWrap, QString::fromStdString(path));
    // Painting has to end before the image is encoded, as the painter would otherwise stay active
    // on it until the function returns.
    p.end();
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPEG", 85);
    return bytes.toStdString();
}

// Posters in sight that have their picture.
int shownPictures(QWidget* page)
{
    int shown = 0;
    // Each view adds 0 or 1. isVisible stays true for a poster scrolled out of its area, so the
    // visible region is checked as well.
    for (auto* v : page->findChildren<nemra::desktop::ImageView*>())
        shown += v->isVisible() && !v->blank() && !v->visibleRegion().isEmpty();
    return shown;
}

// Waits 300 ms with the event loop running, so that pending layout and painting are done, then
// grabs the window. Widgets may be deleted during that wait, so pointers found before the call
// need care.
void save(Ui& ui, const char* name)
{
    QTest::qWait(300);
    ASSERT_TRUE(ui.window()->grab().toImage().save(QString::fromStdString(shotPath(name).string())));
}

// Every visible label under page shows its whole text: no word-wrapped or elided label is
// narrower than one of its words, no plain label narrower than its text.
void expectTextsFit(QWidget* page)
{
    for (auto* l : page->findChildren<QLabel*>())
    {
        // A label scrolled out of sight has an empty visible region and is skipped, so the check
        // covers the page at its present scroll position.
        if (!l->isVisible() || l->text().isEmpty() || l->visibleRegion().isEmpty())
            continue;
        if (l->wordWrap())
        {
            // A wrapped label may break between words, so its text may be longer than its width;
            // what has to fit is each word, measured in the label's own font.
            for (const QString& word : l->text().split(' ', Qt::SkipEmptyParts))
                EXPECT_LE(l->fontMetrics().horizontalAdvance(word), l->width()) << l->text();
            continue;
        }
        // An elided label shows what fits of its text, and only that.
        EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->width() + 1) << l->text();
    }
}

// Siblings of one kind under page do not overlap.
template <class W>
void expectNoOverlap(QWidget* top, const QList<W*>& items)
{
    // Compares each pair once: three items give 0-1, 0-2 and 1-2. A list of one item or none
    // passes without a comparison, so callers check the size themselves where it matters.
    for (qsizetype i = 0; i < items.size(); ++i)
    {
        for (qsizetype j = i + 1; j < items.size(); ++j)
        {
            if (!items[i]->isVisible() || !items[j]->isVisible())
                continue;
            // Both rectangles are taken relative to top, so items with different parents can be
            // compared. Items that merely touch pass: one covering columns 0 to 9 and one starting
            // at 10 share no pixel.
            EXPECT_FALSE(rectIn(top, items[i]).intersects(rectIn(top, items[j]))) << i << " and " << j << " overlap";
        }
    }
}

class XvfbPages : public nemra::test::SeededReleases
{
protected:
    // The local sites are set up before the service, because its options are filled from their
    // addresses. A failed assertion here makes gtest skip the test body.
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through on_virtual_display.sh";
        NEMRA_REQUIRE_FIXTURE(nemra::test::SavedSites::available(), nemra::test::SavedSites::dir());
        serveReleases(rutor_);
        // A free-text search asks RuTor's all-categories section: it finds the film's releases.
        const std::string films = nemra::test::withMagnets(nemra::test::SavedSites::rutorPage(), seeder_->magnet(**film_));
        // The wildcard answers whatever text is searched for with the same page. The page is
        // captured by value because films is a local and requests arrive after SetUp has returned.
        rutor_.route("GET", "/search/0/0/*",
                     [films](const HttpRequest&) { return HttpResponse::text(200, films, "text/html; charset=utf-8"); });
        cdn_.route("GET", "/t/p/*",
                   [](const HttpRequest& r) { return HttpResponse::text(200, posterJpeg(r.path()), "image/jpeg"); });
        // The service fetches pictures over HTTPS, so a TLS front is placed before the plain
        // picture server and needs its port first.
        tls_ = std::make_unique<nemra::test::TestTlsFront>(cdn_.port());
        service_ = std::make_unique<nemra::test::LiveService>(
            0,
            [&](nemra::server::ServerOptions& o)
            {
                // Three settings are copied from the swarm's options instead of replacing o as a
                // whole, so what o already holds stays in force.
                auto swarm = nemra::test::swarmServerOptions(data_.path(), rutor_.url(), 1000ms);
                o.statePath = data_ / "state.db";
                o.tuneEngine = swarm.tuneEngine;
                o.trackers = swarm.trackers;
                o.openStagger = swarm.openStagger;
                o.images.dir = data_ / "img";
                o.images.caFile = tls_->caFile().string();
                // The tmdb address ends in /t/p/, the prefix that cdn_ has a route for.
                o.imageHosts = {.tmdb = tls_->url("/t/p/"), .shikimori = tls_->url()};
            });
    }

    // Declared first and so destroyed last of these members, after the service that keeps its
    // database and pictures in it.
    nemra::test::Sandbox data_;
    nemra::test::TestHttpServer rutor_;
    nemra::test::TestHttpServer cdn_;
    std::unique_ptr<nemra::test::TestTlsFront> tls_;
    std::unique_ptr<nemra::test::LiveService> service_;
};

} // namespace

// One window is led through all the pages, so the order of the steps matters: later checks compare
// with the browse and film pages and reuse the rectangle of the page area.
TEST_F(XvfbPages, ScreenshotsOfBrowseSearchTitleAndReleasePages)
{
    // A film half watched: the home page opens with the row to continue.
    nemra::desktop::Client(service_->url())
        .setProgress({.titleId = "m603", .hash = std::string(40, 'a'), .file = 1, .position = 2700, .duration = 8160});
    // Created after the progress is stored, so the first load of the home page already finds it.
    Ui ui(service_->url());
    nemra::test::PlayRecorder play;
    play.install(ui);
    nemra::desktop::installSections(ui);
    ui.window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ui.window()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.cachedSection(0) != nullptr; }, 15000));
    QWidget* w = ui.window();
    QWidget* home = ui.cachedSection(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownPictures(home) >= 6; }, 20000));
    save(ui, "window-home-continue.png");
    auto* strip = home->findChild<nemra::desktop::ProgressStrip*>();
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(strip->isVisible());
    // 2700 / 8160 is about 0.331; times the 150 pixels of the strip that is 49.6, and the cast
    // cuts it to 49.
    EXPECT_EQ(strip->barWidth(), static_cast<int>(2700.0F / 8160.0F * 150));
    QStringList homeTexts = nemra::test::labelTexts(home);
    ASSERT_GE(homeTexts.size(), 3);
    EXPECT_EQ(homeTexts[0], "Продолжить просмотр");
    // 8160 - 2700 leaves 5460 seconds, which is 91 minutes.
    EXPECT_EQ(homeTexts[2], "осталось 91 мин");
    expectTextsFit(home);

    // Films: a page of cards under the header with its three selects.
    QTest::mouseClick(ui.tab(1), Qt::LeftButton);
    auto* browse = dynamic_cast<nemra::desktop::BrowsePage*>(ui.body()->currentWidget());
    ASSERT_NE(browse, nullptr);
    // The offset moves on by a page once the first batch of cards is in, so it tells when the grid
    // can be examined.
    ASSERT_TRUE(QTest::qWaitFor([&] { return browse->offset() == nemra::desktop::kBrowsePage; }, 15000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownPictures(browse) >= 10; }, 20000));
    // More than one entry means that the select has been filled beyond its first choice, so the
    // picture shows it complete.
    ASSERT_TRUE(QTest::qWaitFor([&] { return browse->genreSelect()->count() > 1; }, 5000));
    save(ui, "window-browse.png");
    QRect sort = rectIn(w, browse->sortSelect()), genre = rectIn(w, browse->genreSelect()),
          year = rectIn(w, browse->yearSelect()), grid = rectIn(w, browse->scroll());
    EXPECT_EQ(sort.width(), 210);
    EXPECT_EQ(genre.width(), 210);
    EXPECT_EQ(year.width(), 150);
    EXPECT_LT(sort.right(), genre.left());
    EXPECT_LT(genre.right(), year.left());
    EXPECT_LE(year.right(), w->width());
    EXPECT_LE(sort.bottom(), grid.top()) << "the header above the grid";
    auto cards = browse->findChildren<nemra::desktop::Tappable*>();
    ASSERT_EQ(cards.size(), nemra::desktop::kBrowsePage);
    expectNoOverlap(w, cards);
    // Measured from left edge to left edge, so any gap between the cards is part of the 170.
    EXPECT_EQ(rectIn(w, cards[1]).left() - rectIn(w, cards[0]).left(), 170) << "cells 170 wide";
    EXPECT_GE(rectIn(w, cards[0]).left(), grid.left());
    expectTextsFit(browse);

    // Search: the catalog's matches in a grid under the count.
    ui.query()->setFocus();
    nemra::test::typeText(ui.query(), "матрица");
    QWidget* results = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            // The browse page stays on top until the results arrive, so the last page counts only
            // once it is a different one.
            results = ui.pages().empty() ? nullptr : ui.pages().back();
            return results != nullptr && results != browse;
        },
        10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownPictures(results) >= 1; }, 20000));
    save(ui, "window-search.png");
    QLabel* count = results->findChild<QLabel*>();
    ASSERT_NE(count, nullptr);
    // Only the beginning is compared, so the number of matches may change with the catalog.
    EXPECT_TRUE(count->text().startsWith("«матрица»: найдено ")) << count->text();
    auto found = results->findChildren<nemra::desktop::Tappable*>();
    ASSERT_FALSE(found.empty());
    EXPECT_GT(rectIn(w, found[0]).top(), rectIn(w, count).bottom());
    expectNoOverlap(w, found);
    expectTextsFit(results);

    // A film's title page: name, facts, description and the play button over the backdrop.
    nemra::desktop::openTitle(ui, "m603");
    nemra::desktop::TitlePage* film = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            // The cast gives null while another kind of page is current. The button is waited for
            // too, since the checks below are for a film that is ready to play.
            film = dynamic_cast<nemra::desktop::TitlePage*>(ui.body()->currentWidget());
            return film != nullptr && film->watchButton()->isEnabled();
        },
        60000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shownPictures(film) >= 1; }, 20000));
    save(ui, "window-title-film.png");
    QRect watch = rectIn(w, film->watchButton()), body = rectIn(w, ui.body());
    // The limit is the middle of the page area plus 40 pixels: with the area at 200 and 1000 wide,
    // the button must end before 740.
    EXPECT_LT(watch.right(), body.left() + body.width() / 2 + 40) << "the information column is the left half";
    EXPECT_TRUE(film->status()->text().isEmpty());
    EXPECT_EQ(film->seasonSelect(), nullptr);
    EXPECT_LE(rectIn(w, film->choices()).right(), body.right());
    expectTextsFit(film);

    // A series' title page with its episodes, the fourth one watched to its end.
    const std::string packMagnet = seeder_->magnet(**pack_);
    // Skips the nine characters of urn:btih: and takes the 40 hexadecimal digits of the info hash.
    const std::string packHash = packMagnet.substr(packMagnet.find("urn:btih:") + 9, 40);
    const auto packFiles = nemra::test::seasonPack().files;
    int fourth = 0;
    // Progress is stored by file number, so the episode's index is looked up by name; the pack has
    // to hold this file for the loop to end.
    while (packFiles[fourth].path != "Mr.Robot.S01E04.720p.WEB-DL.mkv")
        ++fourth;
    // The finished flag marks the episode as watched although the position is just 10 seconds,
    // which is why the button below offers episode 5. It must be stored before the page is opened.
    ASSERT_TRUE(ui.client().setProgress(
        {.titleId = "t62560", .hash = packHash, .file = fourth, .season = 1, .episode = 4, .position = 10, .finished = true}));
    nemra::desktop::openTitle(ui, "t62560");
    nemra::desktop::TitlePage* series = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            // The film's page has the same type and is still current at first, so the pointer is
            // compared with it as well.
            series = dynamic_cast<nemra::desktop::TitlePage*>(ui.body()->currentWidget());
            return series != nullptr && series != film && series->files().has_value();
        },
        60000));
    EXPECT_EQ(series->watchButton()->text(), "Смотреть · серия 5");
    auto tiles = series->episodes()->findChildren<nemra::desktop::Tappable*>();
    ASSERT_EQ(tiles.size(), 13) << "twelve episodes and the trailer";
    // Down to the extras: the trailer's row whole in sight below the tiles.
    QTest::qWait(200);
    // The bar's maximum is right only after the tiles have been laid out, hence the wait before
    // it.
    series->verticalScrollBar()->setValue(series->verticalScrollBar()->maximum());
    save(ui, "window-title-series.png");
    // Read after scrolling, because positions in the window move with the page.
    QRect trailer = rectIn(w, tiles[12]);
    EXPECT_LE(trailer.bottom(), body.bottom());
    EXPECT_GT(trailer.top(), rectIn(w, tiles[11]).bottom());
    EXPECT_GT(trailer.width(), 600) << "the row takes the page's width";
    expectNoOverlap(w, tiles);
    expectTextsFit(series);

    // The tracker search from an empty catalog result, as a release list.
    ui.query()->setText("кьюбрикомания");
    QTest::keyClick(ui.query(), Qt::Key_Return);
    QPushButton* everywhere = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            // The current page is asked afresh at each poll, since the empty result replaces the
            // series page some time after Return is pressed.
            for (auto* b : ui.body()->currentWidget()->findChildren<QPushButton*>())
                if (b->text() == "Не нашли? Поискать везде")
                    everywhere = b;
            return everywhere != nullptr;
        },
        10000));
    save(ui, "window-search-empty.png");
    QTest::mouseClick(everywhere, Qt::LeftButton);
    nemra::desktop::ReleaseList* list = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            list = ui.body()->currentWidget()->findChild<nemra::desktop::ReleaseList*>();
            return list != nullptr;
        },
        30000));
    // save runs the event loop, and the list could be deleted meanwhile. The QPointer turns null
    // in that case, so the test stops before list is used again.
    QPointer<nemra::desktop::ReleaseList> alive(list);
    ASSERT_FALSE(list->shown().empty());
    save(ui, "window-releases.png");
    ASSERT_FALSE(alive.isNull());
    auto releaseCards = list->cards()->findChildren<nemra::desktop::Tappable*>();
    ASSERT_EQ(releaseCards.size(), static_cast<qsizetype>(list->shown().size()));
    expectNoOverlap(w, releaseCards);
    EXPECT_LE(rectIn(w, releaseCards[0]).right(), body.right());
    EXPECT_LT(rectIn(w, list->filters()).bottom(), rectIn(w, releaseCards[0]).top());
    expectTextsFit(list);
}
