/*
 * Drives a local HTTP server through a real client and checks which route answers, what is
 * recorded, how a throwing handler is reported and how shutdown treats unfinished work. Routes are
 * added before the client sends, and the recorded requests are read after the replies have come
 * back. The last test measures elapsed time, because a shutdown that waited for its handlers would
 * still end correctly, just far too late.
 */
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/http_client.h"
#include "support/sandbox.h"
#include "support/test_http_server.h"

using namespace std::chrono_literals;
using nemra::Context;
using nemra::net::Client;
using nemra::net::Request;
using nemra::test::HttpRequest;
using nemra::test::HttpResponse;
using nemra::test::TestHttpServer;

TEST(TestHttpServer, RoutesByMethodAndPathLaterRoutesWin)
{
    TestHttpServer server;
    server.route("*", "/any", [](const HttpRequest& r) { return HttpResponse::text(200, "any " + r.method); });
    server.route("GET", "/files/*", [](const HttpRequest& r) { return HttpResponse::text(200, "prefix " + r.path()); });
    // The wildcard above matches this path too, so the body "special" shows that the later route
    // is preferred.
    server.route("GET", "/files/special", [](const HttpRequest&) { return HttpResponse::text(200, "special"); });
    server.fallback([](const HttpRequest& r) { return HttpResponse::text(418, "fallback " + r.target); });

    Client client;
    auto bg = Context::background();
    struct Case
    {
        std::string method;
        std::string target;
        int status;
        std::string body;
    };
    // Matching leaves the query out: /files/a/b?x=1 still reaches the prefix route, and path()
    // drops "?x=1". POST /files/a fits that pattern but not its method, so it goes to the
    // fallback, which gets the target with %20 undecoded.
    const Case cases[] = {
        {"GET", "/any", 200, "any GET"},
        {"DELETE", "/any", 200, "any DELETE"},
        {"GET", "/files/a/b?x=1", 200, "prefix /files/a/b"},
        {"GET", "/files/special", 200, "special"},
        {"POST", "/files/a", 418, "fallback /files/a"},
        {"GET", "/other?q=%20", 418, "fallback /other?q=%20"},
    };
    for (const auto& c : cases)
    {
        Request req;
        req.method = c.method;
        req.url = server.url(c.target);
        auto res = client.send(bg, req);
        ASSERT_TRUE(res) << c.target << ": " << res.error().message;
        EXPECT_EQ(res->status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(res->body, c.body) << c.method << " " << c.target;
    }
    auto seen = server.requests();
    // Stops before seen[2] is indexed, and shows that one send made one recorded request.
    ASSERT_EQ(seen.size(), std::size(cases));
    EXPECT_EQ(seen[2].path(), "/files/a/b");
    EXPECT_EQ(seen[2].query(), "x=1");
}

TEST(TestHttpServer, HandlerExceptionBecomes500)
{
    TestHttpServer server;
    server.route("GET", "/throw", [](const HttpRequest&) -> HttpResponse { throw std::runtime_error("boom"); });
    Client client;
    auto res = client.get(Context::background(), server.url("/throw"));
    // A 500 is still a complete reply, so the client reports success and the status carries the
    // failure.
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body, "handler threw: boom");
}

TEST(TestHttpServer, StopsWhileHandlersWaitAndConnectionsIdle)
{
    auto start = std::chrono::steady_clock::now();
    std::thread client;
    {
        TestHttpServer server;
        server.route("GET", "/slow",
                     [](const HttpRequest&)
                     {
                         auto r = HttpResponse::text(200, "late");
                         // Longer than the 10 s limit below, so a stop that sat out the delay
                         // would fail the test.
                         r.delay = 30s;
                         return r;
                     });
        Client http;
        // One idle kept-alive connection and one request waiting on a delay.
        ASSERT_TRUE(http.get(Context::background(), server.url("/fast")));
        client = std::thread([&] { (void)http.get(Context::background(), server.url("/slow")); });
        // The first request is /fast, so a count of two means /slow has arrived and its delay is
        // pending when stop is called.
        ASSERT_TRUE(nemra::test::waitFor([&] { return server.requestCount() >= 2; }, 5000ms));
        server.stop();
        // The thread uses the server and the client by reference, so it must end before this block
        // destroys them.
        client.join();
    }
    // Measured after the block, so the destructors count towards the limit as well.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}
