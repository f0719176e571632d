/*
 * Checks the picture routes from the request down to the upstream host, which is a local HTTP site
 * behind a TLS front. The fixture points both image hosts at that front and keeps the disk cache
 * in a sandbox folder, and get sends a request directly to the handler. The site's request count
 * is the main evidence: it tells a picture served from memory or disk from one fetched again, and
 * shows that refused addresses never reach the host. The last test turns background tasks on and
 * watches the posters being loaded ahead of demand.
 */
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "core/sniff.h"
#include "images/logo.h"
#include "server/server.h"
#include "server_fixture.h"
#include "support/sandbox.h"
#include "support/test_http_server.h"
#include "support/test_tls_front.h"

using namespace nemra;
using namespace nemra::server;
using nemra::test::HttpRequest;
using nemra::test::HttpResponse;

namespace
{

// A JPEG signature followed by filler. It cannot be decoded as a picture, but the leading bytes
// are enough for it to be accepted as one.
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(2000, 'p');

// The service with its pictures coming from a loopback https site and kept in a folder of
// the test's own.
class ImageEndpointsTest : public ::testing::Test
{
protected:
    test::Sandbox sandbox;
    test::TestHttpServer site;
    // Needs the port of site, so it must be declared after it: members are initialised in
    // declaration order and destroyed in reverse.
    test::TestTlsFront tls{site.port()};

    // Each call gives a new server over the same image folder, which is what lets a test imitate a
    // restart.
    std::unique_ptr<Server> makeServer()
    {
        auto o = test::testServerOptions();
        o.images.dir = sandbox / "img";
        o.images.caFile = tls.caFile().string();
        // The TMDB base includes the /t/p/ folder because its keys are bare file names. A
        // Shikimori key brings its full path, so that base is only the host.
        o.imageHosts = {.tmdb = tls.url("/t/p/"), .shikimori = tls.url()};
        auto s = Server::create(config::defaultConfig(), o);
        if (!s)
            throw std::runtime_error(s.error().what());
        return std::move(*s);
    }

    static Reply get(Server& s, const std::string& target)
    {
        Request req = newRequest("GET", target);
        req.remoteAddr = "127.0.0.1";
        req.headers.push_back({"Host", "127.0.0.1:9200"});
        return s.handler()(req);
    }
};

} // namespace

TEST_F(ImageEndpointsTest, PicturesOfBothHostsAreProxiedAndKeptForAWeek)
{
    site.route("GET", "/t/p/w185/abc.jpg", [](const HttpRequest&) { return HttpResponse::text(200, kJpeg, "image/jpeg"); });
    site.route("GET", "/system/animes/original/1.jpg",
               [](const HttpRequest&) { return HttpResponse::text(200, nemra::images::logoPng(), "image/png"); });
    auto s = makeServer();

    // Both rounds must give the same headers and bytes, whether the picture was just fetched or
    // already held.
    for (int round = 0; round < 2; ++round)
    {
        Reply r = get(*s, "/img/w185/abc.jpg");
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
        // 604800 seconds are 7 days of 86400.
        EXPECT_EQ(r.header("Cache-Control"), "public, max-age=604800");
        EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(r.bodyBytes(), kJpeg);
    }
    // The second request came from memory.
    ASSERT_EQ(site.requestCount(), 1u);
    EXPECT_EQ(site.requests()[0].target, "/t/p/w185/abc.jpg");

    // Any size word goes with a Shikimori key; it does not reach the host.
    Reply anime = get(*s, "/img/w342/shiki:/system/animes/original/1.jpg");
    ASSERT_EQ(anime.status, 200) << anime.body;
    EXPECT_EQ(anime.header("Content-Type"), "image/png");
    EXPECT_EQ(anime.bodyBytes(), nemra::images::logoPng());
    ASSERT_EQ(site.requestCount(), 2u);
    EXPECT_EQ(site.requests()[1].target, "/system/animes/original/1.jpg");
}

TEST_F(ImageEndpointsTest, BadSizesAndKeysAreRefusedWithoutFetching)
{
    auto s = makeServer();
    // Keys are judged after percent-decoding, so %2F counts as a slash, %5C as a backslash and %00
    // as a NUL. The first row fails on its size and the second on its extension. A plain key may
    // not contain a slash; a shiki: key may, but it has to stay under /system/, so climbing out
    // with dots is refused too.
    for (const char* target : {
             "/img/w999/abc.jpg",
             "/img/w185/abc.gif",
             "/img/w185/a/b.jpg",
             "/img/w185/a%2Fb.jpg",
             "/img/w185/%2E%2E%2Fabc.jpg",
             "/img/w185/a%00.jpg",
             "/img/w185/%2Fetc%2Fpasswd.jpg",
             "/img/w342/shiki:/other/1.jpg",
             "/img/w342/shiki:/system/%2E%2E/%2E%2E/x.jpg",
             "/img/w342/shiki:%2Fsystem%2F..%2F..%2Fx.jpg",
             "/img/w342/shiki:/system/a%00.jpg",
             "/img/w342/shiki:/system/a%5Cb.jpg",
         })
    {
        Reply r = get(*s, target);
        EXPECT_EQ(r.status, 400) << target;
        EXPECT_EQ(r.body, "bad image\n") << target;
    }
    EXPECT_EQ(site.requestCount(), 0u);
}

