/*
 * Passes requests straight to the assembled handler of a Server, without a socket, and checks the
 * replies. makeServer builds the service from the default configuration and test options, and call
 * shapes a request as though it came from a given peer, with or without the X-Nemra marker.
 * Together the tests cover the guard in front of the routes, the status and quit endpoints that
 * rely on callbacks installed after creation, and the wiring of the other components' routes.
 */
#include <atomic>

#include <gtest/gtest.h>

#include "config/config.h"
#include "server/server.h"
#include "server_fixture.h"

using namespace nemra::server;

namespace
{

std::unique_ptr<Server> makeServer()
{
    auto s = Server::create(nemra::config::defaultConfig(), nemra::test::testServerOptions());
    // Thrown because a googletest ASSERT cannot be used in a function that returns a value; the
    // exception still fails the calling test.
    if (!s)
        throw std::runtime_error(s.error().what());
    return std::move(*s);
}

// No connection exists to supply a peer address, so it is set by hand. The Host value has to be
// one the guard accepts, or the replies would be 403 whatever the route.
Reply call(Server& s, const std::string& method, const std::string& target, const std::string& peer = "127.0.0.1",
           bool marker = false)
{
    Request req = newRequest(method, target);
    req.remoteAddr = peer;
    req.headers.push_back({"Host", "127.0.0.1:9200"});
    if (marker)
        req.headers.push_back({"X-Nemra", "1"});
    return s.handler()(req);
}

} // namespace

TEST(Endpoints, PingIsExactlyTheName)
{
    auto s = makeServer();
    Reply r = call(*s, "GET", "/api/ping");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "nemra");
    EXPECT_TRUE(r.headers.empty());

    // Built by hand because call fixes the Host header. The peer is loopback, so the foreign name
    // in Host is the sole reason for the refusal.
    Request dns = newRequest("GET", "/api/ping");
    dns.remoteAddr = "127.0.0.1";
    dns.headers.push_back({"Host", "nemra.example:9200"});
    Reply refused = s->handler()(dns);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, "forbidden\n");

    // The marker takes the POST past the guard, so the 405 comes from the route's own method
    // check.
    Reply post = call(*s, "POST", "/api/ping", "127.0.0.1", true);
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.header("Allow"), "GET, HEAD");
}

TEST(Endpoints, StatusReportsTheEngineOrNothing)
{
    auto s = makeServer();
    Reply empty = call(*s, "GET", "/api/status");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.header("Content-Type"), "application/json");
    EXPECT_EQ(empty.body, "{\"torrents\":[],\"cache_mb\":0}\n");

    s->setStatusSource(
        []
        {
            StatusSnapshot snap;
            snap.torrents.push_back({{"hash", "ab"}, {"name", "Фильм"}});
            // One byte short of 4 MiB: 4194303 / 1048576 gives 3 in whole megabytes.
            snap.cacheBytes = 3 * 1024 * 1024 + 1024 * 1024 - 1; // rounds down
            return snap;
        });
    Reply full = call(*s, "GET", "/api/status");
    EXPECT_EQ(full.body, "{\"torrents\":[{\"hash\":\"ab\",\"name\":\"Фильм\"}],\"cache_mb\":3}\n");

    s->setStatusSource(
        []
        {
            StatusSnapshot snap;
            snap.torrents = nullptr; // an engine that has no rows yet still yields an array
            return snap;
        });
    EXPECT_EQ(call(*s, "GET", "/api/status").body, "{\"torrents\":[],\"cache_mb\":0}\n");

    // A cross-origin preflight gets neither a success status nor an allow header, so a browser
    // will not let another site's page go on with the request.
    EXPECT_EQ(call(*s, "OPTIONS", "/api/status").status, 405);
    EXPECT_FALSE(call(*s, "OPTIONS", "/api/status").header("Access-Control-Allow-Origin"));
}

TEST(Endpoints, QuitOnlyFromLoopbackAndOnlyWithACallback)
{
    auto s = makeServer();
    // The serve role: no callback, every request refused.
    Reply serveRole = call(*s, "POST", "/api/quit", "127.0.0.1", true);
    EXPECT_EQ(serveRole.status, 403);
    EXPECT_EQ(serveRole.body, "forbidden\n");

    std::atomic<int> quits{0};
    // Assigned after the server was created and already used, so the handler has to look at the
    // callback on each request.
    s->quit = [&]
    {
        ++quits;
    };
    struct Case
    {
        std::string peer;
        bool marker;
        int status;
    };
    const Case cases[] = {
        {"192.168.1.20", true, 403}, {"10.0.0.2", true, 403},  {"fe80::1", true, 403},
        {"127.0.0.1", false, 403},   {"127.0.0.1", true, 204}, {"::1", true, 204},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.peer);
        Reply r = call(*s, "POST", "/api/quit", c.peer, c.marker);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 204)
        {
            EXPECT_TRUE(r.body.empty());
            ASSERT_TRUE(r.afterSend);
            // Read after the handler has returned, so a callback run too early would not show in
            // this difference; the total after the loop catches it.
            int before = quits;
            r.afterSend();
            EXPECT_EQ(quits, before + 1);
        }
        else
            EXPECT_FALSE(r.afterSend);
    }
    EXPECT_EQ(quits, 2) << "the callback runs only after the reply, never inside the handler";
}

