/*
 * Checks how the window loads pictures, against a local HTTP server that makes its images on the
 * fly: shared downloads, failures, the limit on parallel requests, eviction, and views destroyed
 * early. ImageSite counts requests on the server's side in atomics, while Pictures hands results
 * to the ImageViews as the test runs the event loop in qWaitFor and qWait. Each test therefore
 * waits for a condition first and then compares the request log, the counters or the cache's keys,
 * which run from the most to the least recently used.
 */
#include <algorithm>
#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTest>

#include "desktop/client.h"
#include "desktop/image_view.h"
#include "desktop/pictures.h"
#include "support/test_http_server.h"

using namespace std::chrono_literals;
using nemra::desktop::Client;
using nemra::desktop::ImageView;
using nemra::desktop::Pictures;
using nemra::test::HttpRequest;
using nemra::test::HttpResponse;
using nemra::test::TestHttpServer;

namespace
{

std::string encoded(const char* format, QColor colour)
{
    QImage img(37, 56, QImage::Format_RGB32);
    img.fill(colour);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return bytes.toStdString();
}

// An image proxy that counts what it is asked and how many answers run at once. Pictures
// named *.png come as PNG (whatever the name, the body decides), "missing" paths as 404 and
// "webp" paths as a WebP body; everything else as a JPEG, after `delay`.
class ImageSite
{
public:
    // A plain field that the handler reads, so the tests set it before the first load.
    std::chrono::milliseconds delay{0};
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};

    ImageSite()
    {
        site.route("GET", "/img/*",
                   [this](const HttpRequest& r)
                   {
                       int now = ++running;
                       int seen = mostAtOnce.load();
                       // Raises the maximum without losing an update from another handler. A
                       // failed exchange reloads seen: if this one holds 5 and another has just
                       // stored 6, seen becomes 6 and the loop ends with 6 kept.
                       while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now))
                       {
                       }
                       std::this_thread::sleep_for(delay);
                       // The count drops before the answer is made and sent, so running at 0 does
                       // not mean that the client has received everything.
                       --running;
                       std::string path = r.path();
                       if (path.find("missing") != std::string::npos)
                           return HttpResponse::text(404, "not found");
                       if (path.find("webp") != std::string::npos)
                           return HttpResponse::text(200, "RIFF\x10\0\0\0WEBPVP8 ", "image/webp");
                       if (path.ends_with(".png"))
                           return HttpResponse::text(200, encoded("PNG", Qt::blue), "image/jpeg");
                       return HttpResponse::text(200, encoded("JPEG", Qt::red), "image/jpeg");
                   });
    }

    std::size_t asked(const std::string& target) const
    {
        auto all = site.requests();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const auto& r) { return r.target == target; }));
    }

    // Declared after the counters and so destroyed before them, because its handler uses them
    // through this.
    TestHttpServer site;
};

bool shown(const ImageView& v)
{
    return !v.blank() && !v.image().isNull();
}

} // namespace

TEST(Pictures, OneDownloadPerPictureHoweverManyViewsWait)
{
    ImageSite images;
    // Keeps the first download under way while the second view asks for the same picture.
    images.delay = 200ms;
    auto client = std::make_shared<Client>(images.site.url());
    Pictures pics(client);
    ImageView a(150, 225), b(150, 225), c(150, 225);
    pics.load(&a, "/same.jpg", "w185");
    pics.load(&b, "same.jpg", "w185"); // one key with or without the leading '/'
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(a) && shown(b); }, 5000));
    EXPECT_EQ(images.asked("/img/w185/same.jpg"), 1u);
    EXPECT_TRUE(pics.cached("w185/same.jpg"));

    // A cached picture is given at once, without a request.
    pics.load(&c, "/same.jpg", "w185");
    EXPECT_TRUE(shown(c));
    EXPECT_EQ(images.site.requestCount(), 1u);
    // JPEG is lossy, so the red is checked against a threshold; the PNG further down has to match
    // exactly.
    EXPECT_GT(a.image().pixelColor(0, 0).red(), 240) << "the JPEG came";

    // Another size is another picture.
    ImageView big(342, 513);
    pics.load(&big, "/same.jpg", "w342");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(big); }, 5000));
    EXPECT_EQ(images.asked("/img/w342/same.jpg"), 1u);
}

TEST(Pictures, FailuresLeaveThePlaceholderAndAreTriedAgain)
{
    ImageSite images;
    auto client = std::make_shared<Client>(images.site.url());
    Pictures pics(client);
    ImageView missing(10, 10), webp(10, 10), png(10, 10), empty(10, 10);
    pics.load(&missing, "/missing.jpg", "w185");
    pics.load(&webp, "/webp.jpg", "w185");
    pics.load(&png, "/pic.png", "w185");
    pics.load(&empty, "", "w185");
    // Four views but three requests: the empty path asks for nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(png) && images.site.requestCount() == 3; }, 5000));
    // The failed answers may arrive after the PNG is shown, so they get time to be handled before
    // the views are checked.
    QTest::qWait(100);
    EXPECT_TRUE(missing.blank());
    EXPECT_TRUE(webp.blank());
    EXPECT_TRUE(empty.blank());
    EXPECT_EQ(png.image().pixelColor(0, 0).blue(), 255);
    EXPECT_EQ(pics.keys(), std::vector<std::string>{"w185/pic.png"});

    ImageView again(10, 10);
    pics.load(&again, "/missing.jpg", "w185");
    ASSERT_TRUE(QTest::qWaitFor([&] { return images.asked("/img/w185/missing.jpg") == 2; }, 5000));
}

