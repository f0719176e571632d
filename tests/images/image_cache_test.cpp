/*
 * Runs ImageCache against a loopback https host and a sandbox folder, and tells where a picture
 * came from by counting the requests that reach the host. A get is expected to be answered from
 * memory, then from the disk file named after the address, and only then by the host; a fetched
 * picture lands in both stores, a failed fetch in neither. A new ImageCache over the same folder
 * starts with empty memory, which is how a restart is played out. The eviction tests choose
 * picture sizes so that it is known exactly which one pushes the total over the limit.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "images/image_cache.h"
#include "images/warm.h"
#include "support/sandbox.h"
#include "support/test_http_server.h"
#include "support/test_tls_front.h"

using namespace nemra;
using namespace nemra::images;
using nemra::test::HttpRequest;
using nemra::test::HttpResponse;

namespace
{

// A JPEG as far as sniffing goes, of the given size.
std::string jpeg(std::size_t size, char fill = 'j')
{
    // None of the four bytes is NUL, so the string keeps them all. The max stops a small size from
    // cutting the header: jpeg(2) is still 4 bytes, and jpeg(10) is the header plus six fill
    // characters.
    std::string s = "\xFF\xD8\xFF\xE0";
    s.resize(std::max<std::size_t>(size, s.size()), fill);
    return s;
}

// The type is only what the host claims, so a test can pair any bytes with any claim; by default
// even HTML goes out labelled as a JPEG.
HttpResponse picture(std::string bytes, std::string type = "image/jpeg")
{
    return HttpResponse::text(200, std::move(bytes), std::move(type));
}

// An image host on loopback https, and a cache folder.
class ImageCacheTest : public ::testing::Test
{
protected:
    test::Sandbox sandbox;
    test::TestHttpServer site;
    // Needs site's port, so it has to stay declared after site: members are initialised in
    // declaration order.
    test::TestTlsFront tls{site.port()};

    ImageCacheOptions options()
    {
        return ImageCacheOptions{.dir = sandbox / "img", .timeout = std::chrono::seconds(10), .caFile = tls.caFile().string()};
    }

    std::vector<std::filesystem::path> filesInCache()
    {
        // The iterator throws when the folder is missing, so call this only once the folder has
        // been made. The order of the entries is unspecified.
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::directory_iterator(sandbox / "img"))
            out.push_back(e.path());
        return out;
    }
};

} // namespace

TEST_F(ImageCacheTest, FetchesOnceKeepsOnDiskAndServesFromMemory)
{
    const std::string bytes = jpeg(3000);
    site.route("GET", "/t/p/w185/abc.jpg", [&](const HttpRequest&) { return picture(bytes, "application/octet-stream"); });
    ImageCache cache(options());
    const std::string src = tls.url("/t/p/w185/abc.jpg");

    auto first = cache.get(Context::background(), src);
    ASSERT_TRUE(first) << first.error().what();
    EXPECT_EQ(first->src, src);
    // The type comes from the bytes, not from what the host claims.
    EXPECT_EQ(first->contentType, "image/jpeg");
    EXPECT_EQ(*first->body, bytes);
    ASSERT_EQ(site.requestCount(), 1u);
    EXPECT_EQ(site.requests()[0].header("User-Agent"), "nemra (nemra.app)");

    auto again = cache.get(Context::background(), src);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again->body, bytes);
    // The count has not moved, so the second get was answered locally.
    EXPECT_EQ(site.requestCount(), 1u);
    EXPECT_EQ(cache.size(), bytes.size());

    // One file named by the address's digest, holding the bytes as fetched, and no leftovers.
    auto files = filesInCache();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], cache.file(src));
    auto name = files[0].filename().string();
    EXPECT_EQ(name.size(), 40u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(test::readFile(files[0]), bytes);
    EXPECT_NE(cache.file(src), cache.file(src + "x"));
}

TEST_F(ImageCacheTest, ARestartServesFromDiskWithoutAskingUpstream)
{
    const std::string bytes = jpeg(5000);
    site.route("GET", "/t/p/w342/abc.jpg", [&](const HttpRequest&) { return picture(bytes); });
    const std::string src = tls.url("/t/p/w342/abc.jpg");
    {
        ImageCache before(options());
        ASSERT_TRUE(before.get(Context::background(), src));
    }
    // With the host stopped a fetch could only fail, so the picture below has to come from the
    // folder.
    site.stop();

    ImageCache after(options());
    // Constructing a cache over a filled folder loads nothing; the picture enters memory with the
    // first get, as the later inMemory check shows.
    EXPECT_FALSE(after.inMemory(src));
    auto image = after.get(Context::background(), src);
    ASSERT_TRUE(image) << image.error().what();
    EXPECT_EQ(*image->body, bytes);
    EXPECT_EQ(image->contentType, "image/jpeg");
    EXPECT_TRUE(after.inMemory(src));
    EXPECT_EQ(site.requestCount(), 1u);
}

TEST_F(ImageCacheTest, UpstreamFailuresAreErrorsAndNothingIsKept)
{
    struct Case
    {
        std::string what;
        HttpResponse reply;
        std::string suffix;
    };
    const Case cases[] = {
        {"missing", HttpResponse::text(404, "nope"), ": 404 Not Found"},
        {"server error", HttpResponse::text(503, "busy"), ": 503 Service Unavailable"},
        {"html posing as a picture", picture("<!DOCTYPE html><html><body>blocked</body></html>"), ": not an image"},
        {"text", picture("just some words"), ": not an image"},
        {"empty", picture(""), ": not an image"},
    };
    ImageCache cache(options());
    for (const auto& c : cases)
    {
        // The index in the array gives each case its own address, /t/p/w185/0.jpg and so on, so no
        // case can be answered by what an earlier one left behind.
        const std::string path = "/t/p/w185/" + std::to_string(&c - cases) + ".jpg";
        site.route("GET", path, [&](const HttpRequest&) { return c.reply; });
        const std::string src = tls.url(path);
        auto before = site.requestCount();
        auto r = cache.get(Context::background(), src);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().what(), src + c.suffix) << c.what;
        EXPECT_FALSE(cache.inMemory(src)) << c.what;
        EXPECT_FALSE(std::filesystem::exists(cache.file(src))) << c.what;
        // Nothing cached: the next request asks again.
        EXPECT_FALSE(cache.get(Context::background(), src));
        // Two gets, two requests: a remembered failure would make it one, and a silent retry
        // inside get would make it more.
        EXPECT_EQ(site.requestCount(), before + 2) << c.what;
    }
    EXPECT_TRUE(filesInCache().empty());
    EXPECT_EQ(cache.size(), 0u);
}

TEST_F(ImageCacheTest, ASlowUpstreamRunsIntoTheTimeLimitOrTheCaller)
{
    site.route("GET", "/slow.jpg",
               [](const HttpRequest&)
               {
                   auto r = picture(jpeg(100));
                   // Far longer than the 300 ms limit and the 200 ms cancel, so neither get can
                   // end by receiving the picture in time.
                   r.delay = std::chrono::seconds(20);
                   return r;
               });
    auto o = options();
    o.timeout = std::chrono::milliseconds(300);
    ImageCache cache(o);
    const std::string src = tls.url("/slow.jpg");

    auto started = std::chrono::steady_clock::now();
    auto limited = cache.get(Context::background(), src);
    ASSERT_FALSE(limited);
    EXPECT_TRUE(limited.error().is(Errc::DeadlineExceeded)) << limited.error().what();
    EXPECT_NE(limited.error().what().find(src), std::string::npos) << limited.error().what();

    // A request whose client goes away stops its fetch as well.
    o.timeout = std::chrono::seconds(30);
    // Its 30 s limit lies beyond the host's 20 s delay, so only the cancel can end this get early.
    // A fresh cache is used because the first one was built with the short limit.
    ImageCache patient(o);
    auto ctx = Context::background().withCancel();
    // The thread uses ctx by reference. Declared after ctx, it is destroyed first, and a jthread
    // joins on destruction, so ctx outlives it.
    std::jthread leave(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ctx.cancel();
        });
    auto gone = patient.get(ctx, src);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().is(Errc::Canceled)) << gone.error().what();
    // The clock started before the first get, so this bounds both together: expected is about half
    // a second, and waiting out the delay even once would break it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_TRUE(filesInCache().empty());
}

TEST_F(ImageCacheTest, APictureOverTheCapIsCutToIt)
{
    // 5 MiB, chosen to exceed kMaxImageBytes. The header sits in the part that is kept, so the cut
    // picture still sniffs as a JPEG and is cached like any other.
    const std::string big = jpeg(5u << 20, 'b');
    site.route("GET", "/big.jpg", [&](const HttpRequest&) { return picture(big); });
    ImageCache cache(options());
    const std::string src = tls.url("/big.jpg");
    auto image = cache.get(Context::background(), src);
    ASSERT_TRUE(image) << image.error().what();
    ASSERT_EQ(image->body->size(), kMaxImageBytes);
    EXPECT_EQ(*image->body, big.substr(0, kMaxImageBytes));
    EXPECT_EQ(std::filesystem::file_size(cache.file(src)), kMaxImageBytes);
}

TEST_F(ImageCacheTest, ABadDiskFileIsFetchedAgainAndReplaced)
{
    const std::string bytes = jpeg(800);
    site.route("GET", "/a.jpg", [&](const HttpRequest&) { return picture(bytes); });
    ImageCache cache(options());
    const std::string src = tls.url("/a.jpg");
    // Planted under the very name the cache will look up, so get finds a file there and has to
    // reject it by its content.
    test::writeFile(cache.file(src), "<html><body>captive portal</body></html>");
    // A crash mid-write leaves at most a temporary file, which is never taken for the picture.
    auto tmp = cache.file(src);
    // Appends to the file name without a separator, so the leftover sits beside the real file. Its
    // 100 bytes start with the JPEG header, so sniffing alone would not reject it; only its name
    // keeps it from being used.
    tmp += ".1-0.tmp";
    test::writeFile(tmp, bytes.substr(0, 100));

    auto image = cache.get(Context::background(), src);
    ASSERT_TRUE(image) << image.error().what();
    EXPECT_EQ(*image->body, bytes);
    EXPECT_EQ(site.requestCount(), 1u);
    EXPECT_EQ(test::readFile(cache.file(src)), bytes);
}

TEST_F(ImageCacheTest, TheCacheNameOnlyEverHoldsAWholePicture)
{
    // Big pictures fetched by several caches at once over one folder: every look at the cache
    // name finds nothing or the whole picture, never a file still being written.
    const std::string big = jpeg(kMaxImageBytes, 'w');
    site.route("GET", "/whole.jpg", [&](const HttpRequest&) { return picture(big); });
    const std::string src = tls.url("/whole.jpg");
    std::vector<std::unique_ptr<ImageCache>> caches;
    for (int i = 0; i < 4; ++i)
        caches.push_back(std::make_unique<ImageCache>(options()));
    // The caches share one folder, so they all use this same path for src.
    const auto name = caches[0]->file(src);

    std::atomic<bool> done{false};
    std::atomic<int> partial{0}, whole{0};
    // Polls until told to stop. The error_code overload reports a missing file through ec instead
    // of throwing, and such a look counts as neither whole nor partial.
    std::thread watcher(
        [&]
        {
            while (!done)
            {
                std::error_code ec;
                auto size = std::filesystem::file_size(name, ec);
                if (ec)
                    continue;
                (size == big.size() ? whole : partial)++;
            }
        });
    {
        // The inner scope ends by joining every fetcher, so done is set only after all four gets
        // have returned and the watcher has been looking throughout.
        std::vector<std::jthread> fetchers;
        for (auto& c : caches)
            fetchers.emplace_back([&c, &src] { EXPECT_TRUE(c->get(Context::background(), src)); });
    }
    done = true;
    watcher.join();
    EXPECT_EQ(partial.load(), 0);
    // Without at least one sighting of the finished file, a partial count of zero would prove
    // nothing.
    EXPECT_GT(whole.load(), 0);
    EXPECT_EQ(test::readFile(name), big);
    auto files = filesInCache();
    EXPECT_EQ(files.size(), 1u) << "temporary files left behind";
}

TEST_F(ImageCacheTest, MemoryDropsTheLeastRecentlyUsedButDiskKeepsIt)
{
    // p is captured by value because the loop variable moves on, while the literals it points to
    // live for the whole program. p[1], the letter after the slash, is the fill, so the pictures
    // differ in content.
    for (const char* p : {"/a.jpg", "/b.jpg", "/c.jpg", "/huge.jpg"})
        site.route("GET", p,
                   [p](const HttpRequest&) { return picture(jpeg(std::string(p) == "/huge.jpg" ? 250'000 : 40'000, p[1])); });
    auto o = options();
    o.limit = 100'000;
    ImageCache cache(o);
    auto a = tls.url("/a.jpg"), b = tls.url("/b.jpg"), c = tls.url("/c.jpg"), huge = tls.url("/huge.jpg");
    auto ctx = Context::background();

    // Two pictures make 80,000 bytes, under the limit of 100,000. Reading a again leaves b the
    // oldest, so when c brings the total to 120,000, b goes and 80,000 remain.
    ASSERT_TRUE(cache.get(ctx, a));
    ASSERT_TRUE(cache.get(ctx, b));
    ASSERT_TRUE(cache.get(ctx, a)); // a is now the most recently used
    ASSERT_TRUE(cache.get(ctx, c));
    EXPECT_TRUE(cache.inMemory(a));
    EXPECT_FALSE(cache.inMemory(b));
    EXPECT_TRUE(cache.inMemory(c));
    EXPECT_EQ(cache.size(), 80'000u);
    EXPECT_TRUE(std::filesystem::exists(cache.file(b)));

    // The dropped picture comes back from disk, not from the host.
    auto fetched = site.requestCount();
    auto back = cache.get(ctx, b);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->body->size(), 40'000u);
    EXPECT_EQ(site.requestCount(), fetched);
    // Reading b back from disk puts it in memory again, which again makes 120,000; a was last used
    // before c, so this time a is dropped.
    EXPECT_FALSE(cache.inMemory(a));

    // A picture bigger than the whole limit still stays, alone.
    ASSERT_TRUE(cache.get(ctx, huge));
    EXPECT_TRUE(cache.inMemory(huge));
    EXPECT_EQ(cache.size(), 250'000u);
}

TEST(ImageCacheMemory, SixtyFourMebibytesThenOneMoreDropsTheOldest)
{
    test::Sandbox sandbox;
    ImageCache cache(ImageCacheOptions{.dir = sandbox / "img"});
    // Pictures are handed straight to remember, so the address is just a key and no host is
    // needed.
    auto image = [](int i)
    {
        return CachedImage{"https://x.test/" + std::to_string(i) + ".jpg", "image/jpeg",
                           std::make_shared<const std::string>(jpeg(kMaxImageBytes))};
    };
    for (int i = 0; i < 16; ++i)
        cache.remember(image(i));
    // Sixteen pictures at the cap add up to exactly kMemoryLimit and all stay: the limit itself is
    // still allowed, and only going past it evicts.
    EXPECT_EQ(cache.size(), kMemoryLimit);
    EXPECT_TRUE(cache.inMemory(image(0).src));

    cache.remember(image(16));
    EXPECT_EQ(cache.size(), kMemoryLimit);
    // Picture 0 was looked up with inMemory just before and is still the one to go, so inMemory
    // must not count as a use.
    EXPECT_FALSE(cache.inMemory(image(0).src));
    EXPECT_TRUE(cache.inMemory(image(1).src));
    EXPECT_TRUE(cache.inMemory(image(16).src));

    // A second copy of a picture already held changes nothing: the first stays.
    auto other = image(5);
    // Same address, but 10 bytes. Had it replaced the first copy the total would have shrunk.
    other.body = std::make_shared<const std::string>(jpeg(10));
    cache.remember(other);
    EXPECT_EQ(cache.size(), kMemoryLimit);
}

TEST_F(ImageCacheTest, WarmingFetchesEachPosterOnceAndSkipsFailures)
{
    std::vector<std::string> addresses;
    for (int i = 0; i < 12; ++i)
    {
        auto path = "/w185/" + std::to_string(i) + ".jpg";
        site.route("GET", path,
                   [i](const HttpRequest&) { return i == 3 ? HttpResponse::text(404, "") : picture(jpeg(100 + i)); });
        addresses.push_back(tls.url(path));
    }
    // A title on two shelves lists its poster twice.
    addresses.push_back(addresses[0]);
    addresses.push_back(addresses[7]);
    ImageCache cache(options());
    // The results are checked right after the call, so it must not return before its fetches are
    // finished.
    warmPosters(Context::background(), cache, addresses, 3);
    EXPECT_EQ(site.requestCount(), 12u);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(cache.inMemory(addresses[i]), i != 3) << i;
}
