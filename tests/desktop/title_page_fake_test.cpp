/*
 * Runs the title page against a small HTTP server whose title, options and file list the test
 * sets, which makes failures, delays and odd answers easy to stage. A test fills the site's fields
 * under its mutex, opens the title through the real client code and waits for the page to react.
 * Playing ends in a recorder that keeps the dialogs and the prepared targets instead of starting a
 * player. The order matters: the answers must be in place before the page is opened, and the lock
 * must be released by then.
 */
#include <atomic>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "catalog/json.h"
#include "desktop/tappable.h"
#include "desktop/title_page.h"
#include "desktop/ui.h"
#include "page_helpers.h"
#include "qt_print.h"
#include "release/files.h"
#include "release/options.h"
#include "support/test_http_server.h"

using namespace std::chrono_literals;
using nemra::desktop::TitlePage;
using nemra::desktop::Ui;
using nemra::test::HttpRequest;
using nemra::test::HttpResponse;

namespace
{

// One title whose options and files are what the test sets, answered as the service writes them.
class TitleSite
{
public:
    // A single GET route answers for the title, its options and its files, told apart by the end
    // of the path. The handler holds the mutex while it builds an answer, so a change made under
    // the same lock is never seen half done.
    TitleSite()
    {
        site.route("GET", "/api/title/*",
                   [this](const HttpRequest& r)
                   {
                       std::lock_guard lock(mu);
                       const std::string path = r.path();
                       if (path.ends_with("/options"))
                       {
                           if (optionsStatus != 200)
                               return HttpResponse::text(optionsStatus, "no release fits");
                           nlohmann::ordered_json j = options;
                           return HttpResponse::text(200, j.dump(), "application/json");
                       }
                       if (path.ends_with("/files"))
                       {
                           HttpResponse out = HttpResponse::text(200, nlohmann::ordered_json(files).dump(), "application/json");
                           // Counts down, so with a value of 1 the first request fails and the
                           // retry gets the real list.
                           if (filesFailures > 0)
                           {
                               --filesFailures;
                               out = HttpResponse::text(502, "no peers answered with the file list in 90 s");
                           }
                           // Set after the possible swap for the 502, so a failed answer is
                           // delayed as well.
                           out.delay = filesDelay;
                           return out;
                       }
                       return HttpResponse::text(200, nemra::catalog::toJSON(title).dump(), "application/json");
                   });
        // Writes are accepted and dropped; nothing posted changes a later answer.
        site.route("POST", "/api/title/*", [](const HttpRequest&) { return HttpResponse::text(204, ""); });
    }

    std::mutex mu;
    nemra::catalog::Title title{.id = "t7", .kind = "tv", .title = "Сериал", .year = 2020};
    nemra::release::Options options;
    int optionsStatus = 200;
    nemra::release::Files files;
    int filesFailures = 0;
    std::chrono::milliseconds filesDelay{0};
    // Declared last, so the server is destroyed before the fields its handler reads.
    nemra::test::TestHttpServer site;
};

// File ids start at 11 for episode 1, so a test can tell a file id from an episode number.
nemra::release::Files episodes(const std::string& hash, int count, int season)
{
    nemra::release::Files f;
    f.hash = hash;
    f.choice = {"Дубляж", "1080p", season};
    for (int e = 1; e <= count; ++e)
        f.episodes.push_back(
            {.id = 10 + e, .season = season, .episode = e, .label = "Серия " + std::to_string(e), .size = 1000});
    return f;
}

// Needs at least one voice, because the first becomes the picked one. The selected voice and
// quality stay empty, meaning the viewer chose nothing, while picked holds what is offered
// instead. Season 0 stands for no seasons.
nemra::release::Options found(std::vector<std::string> voices, std::vector<int> seasons)
{
    nemra::release::Options o;
    o.kind = "tv";
    o.voices = std::move(voices);
    o.qualities = {"1080p", "720p"};
    o.seasons = std::move(seasons);
    o.selected = {"", "", o.seasons.empty() ? 0 : o.seasons.front()};
    o.picked = {o.voices.front(), "1080p", o.selected.season};
    o.found = true;
    return o;
}

class TitlePageFake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        play.install(ui);
        ui.window()->show();
    }

    // Returns as soon as a title page is on top, which can be before its options have come, so
    // tests wait for those separately. Gives null after five seconds without a page.
    TitlePage* open()
    {
        nemra::desktop::openTitle(ui, "t7");
        TitlePage* page = nullptr;
        bool pushed = QTest::qWaitFor(
            [&]
            {
                page = dynamic_cast<TitlePage*>(ui.body()->currentWidget());
                return page != nullptr;
            },
            5000);
        return pushed ? page : nullptr;
    }

    // New tiles become visible only when the event loop has run, hence the short wait before
    // reading.
    QStringList episodeTexts(TitlePage* page)
    {
        QTest::qWait(30);
        return nemra::test::labelTexts(page->episodes());
    }

    // The order counts: the window takes the server's address when it is built and is destroyed
    // before the server.
    TitleSite svc;
    Ui ui{svc.site.url()};
    nemra::test::PlayRecorder play;
};

} // namespace