TEST(Pictures, AtMostSixDownloadsAtOnce)
{
    ImageSite images;
    // Long enough for the first six requests to overlap, and for the 100 ms pause below to end
    // while they are normally still held.
    images.delay = 300ms;
    auto client = std::make_shared<Client>(images.site.url());
    Pictures pics(client);
    std::vector<std::unique_ptr<ImageView>> views;
    for (int i = 0; i < 7; ++i)
    {
        views.push_back(std::make_unique<ImageView>(10, 10));
        pics.load(views.back().get(), "/p" + std::to_string(i) + ".jpg", "w185");
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return images.running.load() == 6; }, 5000));
    // Gives a seventh request the chance to appear, so that the count of 6 shows a limit and not
    // just an early look.
    QTest::qWait(100);
    EXPECT_EQ(images.site.requestCount(), 6u) << "the seventh waits for a free slot";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return std::all_of(views.begin(), views.end(), [](auto& v) { return shown(*v); }); }, 5000));
    EXPECT_EQ(images.mostAtOnce.load(), 6);
    EXPECT_EQ(images.site.requestCount(), 7u);
}

TEST(Pictures, KeepsTheMostRecentlyUsedWithinItsLimit)
{
    ImageSite images;
    auto client = std::make_shared<Client>(images.site.url());
    // A limit of 3 lets a fourth picture force an eviction.
    Pictures pics(client, {.limit = 3, .fetchSlots = 1});
    std::vector<std::unique_ptr<ImageView>> views;
    auto show = [&](const std::string& name)
    {
        views.push_back(std::make_unique<ImageView>(10, 10));
        ImageView* v = views.back().get();
        pics.load(v, "/" + name + ".jpg", "w185");
        return QTest::qWaitFor([&] { return shown(*v); }, 5000);
    };
    ASSERT_TRUE(show("a"));
    ASSERT_TRUE(show("b"));
    ASSERT_TRUE(show("c"));
    EXPECT_EQ(pics.keys(), (std::vector<std::string>{"w185/c.jpg", "w185/b.jpg", "w185/a.jpg"}));
    ASSERT_TRUE(show("a")); // cached: to the front, no request
    EXPECT_EQ(images.site.requestCount(), 3u);
    ASSERT_TRUE(show("d")); // one over the limit: the least recently used (b) goes
    // The order was c, b, a; showing a again made it a, c, b; d then goes to the front and b drops
    // off the end.
    EXPECT_EQ(pics.keys(), (std::vector<std::string>{"w185/d.jpg", "w185/a.jpg", "w185/c.jpg"}));
    EXPECT_EQ(pics.cachedCount(), 3u);
    // Its view lets it go too, and asks again once it is painted.
    ImageView* b = views[1].get();
    ASSERT_TRUE(QTest::qWaitFor([&] { return b->blank(); }, 5000));
    EXPECT_FALSE(views[0]->blank()) << "a is cached again in its own right";
    // The view has not been shown until now. Painting is what starts the second request, and that
    // needs a visible widget with a size.
    b->resize(10, 10);
    b->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(*b); }, 5000));
    EXPECT_EQ(images.asked("/img/w185/b.jpg"), 2u);
    EXPECT_EQ(pics.keys().front(), "w185/b.jpg");
}

TEST(Pictures, TheWindowsCacheHoldsSixHundred)
{
    ImageSite images;
    auto client = std::make_shared<Client>(images.site.url());
    Pictures pics(client);
    std::vector<std::unique_ptr<ImageView>> views;
    // One picture more than the cache holds, each under its own name so that none share a
    // download.
    for (int i = 0; i < 601; ++i)
    {
        views.push_back(std::make_unique<ImageView>(10, 10));
        pics.load(views.back().get(), "/n" + std::to_string(i) + ".jpg", "w185");
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return images.site.requestCount() == 601 && images.running.load() == 0; }, 60000));
    // The server being idle is not enough: the last answers may still have to be decoded and
    // stored on the window's side.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pics.cachedCount() == 600; }, 5000));
    // The count may touch 600 before the last picture is stored, so it is checked again after a
    // pause to catch a cache that grows to 601.
    QTest::qWait(50);
    EXPECT_EQ(pics.cachedCount(), 600u);
}

TEST(Pictures, AViewThatIsGoneBeforeItsPictureCameIsSkipped)
{
    ImageSite images;
    images.delay = 200ms;
    auto client = std::make_shared<Client>(images.site.url());
    Pictures pics(client);
    auto gone = std::make_unique<ImageView>(10, 10);
    ImageView stays(10, 10);
    pics.load(gone.get(), "/x.jpg", "w185");
    pics.load(&stays, "/x.jpg", "w185");
    // Destroyed while the delayed answer is still on its way. Both views wait for the same key, so
    // the one answer must pass over the dead view and still reach the living one.
    gone.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(stays); }, 5000));
}
