/*
 * Checks the title page with a real service, whose releases come from saved tracker pages and are
 * seeded by a local swarm. The first fixture records what would be played; the second replaces the
 * recorder with the real playback and a script in place of the player. Tests open a title, wait
 * for its options and sometimes its files, press play, and compare the target with the torrents
 * the swarm seeds. Stored progress ties the steps together: it is written through the client, and
 * the page or the home section must show it when it loads next. One table test covers the button
 * texts without a window.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "desktop/cards.h"
#include "desktop/playback.h"
#include "desktop/player.h"
#include "desktop/section_pages.h"
#include "desktop/tappable.h"
#include "desktop/title_page.h"
#include "desktop/ui.h"
#include "desktop/watch_later.h"
#include "live_service.h"
#include "page_helpers.h"
#include "playback_support.h"
#include "qt_print.h"
#include "stream/release_sites.h"
#include "support/sandbox.h"
#include "support/saved_sites.h"

using namespace std::chrono_literals;
using nemra::desktop::TitlePage;
using nemra::desktop::Ui;

namespace
{

// The title pages against the real service, whose releases come from the saved RuTor pages
// pointed at a local swarm: The Matrix (m603) and a season of Mr. Robot (t62560).
class TitlePageOnSwarm : public nemra::test::SeededReleases
{
protected:
    void SetUp() override
    {
        NEMRA_REQUIRE_FIXTURE(nemra::test::SavedSites::available(), nemra::test::SavedSites::dir());
        serveReleases(rutor_);
        // The tracker server must be serving already, because its address goes into the service's
        // options.
        service_ = std::make_unique<nemra::test::LiveService>(0,
                                                              [&](nemra::server::ServerOptions& o)
                                                              {
                                                                  // Only three settings are taken from the swarm's
                                                                  // options; the others stay as LiveService set them.
                                                                  // The state file goes into the test's folder, so
                                                                  // progress never carries over from another run.
                                                                  auto swarm = nemra::test::swarmServerOptions(
                                                                      data_.path(), rutor_.url(), 1000ms);
                                                                  o.statePath = data_ / "state.db";
                                                                  o.tuneEngine = swarm.tuneEngine;
                                                                  o.trackers = swarm.trackers;
                                                                  o.openStagger = swarm.openStagger;
                                                              });
        ui_ = std::make_unique<Ui>(service_->url());
        play_.install(*ui_);
        ui_->window()->show();
    }

    // Cuts the hash out of the magnet link: 9 is the length of "urn:btih:", and 40 hex digits
    // follow it.
    static std::string hashOf(const libtorrent::torrent_info& ti)
    {
        const std::string magnet = seeder_->magnet(ti);
        return magnet.substr(magnet.find("urn:btih:") + 9, 40);
    }

    // Opens the title and waits for its page with the options applied.
    TitlePage* open(const std::string& id)
    {
        nemra::desktop::openTitle(*ui_, id);
        TitlePage* page = nullptr;
        bool ready = QTest::qWaitFor(
            [&]
            {
                page = dynamic_cast<TitlePage*>(ui_->body()->currentWidget());
                // The enabled button is the sign that the options were applied. Comparing the id
                // keeps a page of another title from passing for this one.
                return page != nullptr && page->title().id == id && page->watchButton()->isEnabled();
            },
            60000);
        return ready ? page : nullptr;
    }

    // Members are destroyed from the last to the first, so the window goes before the service it
    // talks to, and the service before the folder with its state file.
    nemra::test::Sandbox data_;
    nemra::test::TestHttpServer rutor_;
    std::unique_ptr<nemra::test::LiveService> service_;
    std::unique_ptr<Ui> ui_;
    nemra::test::PlayRecorder play_;
};

// The same window wired as the window process wires it: the pages play through the real
// playback. The player is a stand-in that plays a few seconds; the test leaves the resume file mpv
// would leave as it quits.
class WindowPlaysOnSwarm : public TitlePageOnSwarm
{
protected:
    void SetUp() override
    {
        TitlePageOnSwarm::SetUp();
        // A return inside the base SetUp ends only that function. Without this check a skipped
        // test would go on to dereference a null ui_.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Players are looked for in the test's folder only.
        playback_ = std::make_unique<nemra::desktop::Playback>(*ui_, nemra::desktop::PlayerSearch{program_.path(), ""});
        // Replaces the recorder that the base installed, so in these tests play_ stays empty.
        ui_->playActions = playback_->actions();
        nemra::desktop::installSections(*ui_);
    }

    // The playback was built on the window and goes first. The window must go here too: it belongs
    // to the base class and would otherwise outlive home_ and program_, which are destroyed before
    // the base's members. Both resets do nothing after a skipped SetUp.
    void TearDown() override
    {
        playback_.reset();
        ui_.reset();
    }

    nemra::test::ConfigHome home_; // mpv's resume files land under the test's own folder
    nemra::test::Sandbox program_;
    std::unique_ptr<nemra::desktop::Playback> playback_;
};

} // namespace

// For a film the press on the button is what asks for the files, so the dialog opens first and the
// target is recorded only once they have come.
TEST_F(TitlePageOnSwarm, FilmPlaysItsFileAndComesBackWithTheResumeText)
{
    TitlePage* page = open("m603");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->watchButton()->text(), "Смотреть");
    EXPECT_TRUE(page->status()->text().isEmpty());
    EXPECT_EQ(page->seasonSelect(), nullptr) << "a film never has one";
    EXPECT_TRUE(page->opts().found);
    EXPECT_FALSE(page->files().has_value()) << "a film's files are asked for on play";
    QStringList facts = nemra::test::labelTexts(page);
    EXPECT_TRUE(facts.contains("Матрица")) << facts.join(" | ");

    QTest::mouseClick(page->watchButton(), Qt::LeftButton);
    ASSERT_EQ(play_.dialogs.size(), 1u);
    EXPECT_EQ(play_.dialogs[0]->subtitle, "");
    EXPECT_EQ(play_.dialogs[0]->status, "Подключаемся…");
    // A negative value means that there is no measurable progress yet.
    EXPECT_LT(play_.dialogs[0]->value, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !play_.prepared.empty(); }, 60000));
    const nemra::desktop::PlayTarget& t = play_.prepared[0];
    ASSERT_TRUE(page->files().has_value());
    EXPECT_EQ(t.title.id, "m603");
    EXPECT_EQ(t.hash, hashOf(**film_));
    EXPECT_EQ(t.file, 1) << "The.Matrix.1999.1080p.mkv, not the sample";
    EXPECT_EQ(t.season, 0);
    EXPECT_EQ(t.episode, 0);
    EXPECT_EQ(t.voice, page->files()->choice.voice);
    EXPECT_FALSE(t.voice.empty());

    // The player ended: the page asks again and shows where the viewer stopped.
    ASSERT_TRUE(ui_->client().setProgress({.titleId = "m603", .hash = t.hash, .file = 1, .position = 95.5}));
    ASSERT_TRUE(t.onDone);
    t.onDone();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->watchButton()->text() == "Продолжить · 1:35"; }, 30000))
        << page->watchButton()->text();
}

TEST_F(TitlePageOnSwarm, SeriesShowsItsEpisodesWhatWasWatchedAndPlaysTheNext)
{
    const auto pack = nemra::test::seasonPack();
    // Finds an episode's place in the pack by its exact file name. That position is also the file
    // number expected in a play target; -1 means that the name is not there.
    auto fileOf = [&](int episode)
    {
        for (std::size_t i = 0; i < pack.files.size(); ++i)
            if (pack.files[i].path == fmt::format("Mr.Robot.S01E{:02}.720p.WEB-DL.mkv", episode))
                return static_cast<int>(i);
        return -1;
    };
    // Stored before the page opens, since the page takes it from the options it loads. The entry
    // is marked finished, which outweighs the position of 1200 seconds, so the button offers
    // episode 6 and not a return to 5.
    ASSERT_TRUE(ui_->client().setProgress({.titleId = "t62560",
                                           .hash = hashOf(**pack_),
                                           .file = fileOf(5),
                                           .season = 1,
                                           .episode = 5,
                                           .position = 1200,
                                           .finished = true}));
    TitlePage* page = open("t62560");
    ASSERT_NE(page, nullptr);
    // open() waits only for the options. The episodes are a second request, so they need a wait of
    // their own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->files().has_value(); }, 60000));
    EXPECT_EQ(page->watchButton()->text(), "Смотреть · серия 6");
    EXPECT_EQ(page->files()->hash, hashOf(**pack_));

    QTest::qWait(50); // the new tiles are shown by the layout on the next turn of the event loop
    QStringList texts = nemra::test::labelTexts(page->episodes());
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts.front(), "Сезон 1");
    EXPECT_EQ(texts.count("серия"), 12);
    EXPECT_EQ(texts.count("просмотрено"), 1);
    // A tile's texts come as number, word, state, which puts the state two places after the
    // number.
    EXPECT_EQ(texts.indexOf("просмотрено"), texts.indexOf("5") + 2) << "under the tile of episode 5";
    EXPECT_TRUE(texts.contains("Дополнительно"));
    EXPECT_TRUE(texts.contains("Trailer"));

    // "Смотреть" goes on with the episode after the one finished.
    QTest::mouseClick(page->watchButton(), Qt::LeftButton);
    // No waiting here: the files are already on the page, so the click prepares the episode at
    // once, with a single dialog that names it.
    ASSERT_EQ(play_.prepared.size(), 1u);
    EXPECT_EQ(play_.dialogs[0]->subtitle, "Сезон 1 · серия 6");
    EXPECT_EQ(play_.prepared[0].file, fileOf(6));
    EXPECT_EQ(play_.prepared[0].season, 1);
    EXPECT_EQ(play_.prepared[0].episode, 6);
    EXPECT_EQ(play_.prepared[0].hash, hashOf(**pack_));
    EXPECT_EQ(play_.prepared[0].voice, "Дубляж");

    // A tile plays its own episode; the trailer row plays the trailer.
    auto tiles = page->episodes()->findChildren<nemra::desktop::Tappable*>();
    // Twelve episode tiles and one row for the trailer. The index is therefore the episode less
    // one, and 12 is the trailer.
    ASSERT_EQ(tiles.size(), 13);
    QTest::mouseClick(tiles[2], Qt::LeftButton, {}, tiles[2]->rect().center());
    ASSERT_EQ(play_.prepared.size(), 2u);
    EXPECT_EQ(play_.dialogs[1]->subtitle, "Сезон 1 · серия 3");
    EXPECT_EQ(play_.prepared[1].file, fileOf(3));
    QTest::mouseClick(tiles[12], Qt::LeftButton, {}, tiles[12]->rect().center());
    ASSERT_EQ(play_.prepared.size(), 3u);
    EXPECT_EQ(play_.dialogs[2]->subtitle, "Trailer");
    EXPECT_EQ(play_.prepared[2].file, 12);
    // An extra belongs to no episode, so the number stays 0.
    EXPECT_EQ(play_.prepared[2].episode, 0);
}

TEST_F(TitlePageOnSwarm, AnswersForAPageLeftAreDropped)
{
    // The title record itself: the viewer went to another section before it came.
    nemra::desktop::openTitle(*ui_, "t62560");
    // Runs before the event loop gets a turn, so the record can only be delivered after the viewer
    // has left.
    ui_->showOnly(new QWidget);
    QTest::qWait(500);
    EXPECT_EQ(dynamic_cast<TitlePage*>(ui_->body()->currentWidget()), nullptr);

    // The options: the page was pushed, then left for another one above it.
    nemra::desktop::openTitle(*ui_, "t62560");
    TitlePage* page = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            page = dynamic_cast<TitlePage*>(ui_->body()->currentWidget());
            return page != nullptr;
        },
        10000));
    // The page stays in the stack below the new one, so the pointer remains valid for the checks
    // that follow.
    ui_->push(new QWidget);
    // Leaves time for the options to arrive; the checks after it would prove nothing if they ran
    // sooner.
    QTest::qWait(4000);
    EXPECT_FALSE(page->watchButton()->isEnabled());
    // The text of the waiting state is still there, which shows that the late answer was not
    // applied.
    EXPECT_EQ(page->status()->text(), "Подбираем лучшее качество и озвучку…");
    EXPECT_FALSE(page->files().has_value());
    EXPECT_TRUE(page->choices()->findChildren<QWidget*>().isEmpty());
}

TEST(TitlePageTexts, PlayButtonFollowsTheStoredProgress)
{
    using nemra::state::Progress;
    struct Case
    {
        std::optional<Progress> resume;
        std::string kind;
        QString want;
    };
    // Thirty seconds is the least that counts as begun: 29 starts over and 30 resumes. Seconds are
    // cut, not rounded, so 3725.9 gives 1:02:05. A finished episode leads to the next one, 5 to 6,
    // but a finished film, or an entry without an episode number, goes back to the plain text.
    const Case cases[] = {
        {std::nullopt, "movie", "Смотреть"},
        {Progress{.position = 29}, "movie", "Смотреть"},
        {Progress{.position = 30}, "movie", "Продолжить · 0:30"},
        {Progress{.position = 3725.9}, "movie", "Продолжить · 1:02:05"},
        {Progress{.episode = 4, .position = 600}, "tv", "Продолжить · серия 4 · 10:00"},
        {Progress{.episode = 4, .position = 10}, "tv", "Смотреть"},
        {Progress{.episode = 5, .finished = true}, "tv", "Смотреть · серия 6"},
        {Progress{.episode = 5, .finished = true}, "movie", "Смотреть"},
        {Progress{.finished = true}, "anime", "Смотреть"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nemra::desktop::watchText(c.resume, c.kind), c.want) << c.want;
    // Hours appear only from 3600 seconds on.
    EXPECT_EQ(nemra::desktop::clock(59.9), "0:59");
    EXPECT_EQ(nemra::desktop::clock(3600), "1:00:00");
}

TEST_F(TitlePageOnSwarm, HomeContinueRowOpensTheTitle)
{
    // Must be stored before the sections are installed, as home then loads with it. The remaining
    // time is (5400 − 600) / 60 = 80 minutes.
    ASSERT_TRUE(
        ui_->client().setProgress({.titleId = "m603", .hash = hashOf(**film_), .file = 1, .position = 600, .duration = 5400}));
    nemra::desktop::installSections(*ui_);
    // The section stays null until home has loaded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui_->cachedSection(0) != nullptr; }, 15000));
    QWidget* home = ui_->cachedSection(0);
    QTest::qWait(20);
    QStringList texts = nemra::test::labelTexts(home);
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts[0], "Продолжить просмотр");
    EXPECT_EQ(texts[1], "Матрица");
    EXPECT_EQ(texts[2], "осталось 80 мин");
    // The first tappable widget on home is the first card of the continue row.
    auto* first = home->findChild<nemra::desktop::Tappable*>();
    ASSERT_NE(first, nullptr);
    auto* strip = first->findChild<nemra::desktop::ProgressStrip*>();
    ASSERT_NE(strip, nullptr);
    EXPECT_FLOAT_EQ(strip->frac(), 600.0F / 5400.0F);

    QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(70, 100));
    // The wait is written out instead of calling open(), which would open the title itself and
    // hide a tap that did nothing.
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            auto* page = dynamic_cast<TitlePage*>(ui_->body()->currentWidget());
            return page != nullptr && page->title().id == "m603" && page->watchButton()->isEnabled();
        },
        60000));
    auto* page = dynamic_cast<TitlePage*>(ui_->body()->currentWidget());
    EXPECT_EQ(page->watchButton()->text(), "Продолжить · 10:00");
    // Home remains below the title page, so there is a page to go back to.
    EXPECT_EQ(ui_->pages().size(), 2u);
}

TEST_F(TitlePageOnSwarm, ChangingTheVoiceStoresItAndAsksForItsRelease)
{
    TitlePage* page = open("t62560");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->files().has_value(); }, 60000));
    ASSERT_NE(page->voiceSelect(), nullptr);
    EXPECT_EQ(page->voiceSelect()->currentText(), "Дубляж");
    EXPECT_EQ(page->seasonSelect(), nullptr) << "one season on offer";
    EXPECT_EQ(page->voiceSelect()->placeholderText(), "Озвучка");

    // Selecting the text acts like the viewer's own choice, and the page reacts within this call:
    // the three checks after it run without a turn of the event loop.
    page->voiceSelect()->setCurrentText("LostFilm");
    EXPECT_EQ(page->status()->text(), "Подбираем…");
    // The old release's files are dropped at once and the button is disabled, so nothing of the
    // previous voice can be played while the new one is looked for.
    EXPECT_FALSE(page->files().has_value());
    EXPECT_FALSE(page->watchButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->files().has_value(); }, 60000));
    // The selected voice shows what was asked for, and the files' own choice shows that the
    // release fits it.
    EXPECT_EQ(page->opts().selected.voice, "LostFilm");
    EXPECT_EQ(page->files()->choice.voice, "LostFilm");
    EXPECT_EQ(page->voiceSelect()->currentText(), "LostFilm");
    EXPECT_TRUE(page->watchButton()->isEnabled());

    // The choice became the title's preference: the service starts from it next time.
    auto stored = ui_->client().options("t62560", std::nullopt);
    ASSERT_TRUE(stored.has_value());
    // These options were asked for without a choice, so the voice can only come from what the
    // service stored.
    EXPECT_EQ(stored->selected.voice, "LostFilm");
}

TEST_F(WindowPlaysOnSwarm, AFilmPlaysAndItsProgressShowsOnTheTitlePageAndTheContinueRow)
{
    const std::filesystem::path player = program_ / "mpv" / "mpv";
    // The script writes its arguments beside itself, which tells the test that it has started and
    // with what. It then sleeps for four seconds, the time in which the test must leave the resume
    // file.
    nemra::test::writeScript(player, "printf '%s\\n' \"$@\" > \"$0.args\"\nsleep 4\n");
    std::filesystem::create_directories(nemra::desktop::watchLaterDir());

    TitlePage* page = open("m603");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->watchButton()->text(), "Смотреть");
    QTest::mouseClick(page->watchButton(), Qt::LeftButton);

    // The service preloads the head of the main file, then the player starts on its stream.
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(player.string() + ".args"); }, 60000));
    // File 1 is the film in this torrent. The address is used twice: to find the stream among the
    // player's arguments and to name the resume file.
    const std::string address = ui_->client().streamURL(hashOf(**film_), 1);
    const std::string args = nemra::test::readFile(player.string() + ".args");
    EXPECT_NE(args.find(address), std::string::npos) << args;
    // The viewer stops at 1:35; mpv leaves its resume file as it quits.
    nemra::test::writeFile(nemra::desktop::watchLaterDir() / nemra::desktop::watchLaterName(address), "start=95.500000\n");

    // Nobody calls onDone() by hand here. The whole chain has to work: the player ends, its resume
    // file is read, the service stores the position and the page asks again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->watchButton()->text() == "Продолжить · 1:35"; }, 30000))
        << page->watchButton()->text();

    // Home is loaded again with the title first in the continue row.
    EXPECT_EQ(ui_->cachedSection(0), nullptr) << "the played title makes home load again";
    // The stale home was dropped from the cache, and opening its tab is what loads it anew.
    ui_->tab(0)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui_->cachedSection(0) != nullptr; }, 15000));
    QTest::qWait(20);
    QStringList texts = nemra::test::labelTexts(ui_->cachedSection(0));
    ASSERT_GE(texts.size(), 2);
    EXPECT_EQ(texts[0], "Продолжить просмотр");
    EXPECT_EQ(texts[1], "Матрица");
}