TEST_F(TitlePageFake, StatusTellsWhyThereIsNothingToPlay)
{
    struct Case
    {
        int status;
        bool found;
        std::vector<std::string> failed;
        QString want;
    };
    // A 404 means that no release fits. With an answer of 200 and nothing found, the list of
    // failed trackers decides between unreachable sources and a title not out yet.
    const Case cases[] = {
        {404, false, {}, "Это видео сейчас не загружается. Попробуйте другую озвучку или качество — или загляните позже."},
        {200, false, {"RuTor"}, "Источники сейчас недоступны — попробуйте позже"},
        {200, false, {}, "Этого пока нет в хорошем качестве. Загляните позже."},
    };
    for (const auto& c : cases)
    {
        {
            // The inner block releases the lock before open(); otherwise the handler would wait
            // for it and the page would never come.
            std::lock_guard lock(svc.mu);
            svc.optionsStatus = c.status;
            svc.options = {};
            svc.options.found = c.found;
            svc.options.failed = c.failed;
        }
        TitlePage* page = open();
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->status()->text() == c.want; }, 5000)) << page->status()->text();
        EXPECT_FALSE(page->watchButton()->isEnabled());
        EXPECT_TRUE(page->choices()->findChildren<QComboBox*>().isEmpty());
        // Takes the page away, since open() accepts whatever title page is on top and would return
        // this old one in the next case.
        ui.showOnly(new QWidget);
    }
}

TEST_F(TitlePageFake, FailedEpisodesOfferARetry)
{
    {
        std::lock_guard lock(svc.mu);
        svc.options = found({"Дубляж"}, {1, 2});
        svc.files = episodes("aa", 3, 1);
        svc.filesFailures = 1;
    }
    TitlePage* page = open();
    ASSERT_NE(page, nullptr);
    QPushButton* retry = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            // The button must also be visible within the page, so a hidden one is not taken for
            // the offer.
            for (auto* b : page->episodes()->findChildren<QPushButton*>())
                if (b->text() == "Повторить" && b->isVisibleTo(page))
                    retry = b;
            return retry != nullptr;
        },
        5000));
    EXPECT_TRUE(episodeTexts(page).contains("Серии не загрузились. Попробуйте другую озвучку или качество."));
    // Two seasons and one voice: a season select, no voice select.
    ASSERT_NE(page->seasonSelect(), nullptr);
    EXPECT_EQ(page->seasonSelect()->itemText(1), "Сезон 2");
    EXPECT_EQ(page->seasonSelect()->currentText(), "Сезон 1");
    EXPECT_EQ(page->voiceSelect(), nullptr);
    ASSERT_NE(page->qualitySelect(), nullptr);
    EXPECT_EQ(page->qualitySelect()->currentText(), "1080p") << "the picked quality when none is chosen";
    EXPECT_GE(page->qualitySelect()->width(), 150);

    QTest::mouseClick(retry, Qt::LeftButton);
    // files() gets a value only from a successful answer, which makes it the sign that the retry
    // worked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->files().has_value(); }, 5000));
    QStringList texts = episodeTexts(page);
    EXPECT_EQ(texts.front(), "Сезон 1");
    EXPECT_EQ(texts.count("серия"), 3);
}

