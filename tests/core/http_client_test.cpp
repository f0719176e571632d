/*
 * Runs Client against a TestHttpServer whose routes are lambdas set up by each test. Tests send
 * through the client, then compare the returned Result with what the server recorded, so both ends
 * of an exchange are covered. A status such as 404 or 503 counts as a response; errors stand for
 * transfers that break, pass a limit or are stopped. Tests of early stopping use routes that wait
 * ten seconds and require the call to return in under five, which leaves room for slow machines.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/http_client.h"
#include "support/sandbox.h"
#include "support/test_http_server.h"

using namespace std::chrono_literals;
using nemra::Context;
using nemra::Errc;
using nemra::net::Client;
using nemra::net::ClientOptions;
using nemra::net::Request;
using nemra::test::HttpRequest;
using nemra::test::HttpResponse;
using nemra::test::TestHttpServer;

namespace
{

using Clock = std::chrono::steady_clock;

// Lets a test look for a word such as "timeout" or "refused" in an error text without fixing its
// capitalisation.
std::string lower(std::string s)
{
    // The parameter is unsigned char because tolower is undefined for negative values, which plain
    // char can hold for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// GoogleTest builds a new fixture for each test, so routes, recorded requests and connection
// counts start afresh and tests can check exact totals.
class HttpClientTest : public ::testing::Test
{
protected:
    TestHttpServer server;
    // This context does not end by itself, so calls made with it are bounded only by the limits of
    // the client or the request.
    Context bg = Context::background();
};

} // namespace

TEST_F(HttpClientTest, GetReadsStatusHeadersAndBody)
{
    server.route("GET", "/hello",
                 [](const HttpRequest&)
                 {
                     auto r = HttpResponse::text(200, "привет");
                     // Two headers whose names differ only in case count as the same header, and
                     // the lookup below expects the later value, "second".
                     r.headers.emplace_back("X-Twice", "first");
                     r.headers.emplace_back("x-twice", "second");
                     return r;
                 });
    server.route("GET", "/down",
                 [](const HttpRequest&)
                 {
                     auto r = HttpResponse::text(503, "maintenance");
                     // The phrase differs from the standard one for 503, which shows that
                     // statusText repeats what the server sent instead of looking the code up in a
                     // table.
                     r.reason = "Tracker Is Down For Maintenance";
                     return r;
                 });

    Client client({.timeout = 5s, .userAgent = "nemra-test/1"});
    auto res = client.get(bg, server.url("/hello"), {{"Accept-Language", "ru"}});
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->statusText, "200 OK");
    EXPECT_EQ(res->body, "привет");
    EXPECT_EQ(res->url, server.url("/hello"));
    EXPECT_EQ(res->header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res->header("X-TWICE"), "second");
    // An absent header gives an empty optional, which differs from a header that was sent with an
    // empty value.
    EXPECT_FALSE(res->header("X-Missing"));

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("User-Agent"), "nemra-test/1");
    EXPECT_EQ(seen[0].header("Accept-Language"), "ru");

    // A non-2xx answer is a response, not an error; the fallback answers unknown paths with 404.
    auto missing = client.get(bg, server.url("/nothing"));
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->statusText, "404 Not Found");

    // A HEAD answer announces the length of the body a GET would bring, here 12 bytes for six
    // two-byte letters, but sends none of it. The client must not wait for those bytes.
    Request head;
    head.method = "HEAD";
    head.url = server.url("/hello");
    auto headRes = client.send(bg, head);
    ASSERT_TRUE(headRes) << headRes.error().message;
    EXPECT_EQ(headRes->status, 200);
    EXPECT_EQ(headRes->body, "");
    EXPECT_EQ(headRes->header("Content-Length"), std::to_string(std::string("привет").size()));

    auto down = client.get(bg, server.url("/down"));
    ASSERT_TRUE(down) << down.error().message;
    EXPECT_EQ(down->statusText, "503 Tracker Is Down For Maintenance");
    EXPECT_EQ(down->body, "maintenance");
}

TEST_F(HttpClientTest, PostSendsBodyAndHeaders)
{
    server.route("POST", "/form", [](const HttpRequest& r) { return HttpResponse::text(201, "got " + r.body); });
    Client client;
    Request req;
    req.method = "POST";
    req.url = server.url("/form");
    req.body = "nm=%D0%BC&f=1";
    // X-Empty checks that a header with an empty value is still sent and not dropped.
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Nemra", "1"}, {"X-Empty", ""}};
    auto res = client.send(bg, req);
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->body, "got nm=%D0%BC&f=1");

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, req.body);
    EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[0].header("X-Nemra"), "1");
    EXPECT_EQ(seen[0].header("X-Empty"), "");
    // With an Expect header the client could hold the body back until the server sends an interim
    // answer, so its absence is checked.
    EXPECT_FALSE(seen[0].header("Expect"));

    // Other methods carry their body too.
    server.route("PUT", "/item", [](const HttpRequest& r) { return HttpResponse::text(200, r.method + ":" + r.body); });
    // The request object is reused, so the headers set for the POST go along with this PUT as
    // well.
    req.method = "PUT";
    req.url = server.url("/item");
    req.body = "data";
    auto put = client.send(bg, req);
    ASSERT_TRUE(put) << put.error().message;
    EXPECT_EQ(put->body, "PUT:data");
}

TEST_F(HttpClientTest, FollowsAtMostTenRedirects)
{
    // /hop/N redirects to /hop/N-1; /hop/0 answers.
    server.route("GET", "/hop/*",
                 [this](const HttpRequest& r)
                 {
                     // "/hop/" is five characters long, so "/hop/10" leaves "10".
                     int n = std::stoi(r.path().substr(5));
                     if (n == 0)
                         return HttpResponse::text(200, "arrived");
                     // Mix absolute and relative locations and the redirect codes.
                     static const int codes[] = {301, 302, 307, 308};
                     auto next = "/hop/" + std::to_string(n - 1);
                     // For n = 10 this gives 307 with the relative "/hop/9", and for n = 9 it
                     // gives 302 with a full URL. Even steps are relative and odd ones absolute,
                     // so the chain exercises both forms and all four codes.
                     return HttpResponse::redirect(codes[n % 4], n % 2 ? server.url(next) : next);
                 });
    Client client({.timeout = 10s});
    auto ten = client.get(bg, server.url("/hop/10"));
    ASSERT_TRUE(ten) << ten.error().message;
    EXPECT_EQ(ten->status, 200);
    EXPECT_EQ(ten->statusText, "200 OK");
    EXPECT_EQ(ten->body, "arrived");
    // The response carries the URL that finally answered, not the one asked for.
    EXPECT_EQ(ten->url, server.url("/hop/0"));
    // Ten redirects make eleven requests: /hop/10 down to /hop/0.
    EXPECT_EQ(server.requestCount(), 11u);

    auto eleven = client.get(bg, server.url("/hop/11"));
    ASSERT_FALSE(eleven);
    EXPECT_NE(eleven.error().message.find("redirects"), std::string::npos) << eleven.error().message;
    // The error names the URL the caller asked for, not the hop at which the client gave up.
    EXPECT_NE(eleven.error().message.find(server.url("/hop/11")), std::string::npos) << eleven.error().message;

    // A 303 after a POST is fetched with GET, as browsers do.
    server.route("POST", "/submit", [](const HttpRequest&) { return HttpResponse::redirect(303, "/done"); });
    server.route("GET", "/done", [](const HttpRequest& r) { return HttpResponse::text(200, r.method + " done"); });
    Request post;
    post.method = "POST";
    post.url = server.url("/submit");
    post.body = "x=1";
    auto seeOther = client.send(bg, post);
    ASSERT_TRUE(seeOther) << seeOther.error().message;
    // The body echoes the method the server saw, and /done is registered for GET only, so a
    // repeated POST could not produce this text.
    EXPECT_EQ(seeOther->body, "GET done");
}

TEST_F(HttpClientTest, TimeLimitEndsTheRequest)
{
    server.route("GET", "/slow",
                 [](const HttpRequest&)
                 {
                     auto r = HttpResponse::text(200, "late");
                     r.delay = 10s;
                     return r;
                 });
    server.route("GET", "/fast", [](const HttpRequest&) { return HttpResponse::text(200, "quick"); });

    struct Case
    {
        std::chrono::milliseconds clientTimeout;
        std::chrono::milliseconds requestTimeout;
    };
    // The rows cover a limit on the client alone, a limit on the request alone, and a request
    // limit that replaces a longer one on the client. Zero means that this level sets no limit, so
    // in the first row the client's 200 ms must still apply.
    for (auto c : {Case{200ms, 0ms}, Case{0ms, 200ms}, Case{1h, 200ms}})
    {
        Client client({.timeout = c.clientTimeout});
        Request req;
        req.url = server.url("/slow");
        req.timeout = c.requestTimeout;
        auto start = Clock::now();
        auto res = client.send(bg, req);
        auto took = Clock::now() - start;
        ASSERT_FALSE(res);
        EXPECT_EQ(res.error().code, Errc::DeadlineExceeded);
        // A time limit set in the options is reported with "timeout" and the URL. It shares its
        // code with an expired context, whose message is different.
        EXPECT_NE(lower(res.error().message).find("timeout"), std::string::npos) << res.error().message;
        EXPECT_NE(res.error().message.find(req.url), std::string::npos) << res.error().message;
        EXPECT_LT(took, 5s);

        // The client stays usable.
        auto fast = client.get(bg, server.url("/fast"));
        ASSERT_TRUE(fast) << fast.error().message;
        EXPECT_EQ(fast->body, "quick");
    }
}

TEST_F(HttpClientTest, ContextEndStopsTheRequest)
{
    server.route("GET", "/slow",
                 [](const HttpRequest&)
                 {
                     auto r = HttpResponse::text(200, "late");
                     r.delay = 10s;
                     return r;
                 });
    Client client;

    {
        auto ctx = bg.withCancel();
        std::thread canceller(
            [&]
            {
                // Waiting until the server has the request makes the cancel strike during the
                // transfer and not before it. If the request does not arrive within five seconds,
                // the cancel still follows, so the call under test is released.
                nemra::test::waitFor([&] { return server.requestCount() >= 1; }, 5000ms);
                ctx.cancel();
            });
        auto start = Clock::now();
        auto res = client.get(ctx, server.url("/slow"));
        auto took = Clock::now() - start;
        // Join before any ASSERT: a failed one returns from the test, and destroying a thread that
        // is still joinable terminates the program.
        canceller.join();
        ASSERT_FALSE(res);
        EXPECT_EQ(res.error().code, Errc::Canceled);
        // When the context stops the call, its own message comes back unchanged, without the URL
        // that other transfer errors carry.
        EXPECT_EQ(res.error().message, "context canceled");
        EXPECT_LT(took, 5s);
    }
    {
        auto start = Clock::now();
        auto res = client.get(bg.withTimeout(200ms), server.url("/slow"));
        ASSERT_FALSE(res);
        EXPECT_EQ(res.error().code, Errc::DeadlineExceeded);
        EXPECT_EQ(res.error().message, "context deadline exceeded");
        EXPECT_LT(Clock::now() - start, 5s);
    }
    {
        // An already-ended context sends nothing.
        auto ctx = bg.withCancel();
        ctx.cancel();
        // The blocks above have already reached the server, so the count is compared with this
        // starting value and not with zero.
        auto before = server.requestCount();
        auto res = client.get(ctx, server.url("/slow"));
        ASSERT_FALSE(res);
        EXPECT_EQ(res.error().code, Errc::Canceled);
        EXPECT_EQ(server.requestCount(), before);
    }
}

TEST_F(HttpClientTest, BodyCapFailsTheRequest)
{
    // The routes hold this string by reference, and the server belongs to the fixture and outlives
    // it, so requests to them must finish inside the test body.
    const std::string big(1000, 'x');
    server.route("GET", "/sized", [&](const HttpRequest&) { return HttpResponse::text(200, big); });
    server.route("GET", "/chunked",
                 [&](const HttpRequest&)
                 {
                     // No length announced: the cap must be enforced while the body arrives.
                     HttpResponse r;
                     r.headers = {{"Transfer-Encoding", "chunked"}};
                     // 3e8 is 1000 in hexadecimal, the length of the single chunk, and the
                     // zero-length chunk ends the body. Changing the size of big means changing
                     // this number too.
                     r.body = "3e8\r\n" + big + "\r\n0\r\n\r\n";
                     return r;
                 });

    Client client({.maxBodyBytes = 100});
    for (const char* path : {"/sized", "/chunked"})
    {
        auto res = client.get(bg, server.url(path));
        ASSERT_FALSE(res) << path;
        EXPECT_NE(res.error().message.find("larger than 100 bytes"), std::string::npos) << res.error().message;
        EXPECT_NE(res.error().message.find(server.url(path)), std::string::npos) << res.error().message;

        // A request's own cap overrides the client's.
        Request req;
        req.url = server.url(path);
        // The cap equals the body length exactly, so this also fixes that the limit is inclusive:
        // 1000 bytes pass under a cap of 1000.
        req.maxBodyBytes = 1000;
        auto fits = client.send(bg, req);
        ASSERT_TRUE(fits) << path << ": " << fits.error().message;
        EXPECT_EQ(fits->body, big);
    }
}

TEST_F(HttpClientTest, StreamedBodyGoesToItsHandlerPastTheCap)
{
    std::string big(300'000, 'x');
    // The repeating alphabet makes a lost, doubled or misplaced piece show up in the comparison,
    // which a run of one letter would hide unless the length changed.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    server.route("GET", "/big", [&](const HttpRequest&) { return HttpResponse::text(200, big); });
    server.route("GET", "/redirect", [&](const HttpRequest&) { return HttpResponse::redirect(302, "/big"); });
    server.route("GET", "/missing", [&](const HttpRequest&) { return HttpResponse::text(404, "not here"); });
    Client client({.maxBodyBytes = 1000});

    for (const char* path : {"/big", "/redirect", "/missing"})
    {
        std::string got;
        std::vector<int> statuses;
        Request req;
        req.url = server.url(path);
        // The handler may run many times for one response, so it appends each piece. The status
        // and headers must already be complete at the first call, and an empty result lets the
        // transfer go on.
        req.onBody = [&](const nemra::net::Response& head, std::string_view piece) -> nemra::Result<void>
        {
            statuses.push_back(head.status);
            EXPECT_TRUE(head.header("Content-Length").has_value());
            got.append(piece);
            return {};
        };
        auto res = client.send(bg, req);
        ASSERT_TRUE(res) << path << ": " << res.error().message;
        // The body went to the handler, so none of it is kept in the response. This is also why
        // 300,000 bytes pass although the client's cap is 1000.
        EXPECT_TRUE(res->body.empty()) << path;
        bool found = std::string(path) != "/missing";
        // The body of a 404 is streamed like that of a 200, so a handler that stores a download
        // has to look at head.status first.
        EXPECT_EQ(res->status, found ? 200 : 404) << path;
        EXPECT_EQ(got, found ? big : "not here") << path;
        // The redirect's own answer never reaches the handler.
        ASSERT_FALSE(statuses.empty());
        EXPECT_TRUE(std::ranges::all_of(statuses, [&](int s) { return s == res->status; })) << path;
    }

    // The handler's error ends the transfer and is what send gives.
    int pieces = 0;
    Request req;
    req.url = server.url("/big");
    req.onBody = [&](const nemra::net::Response&, std::string_view) -> nemra::Result<void>
    {
        ++pieces;
        return nemra::fail("disk full");
    };
    auto res = client.send(bg, req);
    ASSERT_FALSE(res);
    // The handler's message arrives as it was given, with no URL or other text added.
    EXPECT_EQ(res.error().message, "disk full");
    // One call only: once the handler has failed, it must not be handed further pieces of the same
    // body.
    EXPECT_EQ(pieces, 1);
}

TEST_F(HttpClientTest, TruncatingCapKeepsTheFirstBytes)
{
    std::string big(5000, 'x');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    server.route("GET", "/big", [&](const HttpRequest&) { return HttpResponse::text(404, big); });
    server.route("GET", "/small", [&](const HttpRequest&) { return HttpResponse::text(200, "short"); });

    Client client({.maxBodyBytes = 1000});
    for (const char* path : {"/big", "/small"})
    {
        Request req;
        req.url = server.url(path);
        // With this flag the cap cuts the body and the call succeeds, while without it the same
        // excess makes the request fail. The client's cap of 1000 still sets the length, so 5000
        // bytes become the first 1000 and "short" stays whole.
        req.truncateBody = true;
        auto res = client.send(bg, req);
        ASSERT_TRUE(res) << path << ": " << res.error().message;
        if (std::string(path) == "/big")
        {
            // The status still comes through when the body is cut.
            EXPECT_EQ(res->status, 404);
            EXPECT_EQ(res->body, big.substr(0, 1000));
        }
        else
            EXPECT_EQ(res->body, "short");
    }
    // The client stays usable after a cut transfer.
    auto again = client.get(bg, server.url("/small"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, "short");
}

TEST_F(HttpClientTest, ReusesOneConnectionForSequentialRequests)
{
    server.route("GET", "/*", [](const HttpRequest& r) { return HttpResponse::text(200, r.path()); });
    Client client;
    for (int i = 0; i < 3; ++i)
    {
        auto res = client.get(bg, server.url("/n" + std::to_string(i)));
        ASSERT_TRUE(res) << res.error().message;
        EXPECT_EQ(res->body, "/n" + std::to_string(i));
    }
    // Each call finishes before the next begins, so the connection is free to be used again. A
    // second connection would mean the client had dropped it between requests.
    EXPECT_EQ(server.connectionCount(), 1u);
    for (const auto& r : server.requests())
        EXPECT_EQ(r.connection, 0u);
}

TEST_F(HttpClientTest, ManyThreadsShareOneClient)
{
    server.route("GET", "/echo/*",
                 [](const HttpRequest& r)
                 {
                     // "/echo/" is six characters long, so "/echo/3-7" is answered with "3-7".
                     auto res = HttpResponse::text(200, r.path().substr(6));
                     // The short delay keeps requests open long enough for threads to overlap in
                     // the client.
                     res.delay = 5ms;
                     return res;
                 });
    Client client({.timeout = 30s});
    constexpr int kThreads = 8;
    constexpr int kEach = 10;
    std::atomic<int> good{0};
    // Each thread writes only its own slot and the vector does not grow, so the slots need no
    // lock. A slot holds the thread's last failure.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        // t is captured by value because the loop changes it while threads are starting; the other
        // captures are shared by reference and outlive the joins.
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kEach; ++i)
                {
                    // The id is unique to one request, so an answer delivered to the wrong thread
                    // is noticed.
                    auto id = std::to_string(t) + "-" + std::to_string(i);
                    auto res = client.get(bg, server.url("/echo/" + id));
                    if (res && res->status == 200 && res->body == id)
                        ++good;
                    else
                        failures[t] = res ? "wrong answer " + res->body : res.error().message;
                }
            });
    }
    // The joins must come first, since the failure strings may be read only after their threads
    // have stopped writing them.
    for (auto& th : threads)
        th.join();
    for (const auto& f : failures)
        EXPECT_EQ(f, "");
    EXPECT_EQ(good.load(), kThreads * kEach);
    EXPECT_EQ(server.requestCount(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(HttpClientTest, BrokenAnswersAreErrors)
{
    server.route("GET", "/hangup",
                 [](const HttpRequest&)
                 {
                     HttpResponse r;
                     r.closeWithoutAnswer = true;
                     return r;
                 });
    server.route("GET", "/short",
                 [](const HttpRequest&)
                 {
                     auto r = HttpResponse::text(200, std::string(500, 'y'));
                     // Only 100 of the 500 bytes arrive. The client must report an error and not
                     // pass the shorter body off as complete.
                     r.truncateBodyAt = 100;
                     return r;
                 });
    server.route("GET", "/garbage",
                 [](const HttpRequest&)
                 {
                     HttpResponse r;
                     r.raw = "this is not http\r\n\r\n";
                     r.close = true;
                     return r;
                 });
    Client client({.timeout = 5s});
    for (const char* path : {"/hangup", "/short", "/garbage"})
    {
        auto res = client.get(bg, server.url(path));
        ASSERT_FALSE(res) << path;
        EXPECT_NE(res.error().message.find(server.url(path)), std::string::npos) << res.error().message;
    }

    // A port nobody listens on any more.
    std::string gone;
    {
        // The inner server lives just long enough to supply a URL with a real port. Once it is
        // destroyed nothing accepts connections there, so the connection is refused at once
        // instead of timing out.
        TestHttpServer other;
        gone = other.url("/x");
    }
    auto refused = client.get(bg, gone);
    ASSERT_FALSE(refused);
    EXPECT_NE(lower(refused.error().message).find("refused"), std::string::npos) << refused.error().message;

    // A scheme the client does not handle is an error result, not a crash or an attempt over HTTP.
    auto bad = client.get(bg, "ftp://127.0.0.1/file");
    EXPECT_FALSE(bad);
}

TEST_F(HttpClientTest, AcceptsGzip)
{
    static const char gz[] = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\xd7\x51\x48\xaf\xca\x2c\x50"
                             "\xc8\x18\x01\x6c\x00\xa4\xfd\x8e\x8a\xf0\x00\x00\x00";
    server.route("GET", "/gz",
                 [](const HttpRequest&)
                 {
                     HttpResponse r;
                     r.headers = {{"Content-Encoding", "gzip"}};
                     // The length is passed explicitly because the data contains zero bytes, at
                     // which a plain C string would stop. Subtracting one leaves out the
                     // terminator that the compiler adds to the literal.
                     r.body.assign(gz, sizeof(gz) - 1);
                     return r;
                 });
    Client client;
    auto res = client.get(bg, server.url("/gz"));
    ASSERT_TRUE(res) << res.error().message;
    std::string expected;
    // Twenty repeats of twelve characters make 240 bytes, which the caller must receive already
    // unpacked.
    for (int i = 0; i < 20; ++i)
        expected += "hello, gzip ";
    EXPECT_EQ(res->body, expected);
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The test sets no headers of its own, so the offer of gzip must come from the client.
    EXPECT_NE(seen[0].header("Accept-Encoding").value_or("").find("gzip"), std::string::npos);
}
