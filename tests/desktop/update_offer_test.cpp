// The window's update offer against a loopback download site: the banner for a newer version,
// the dialog with its bar, the box for a failed install, and the quit after a successful one.
#include <atomic>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "core/platform.h"
#include "desktop/ui.h"
#include "desktop/update_offer.h"
#include "playback_support.h"
#include "support/test_http_server.h"
#include "update/release_site.h"
#include "update/zip_builder.h"

using namespace std::chrono_literals;
using namespace nemra;
using nemra::desktop::Ui;
using nemra::desktop::UpdateOffer;
namespace fs = std::filesystem;

namespace
{

// Two servers play different parts: release is the download site with version.txt and the
// archives, service is the program the window belongs to. folder is the installation that an
// update changes, and quits counts the calls that would end the window.
class UpdateOfferTest : public ::testing::Test
{
protected:
    test::ReleaseSite release;
    test::Sandbox folder;
    test::TestHttpServer service;
    std::atomic<int> quits{0};
    // Members are built in the order they are declared, so service must stay above ui, which takes
    // its address here.
    Ui ui{service.url()};

    void SetUp() override
    {
        service.route("POST", "/api/quit",
                      [](const test::HttpRequest&) { return test::HttpResponse::text(200, "{}", "application/json"); });
        // Known old contents let a test tell from the files alone whether an install replaced
        // them.
        test::writeFile(folder / platform::programFileName(), "old program");
        test::writeFile(folder / platform::shippedPlayerFileName(), "old player");
        ui.window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(ui.window()));
    }

    UpdateOffer::Options options()
    {
        // The short waits make checks come about every 50 ms, and current fixes the version that
        // offers are compared with, whatever the build is.
        UpdateOffer::Options o;
        o.site = release.site(folder.path());
        o.controller.firstWait = 10ms;
        o.controller.period = 50ms;
        o.controller.current = "v0.2.0";
        // The download site uses a certificate from the test's own authority, which the client has
        // to be told to accept.
        o.http.caFile = release.tls.caFile().string();
        // Counts instead of quitting, so the test process lives on to look at the result.
        o.quit = [this]
        {
            ++quits;
        };
        return o;
    }

    // The entry names come from the same platform functions as the files in SetUp, so the archive
    // fits the folder on each system. Callers choose only the program's bytes.
    std::string releaseZip(const std::string& programBytes)
    {
        return test::makeZip({{"nemra/", "", test::ZipEntry::Kind::Folder},
                              {"nemra/" + platform::programFileName(), programBytes},
                              {"nemra/" + platform::shippedPlayerFileName(), "new player"}});
    }

    // Looks below the banner only, so a button with the same caption elsewhere in the window is
    // not pressed by mistake.
    QPushButton* bannerButton(const QString& text)
    {
        for (auto* b : ui.banner()->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    // Waits for the banner and presses "Обновить".
    void acceptOffer(UpdateOffer& offer)
    {
        offer.checkUpdates();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ui.banner()->isVisible(); }, 10000));
        QPushButton* install = bannerButton("Обновить");
        ASSERT_NE(install, nullptr);
        QTest::mouseClick(install, Qt::LeftButton);
        // The dialog must exist as soon as the click returns, before any download can have
        // finished.
        ASSERT_NE(offer.dialog(), nullptr);
        EXPECT_EQ(offer.dialog()->windowTitle(), "Обновление");
        EXPECT_EQ(offer.dialog()->width(), 400);
    }
};

} // namespace

TEST_F(UpdateOfferTest, ANewerVersionShowsTheBannerAndLaterHidesIt)
{
    std::atomic<int> asked{0};
    // The first two requests get v0.2.0, equal to the current version, and the third gets v0.10.0.
    // That one is newer only if the parts are compared as numbers: as text, 0.10 sorts before 0.2.
    release.server.route("GET", "/downloads/version.txt",
                         [&](const test::HttpRequest&)
                         { return test::HttpResponse::text(200, ++asked < 3 ? "v0.2.0\n" : "v0.10.0\n"); });
    UpdateOffer offer(ui, options());
    offer.checkUpdates();
    EXPECT_FALSE(ui.banner()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.banner()->isVisible(); }, 10000));
    EXPECT_EQ(asked.load(), 3) << "checked until the version was newer, then stopped";
    auto* label = ui.banner()->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    // The label drops the v and the line break: "v0.10.0\n" is shown as 0.10.0.
    EXPECT_EQ(label->text(), "Доступна новая версия nemra 0.10.0");
    QPushButton* later = bannerButton("Позже");
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->property("importance").toString(), "low");
    EXPECT_EQ(bannerButton("Обновить")->property("importance").toString(), "high");
    // The banner sits above the search field.
    EXPECT_LT(ui.banner()->mapTo(ui.window(), QPoint()).y(), ui.query()->mapTo(ui.window(), QPoint()).y());

    QTest::mouseClick(later, Qt::LeftButton);
    EXPECT_FALSE(ui.banner()->isVisible());
    // Six periods of 50 ms, so checks that were still running would have raised the count.
    QTest::qWait(300);
    EXPECT_EQ(asked.load(), 3) << "no more checks in this window";
    EXPECT_FALSE(ui.banner()->isVisible());
}