// Pressing play while the file list is on its way opens a dialog at once, though it isn't known
// yet what will play. When the answer holds episodes, that dialog closes and a second one opens
// for the episode.
TEST_F(TitlePageFake, PlayBeforeTheEpisodesCameTakesTheDialogPathThenTheEpisode)
{
    {
        std::lock_guard lock(svc.mu);
        svc.options = found({"Дубляж", "LostFilm"}, {});
        // Progress on another release: no tile marked, playing starts from the first episode.
        svc.options.resume = nemra::state::Progress{.titleId = "t7", .hash = "bb", .file = 12, .episode = 2, .position = 300};
        svc.files = episodes("aa", 3, 0);
        // Long enough for the options to arrive and the button to be pressed while the files are
        // still missing.
        svc.filesDelay = 800ms;
    }
    TitlePage* page = open();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->watchButton()->isEnabled(); }, 5000));
    // The button follows the stored progress, 300 seconds being 5:00, before the page knows which
    // release it will get.
    EXPECT_EQ(page->watchButton()->text(), "Продолжить · серия 2 · 5:00");
    EXPECT_FALSE(page->files().has_value());
    QTest::mouseClick(page->watchButton(), Qt::LeftButton);
    ASSERT_GE(play.dialogs.size(), 1u);
    EXPECT_EQ(play.dialogs[0]->status, "Подключаемся…");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !play.prepared.empty(); }, 5000));
    EXPECT_TRUE(play.dialogs[0]->hidden) << "no film in the answer: its dialog closes";
    ASSERT_EQ(play.dialogs.size(), 2u);
    EXPECT_EQ(play.dialogs[1]->subtitle, "Серия 1");
    // File 11 is episode 1 of release aa. The stored file 12 belongs to release bb and is not
    // used.
    EXPECT_EQ(play.prepared[0].file, 11);
    EXPECT_EQ(play.prepared[0].episode, 1);
    EXPECT_EQ(play.prepared.size(), 1u);
    QStringList texts = episodeTexts(page);
    EXPECT_EQ(texts.front(), "Серии") << "no season";
    EXPECT_FALSE(texts.contains("продолжить"));
}

TEST_F(TitlePageFake, ACancelledDialogPlaysNothing)
{
    {
        std::lock_guard lock(svc.mu);
        svc.title = {.id = "t7", .kind = "movie", .title = "Фильм", .year = 2020};
        svc.options = found({"Дубляж"}, {});
        svc.options.kind = "movie";
        svc.files.hash = "aa";
        svc.files.movie = nemra::release::File{.id = 3, .label = "Фильм", .size = 5};
        svc.filesDelay = 500ms;
    }
    TitlePage* page = open();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->watchButton()->isEnabled(); }, 5000));
    QTest::mouseClick(page->watchButton(), Qt::LeftButton);
    ASSERT_EQ(play.dialogs.size(), 1u);
    // The flag is set while the files are still 500 ms away; the wait of a second then runs past
    // their arrival, so an ignored cancel would show up as a prepared target.
    play.dialogs[0]->cancel = true;
    QTest::qWait(1000);
    EXPECT_TRUE(play.prepared.empty());

    // Not cancelled: the film's file.
    QTest::mouseClick(page->watchButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !play.prepared.empty(); }, 5000));
    EXPECT_EQ(play.prepared[0].file, 3);
    EXPECT_EQ(play.prepared[0].hash, "aa");
    // This is the second dialog, as the cancelled one stays recorded. A film has no episode to
    // name.
    EXPECT_EQ(play.dialogs[1]->subtitle, "");
}