TEST(Endpoints, LanAddressesAreRouted)
{
    auto s = makeServer();
    Reply r = call(*s, "GET", "/api/lan");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // Malformed JSON makes parse throw, which fails the test. Only the outer shape is checked,
    // since the addresses depend on the machine.
    auto j = nlohmann::json::parse(r.body);
    EXPECT_TRUE(j.is_object()) << r.body;
}

// Every component's routes reach its endpoint through the assembled service, behind the guard.
TEST(Endpoints, ComponentRoutesAreWired)
{
    auto s = makeServer();
    struct Case
    {
        std::string method;
        std::string target;
        bool marker;
        int status;
        std::string bodyStart;
    };
    // Forty hex digits make a well-formed hash, so requests get past parsing and fail because no
    // such torrent is open.
    const std::string unknownHash = "0123456789abcdef0123456789abcdef01234567";
    // bodyStart is a prefix, and an empty one matches any body. The stream rows show the order of
    // checks: file id abc gives 400 before the torrent is looked up, while 0 gets as far as the
    // 404. Cancelling a preload that does not exist still answers 200.
    const std::vector<Case> cases = {
        {"GET", "/api/home", false, 200, "[{\"id\":\"trending\""},
        {"GET", "/api/catalog/search?q=%D0%B1%D1%8D%D1%82%D0%BC%D0%B5%D0%BD", false, 200, "[{\"id\":"},
        {"GET", "/api/catalog/browse?kind=movie&limit=1", false, 200, "[{\"id\":\"m"},
        {"GET", "/api/catalog/genres?kind=movie", false, 200, "[\""},
        {"GET", "/api/title/m0", false, 404, ""},
        {"GET", "/api/torrent/" + unknownHash, false, 404, "torrent is not open\n"},
        {"GET", "/stream/" + unknownHash + "/abc", false, 400, "bad file id\n"},
        {"GET", "/stream/" + unknownHash + "/0/Movie.mkv", false, 404, "torrent is not open\n"},
        {"GET", "/api/preload/" + unknownHash + "/0", false, 404, "not preloading\n"},
        {"DELETE", "/api/preload/" + unknownHash + "/0", true, 200, ""},
        {"POST", "/api/open", true, 400, ""},
        {"POST", "/api/open", false, 403, "forbidden\n"},
    };
    for (const auto& c : cases)
    {
        Reply r = call(*s, c.method, c.target, "127.0.0.1", c.marker);
        EXPECT_EQ(r.status, c.status) << c.method << ' ' << c.target;
        // substr stops at the end of a short body, so that case is reported as a mismatch instead
        // of throwing.
        EXPECT_EQ(r.body.substr(0, c.bodyStart.size()), c.bodyStart) << c.method << ' ' << c.target;
    }
}

// An index that does not read is refused on every route that names a file, before the engine is
// asked: acting on file 0 instead would preload, cancel or probe a file nobody chose.
TEST(Endpoints, BadFileIndexIsRefusedEverywhere)
{
    auto s = makeServer();
    const std::string hash = "0123456789abcdef0123456789abcdef01234567";
    const std::pair<std::string, std::string> routes[] = {
        {"POST", "/api/preload/"}, {"GET", "/api/preload/"}, {"DELETE", "/api/preload/"},
        {"GET", "/api/tracks/"},   {"GET", "/stream/"},
    };
    // 0x0, 1.5 and 7e2 start with a digit, so a parser that stopped at the first odd character
    // would read them as 0, 1 and 7. %200 decodes to a space followed by 0, and the run of nines
    // does not fit in 64 bits.
    for (std::string bad : {"abc", "0x0", "%200", "1.5", "99999999999999999999", "7e2"})
        for (const auto& [method, route] : routes)
        {
            std::string target = route + hash + "/" + bad;
            // Methods other than GET carry the marker, so the guard does not answer 403 before the
            // index is read.
            Reply r = call(*s, method, target, "127.0.0.1", method != "GET");
            EXPECT_EQ(r.status, 400) << method << ' ' << target;
            EXPECT_EQ(r.body, "bad file id\n") << method << ' ' << target;
        }
}

TEST(Endpoints, TrackerSwitchesComeFromTheConfiguration)
{
    auto cfg = nemra::config::defaultConfig();
    // Only this switch changes; the comparison expects rutor to be on by default.
    cfg.trackers.nnm = false;
    auto s = Server::create(cfg, nemra::test::testServerOptions());
    ASSERT_TRUE(s) << s.error().what();
    EXPECT_EQ((*s)->sites(), (nemra::trackers::Sites{.rutor = true, .nnm = false}));
}