TEST_F(ImageEndpointsTest, UpstreamFailuresAreBadGateway)
{
    site.route("GET", "/t/p/w500/gone.jpg", [](const HttpRequest&) { return HttpResponse::text(404, "not here"); });
    // The header claims a JPEG while the body is HTML, so the reply depends on the content being
    // examined and not just the declared type.
    site.route("GET", "/t/p/w500/page.jpg",
               [](const HttpRequest&) { return HttpResponse::text(200, "<html><body>hello</body></html>", "image/jpeg"); });
    auto s = makeServer();

    Reply gone = get(*s, "/img/w500/gone.jpg");
    EXPECT_EQ(gone.status, 502);
    // The host's 404 is not passed on as the status; the viewer gets 502, with the upstream
    // address and the cause in the text.
    EXPECT_EQ(gone.body, tls.url("/t/p/w500/gone.jpg") + ": 404 Not Found\n");
    EXPECT_EQ(gone.header("Content-Type"), "text/plain; charset=utf-8");

    Reply page = get(*s, "/img/w500/page.jpg");
    EXPECT_EQ(page.status, 502);
    EXPECT_EQ(page.body, tls.url("/t/p/w500/page.jpg") + ": not an image\n");
    // Neither failure may leave a file behind, or it could be served later as a picture. is_empty
    // throws if the folder does not exist, so the folder must have been created by now.
    EXPECT_TRUE(std::filesystem::is_empty(sandbox / "img"));
}

TEST_F(ImageEndpointsTest, ARestartedServiceServesFromDiskWithTheHostDown)
{
    site.route("GET", "/t/p/w780/back.jpg", [](const HttpRequest&) { return HttpResponse::text(200, kJpeg, "image/jpeg"); });
    {
        // The scope destroys this server before the second one is made, so its memory cache is
        // gone and only the folder carries the picture over.
        auto first = makeServer();
        ASSERT_EQ(get(*first, "/img/w780/back.jpg").status, 200);
    }
    site.stop();
    auto second = makeServer();
    Reply r = get(*second, "/img/w780/back.jpg");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.bodyBytes(), kJpeg);
    EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
    // Still the single fetch made by the first server.
    EXPECT_EQ(site.requestCount(), 1u);
}

TEST_F(ImageEndpointsTest, TheLogoIsAPngForTheTv)
{
    auto s = makeServer();
    Reply r = get(*s, "/img/logo");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/png");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    // Checks the type from the bytes as well, so the header cannot merely claim to be a PNG.
    EXPECT_EQ(nemra::sniffContentType(r.bodyBytes()), "image/png");
    EXPECT_EQ(r.bodyBytes(), nemra::images::logoPng());
    EXPECT_EQ(site.requestCount(), 0u);
}

TEST_F(ImageEndpointsTest, PostersOfTheHomeShelvesAreWarmedBesideTheRequests)
{
    // Every poster answers slowly, so the warm-up is still busy when the viewer's request comes.
    site.fallback(
        [](const HttpRequest&)
        {
            auto r = HttpResponse::text(200, kJpeg, "image/jpeg");
            r.delay = std::chrono::milliseconds(50);
            return r;
        });
    // Has its own route without the delay, so a slow answer to the viewer could not be blamed on
    // the host.
    site.route("GET", "/t/p/w500/fresh.jpg", [](const HttpRequest&) { return HttpResponse::text(200, kJpeg, "image/jpeg"); });
    // Set up here instead of through makeServer, because background tasks have to be on before the
    // server is created.
    auto o = test::testServerOptions();
    o.images.dir = sandbox / "img";
    o.images.caFile = tls.caFile().string();
    o.imageHosts = {.tmdb = tls.url("/t/p/"), .shikimori = tls.url()};
    o.backgroundTasks = true;
    auto cfg = config::defaultConfig();
    cfg.updateURL.clear();
    auto created = Server::create(cfg, o);
    ASSERT_TRUE(created) << created.error().what();
    auto& s = **created;

    auto shelves = s.catalog().home(Context::background(), 30);
    ASSERT_TRUE(shelves);
    // Holds the full addresses under which the image cache is asked about each poster. Titles
    // without a poster are skipped, and one that sits on several shelves is listed more than once.
    std::vector<std::string> posters;
    for (const auto& shelf : *shelves)
        for (const auto& t : shelf.titles)
            if (!t.poster.empty())
                posters.push_back(nemra::images::posterAddress(o.imageHosts, t.poster));
    // all_of is true for an empty list, so without posters the wait below would pass without
    // proving anything.
    ASSERT_GT(posters.size(), 4u);

    Reply fresh = get(s, "/img/w500/fresh.jpg");
    EXPECT_EQ(fresh.status, 200) << fresh.body;
    // Some poster is still missing although the viewer already has an answer, so that request did
    // not wait for the whole warm-up. The 50 ms delay per poster is what keeps this check
    // dependable.
    EXPECT_FALSE(std::ranges::all_of(posters, [&](const std::string& p) { return s.images().inMemory(p); }));

    EXPECT_TRUE(test::waitFor(
        [&] { return std::ranges::all_of(posters, [&](const std::string& p) { return s.images().inMemory(p); }); },
        std::chrono::seconds(120)));
    // A title on several shelves was fetched once.
    std::set<std::string> distinct(posters.begin(), posters.end());
    // The extra request is fresh.jpg. A higher count would mean that some picture was fetched
    // twice.
    EXPECT_EQ(site.requestCount(), distinct.size() + 1);
    for (const auto& req : site.requests())
    {
        if (req.target != "/t/p/w500/fresh.jpg")
        {
            // Warm-up asks TMDB for the w185 size only; Shikimori posters have no size in their
            // path and are recognised by /system/.
            EXPECT_TRUE(req.target.starts_with("/t/p/w185/") || req.target.starts_with("/system/")) << req.target;
        }
    }
}
