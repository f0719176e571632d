// The window as the program runs it: the title page plays through the real playback, on the real
// service whose releases come from saved RuTor pages pointed at a local swarm. The player is a
// stand-in that plays for a few seconds; the test leaves the resume file mpv would leave.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "desktop/playback.h"
#include "desktop/player.h"
#include "desktop/section_pages.h"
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

class WindowPlaysOnSwarm : public nemra::test::SeededReleases
{
protected:
    void SetUp() override
    {
        NEMRA_REQUIRE_FIXTURE(nemra::test::SavedSites::available(), nemra::test::SavedSites::dir());
        serveReleases(rutor_);
        service_ = std::make_unique<nemra::test::LiveService>(0,
                                                              [&](nemra::server::ServerOptions& o)
                                                              {
                                                                  auto swarm = nemra::test::swarmServerOptions(
                                                                      data_.path(), rutor_.url(), 1000ms);
                                                                  o.statePath = data_ / "state.db";
                                                                  o.tuneEngine = swarm.tuneEngine;
                                                                  o.trackers = swarm.trackers;
                                                                  o.openStagger = swarm.openStagger;
                                                              });
        ui_ = std::make_unique<Ui>(service_->url());
        // Wired as the window process wires it; players are looked for in the test's folder only.
        playback_ = std::make_unique<nemra::desktop::Playback>(*ui_, nemra::desktop::PlayerSearch{program_.path(), ""});
        ui_->playActions = playback_->actions();
        nemra::desktop::installSections(*ui_);
        ui_->window()->show();
    }

    void TearDown() override
    {
        playback_.reset();
        ui_.reset();
    }

    static std::string hashOf(const libtorrent::torrent_info& ti)
    {
        const std::string magnet = seeder_->magnet(ti);
        return magnet.substr(magnet.find("urn:btih:") + 9, 40);
    }

    TitlePage* open(const std::string& id)
    {
        nemra::desktop::openTitle(*ui_, id);
        TitlePage* page = nullptr;
        bool ready = QTest::qWaitFor(
            [&]
            {
                page = dynamic_cast<TitlePage*>(ui_->body()->currentWidget());
                return page != nullptr && page->title().id == id && page->watchButton()->isEnabled();
            },
            60000);
        return ready ? page : nullptr;
    }

    nemra::test::ConfigHome home_; // mpv's resume files land under the test's own folder
    nemra::test::Sandbox data_;
    nemra::test::Sandbox program_;
    nemra::test::TestHttpServer rutor_;
    std::unique_ptr<nemra::test::LiveService> service_;
    std::unique_ptr<Ui> ui_;
    std::unique_ptr<nemra::desktop::Playback> playback_;
};

} // namespace

TEST_F(WindowPlaysOnSwarm, AFilmPlaysAndItsProgressShowsOnTheTitlePageAndTheContinueRow)
{
    const std::filesystem::path player = program_ / "mpv" / "mpv";
    nemra::test::writeScript(player, "printf '%s\\n' \"$@\" > \"$0.args\"\nsleep 4\n");
    std::filesystem::create_directories(nemra::desktop::watchLaterDir());

    TitlePage* page = open("m603");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->watchButton()->text(), "Смотреть");
    QTest::mouseClick(page->watchButton(), Qt::LeftButton);

    // The service preloads the head of the main file, then the player starts on its stream.
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(player.string() + ".args"); }, 60000));
    const std::string address = ui_->client().streamURL(hashOf(**film_), 1);
    const std::string args = nemra::test::readFile(player.string() + ".args");
    EXPECT_NE(args.find(address), std::string::npos) << args;
    // The viewer stops at 1:35; mpv leaves its resume file as it quits.
    nemra::test::writeFile(nemra::desktop::watchLaterDir() / nemra::desktop::watchLaterName(address), "start=95.500000\n");

    ASSERT_TRUE(QTest::qWaitFor([&] { return page->watchButton()->text() == "Продолжить · 1:35"; }, 30000))
        << page->watchButton()->text();

    // Home is loaded again with the title first in the continue row.
    EXPECT_EQ(ui_->cachedSection(0), nullptr) << "the played title makes home load again";
    ui_->tab(0)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui_->cachedSection(0) != nullptr; }, 15000));
    QTest::qWait(20);
    QStringList texts = nemra::test::labelTexts(ui_->cachedSection(0));
    ASSERT_GE(texts.size(), 2);
    EXPECT_EQ(texts[0], "Продолжить просмотр");
    EXPECT_EQ(texts[1], "Матрица");
}
