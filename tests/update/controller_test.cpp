/*
 * Runs update::Controller::check against a local site whose version reply can depend on how many
 * requests came before. The site's handler raises the counter `asked`, and the tests read it to
 * learn how often the controller checked. They cover a new version that appears after some checks,
 * attempts that bring no offer before a deadline, and a cancel during a long wait.
 */
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "release_site.h"
#include "update/controller.h"

using namespace nemra;
using nemra::test::HttpRequest;
using nemra::test::HttpResponse;
using namespace std::chrono_literals;

namespace
{

// Waits of milliseconds keep the tests short. The current version equals the site's stale reply,
// so that reply is no update.
update::Controller::Options quick()
{
    update::Controller::Options o;
    o.firstWait = 20ms;
    o.period = 30ms;
    o.current = "v0.2.0";
    return o;
}

class ControllerTest : public ::testing::Test
{
protected:
    test::ReleaseSite release;
    test::Sandbox folder;
    // Atomic because the closer thread in the last test reads it while the site's handler may be
    // raising it.
    std::atomic<int> asked{0};

    // The site offers nothing new for the first `stale` requests, then v0.3.0.
    void newVersionAfter(int stale)
    {
        // The count goes up before the comparison: with stale = 2, requests 1 and 2 get v0.2.0 and
        // request 3 gets v0.3.0. With 0 the first request already offers the update.
        release.server.route("GET", "/downloads/version.txt",
                             [this, stale](const HttpRequest&)
                             { return HttpResponse::text(200, ++asked <= stale ? "v0.2.0\n" : "v0.3.0\n"); });
    }
};

} // namespace

TEST_F(ControllerTest, ChecksAfterTheFirstWaitAndThenEveryPeriodUntilANewerVersion)
{
    newVersionAfter(2);
    update::Updater updater(release.client, release.site(folder.path()));
    update::Controller controller(updater, quick());

    auto started = std::chrono::steady_clock::now();
    auto offer = controller.check(Context::background());
    auto took = std::chrono::steady_clock::now() - started;

    ASSERT_TRUE(offer);
    EXPECT_EQ(asked.load(), 3);
    // Three requests need the first wait and two periods, 80 ms at least. There is no upper bound,
    // so a slow machine doesn't fail the test.
    EXPECT_GE(took, 20ms + 2 * 30ms);
    EXPECT_EQ(offer->version, "v0.3.0");
    EXPECT_EQ(offer->banner, "Доступна новая версия nemra 0.3.0");
    EXPECT_EQ(update::Controller::downloadingText(offer->version), "Скачиваем v0.3.0…");
}

TEST_F(ControllerTest, OffersNothingWhileTheSiteFailsOrTheFolderTakesNoFiles)
{
    struct Case
    {
        std::string name;
        std::filesystem::path folder;
        bool siteUp;
    };
    for (const Case& c : {Case{"site down", folder.path(), false}, Case{"folder not writable", folder / "missing", true}})
    {
        SCOPED_TRACE(c.name);
        // The fixture is shared by both cases, so without the reset the second would start with
        // the first one's count.
        asked = 0;
        if (c.siteUp)
            newVersionAfter(0);
        else
            release.server.route("GET", "/downloads/version.txt",
                                 [this](const HttpRequest&)
                                 {
                                     ++asked;
                                     return HttpResponse::text(500, "down");
                                 });
        update::Updater updater(release.client, release.site(c.folder));
        update::Controller controller(updater, quick());
        // Neither case can produce an offer, so this deadline is what ends check(). One second has
        // room for about 32 periods, and three requests are enough to pass.
        auto ctx = Context::background().withTimeout(1s);

        auto offer = controller.check(ctx);

        EXPECT_FALSE(offer);
        // It kept trying, once per period.
        EXPECT_GE(asked.load(), 3);
    }
}

TEST_F(ControllerTest, EndsAtOnceWhenTheWindowCloses)
{
    newVersionAfter(1'000'000);
    update::Updater updater(release.client, release.site(folder.path()));
    auto options = quick();
    // With six hours between checks, a return within seconds has to come from the cancel and not
    // from the next period.
    options.period = std::chrono::hours(6);
    update::Controller controller(updater, options);
    auto ctx = Context::background().withCancel();

    std::thread closer(
        [&]
        {
            // The cancel waits for the first request, so it comes after checking has begun. If no
            // request arrives in 10 s it cancels anyway and the test doesn't hang.
            test::waitFor([&] { return asked.load() >= 1; }, 10s);
            ctx.cancel();
        });
    auto started = std::chrono::steady_clock::now();
    auto offer = controller.check(ctx);
    // The thread uses locals by reference and must end before they do; destroying an unjoined
    // std::thread would also terminate the process.
    closer.join();

    EXPECT_FALSE(offer);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}