TEST_F(UpdateOfferTest, NoBannerForAnOlderOrIncomparableVersion)
{
    // The first is older than v0.2.0, and the second lacks the v and the third number. The last
    // begins with a newer version but runs to 68 bytes, so it must not be read as one.
    for (const char* version : {"v0.1.9\n", "0.2\n", "v0.3.0\nand more text that reaches far beyond sixty-four bytes of it\n"})
    {
        SCOPED_TRACE(version);
        release.publishVersion(version);
        // A new offer for each text, destroyed at the end of the pass, so no check from one
        // version reaches into the next.
        UpdateOffer offer(ui, options());
        offer.checkUpdates();
        QTest::qWait(300);
        EXPECT_FALSE(ui.banner()->isVisible());
    }
}

TEST_F(UpdateOfferTest, AFailedInstallShowsTheBoxAndLeavesTheProgram)
{
    release.publishVersion("v0.3.0\n");
    // The archive itself is well formed; only the signature, made with another key, gives a reason
    // to refuse it.
    release.publish("v0.3.0", releaseZip("new program"), test::ReleaseSite::Signature::OtherKey);
    UpdateOffer offer(ui, options());
    acceptOffer(offer);
    EXPECT_EQ(offer.dialogText()->text(), "Скачиваем v0.3.0…");

    QMessageBox* box = nullptr;
    // The predicate stores the box as it finds it, so box is set once the wait succeeds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (box = test::shownBox(ui.window())) != nullptr; }, 10000));
    EXPECT_EQ(box->windowTitle(), "Не удалось обновить");
    EXPECT_EQ(box->text(), "Скачайте новую версию на 127.0.0.1.");
    // Either outcome is accepted, a deleted dialog or a hidden one, as long as it does not stay
    // open next to the box.
    EXPECT_TRUE(offer.dialog() == nullptr || !offer.dialog()->isVisible());
    EXPECT_EQ(quits.load(), 0);
    EXPECT_EQ(test::readFile(folder / platform::programFileName()), "old program");
    // A failed install must not stop the running service, so no quit request may have reached it.
    for (const auto& r : service.requests())
        EXPECT_NE(r.path(), "/api/quit");
}

TEST_F(UpdateOfferTest, ASuccessfulInstallRestartsAndEndsTheServiceAndTheWindow)
{
    // The new program has to be a real executable, because the offer starts it after the install.
    const std::string standIn = test::readFile(NEMRA_STAND_IN);
    release.publishVersion("v0.3.0\n");
    release.publish("v0.3.0", releaseZip(standIn));
    UpdateOffer offer(ui, options());
    acceptOffer(offer);

    ASSERT_TRUE(QTest::qWaitFor([&] { return quits.load() == 1; }, 20000));
    EXPECT_EQ(offer.dialogText()->text(), "Перезапускаем…");
    EXPECT_EQ(offer.dialogBar()->value(), offer.dialogBar()->maximum());
    int quitPosts = 0;
    // Counts the requests so that a second one would fail too: the service is told to stop exactly
    // once.
    for (const auto& r : service.requests())
        quitPosts += r.method == "POST" && r.path() == "/api/quit";
    EXPECT_EQ(quitPosts, 1);
    // The new program is a process of its own and may write its file some time after quit was
    // called.
    ASSERT_TRUE(test::waitFor([&] { return fs::exists(folder / "started-with.txt"); }, 10s));
    EXPECT_EQ(test::readFile(folder / "started-with.txt"), "after-update\n");
    // The replaced program is kept under its name with .old added, not deleted.
    EXPECT_EQ(test::readFile(folder / (platform::programFileName() + ".old")), "old program");
    EXPECT_EQ(test::shownBox(ui.window()), nullptr);
}
