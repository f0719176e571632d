/*
 * Drives a real listener over loopback sockets, with the server in a background thread and raw
 * clients in the test, so that exact bytes, pauses and disconnects can be tried. Handlers report
 * back through atomics or data under a mutex, as they run on the server's threads. The tests cover
 * keeping connections open, streaming, cancelling, refusing bad or unwanted clients, timeouts, the
 * connection cap and shutdown. Data captured by a handler is declared before its LiveServer, so
 * the server is stopped and joined before that data goes away.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "http/transport.h"
#include "support/log_capture.h"
#include "support/raw_client.h"
#include "support/sandbox.h"

using namespace std::chrono_literals;
using namespace nemra::http;
using nemra::test::fetch;
using nemra::test::RawConn;
using nemra::test::waitFor;

namespace
{

// A listener on 127.0.0.1:0 serving in a background thread, stopped at the end of the test.
class LiveServer
{
public:
    // Binds before the thread starts, so port() is valid as soon as the constructor returns. A
    // failed bind throws, because a constructor can't use the ASSERT macros, which return from the
    // function.
    explicit LiveServer(Handler h, TransportOptions opt = {})
    {
        auto l = Listener::bind("127.0.0.1:0", opt);
        if (!l)
            throw std::runtime_error(l.error().what());
        listener_ = std::move(*l);
        // The lambda is mutable so that the handler can be moved on into serve(). The result lands
        // in ended_ from this thread.
        thread_ = std::thread([this, h = std::move(h)]() mutable { ended_ = listener_->serve(std::move(h)); });
    }
    ~LiveServer() { close(); }
    // Closes the listener and waits for serve() to return.
    void close()
    {
        // Makes a second call harmless: a test may close the server itself and the destructor will
        // call this again.
        if (!thread_.joinable())
            return;
        // serve() returns only after this, so joining first would wait forever.
        listener_->close();
        thread_.join();
    }
    [[nodiscard]] std::uint16_t port() const { return listener_->port(); }
    // Read this only after close(): the join there is what makes the other thread's write visible.
    [[nodiscard]] const nemra::Error& ended() const { return ended_; }

private:
    std::unique_ptr<Listener> listener_;
    // Started in the constructor's body, when ended_ below already exists, so the thread can't
    // write to an unbuilt member.
    std::thread thread_;
    nemra::Error ended_;
};

// Whatever is passed as extra must be whole header lines, each with its own line break; the last
// one added here is the blank line that ends the head.
std::string get(const std::string& target, const std::string& extra = "")
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// Gives a fixed pattern in pieces of odd sizes, counting the calls.
class PatternSource : public BodySource
{
public:
    PatternSource(std::size_t total, std::atomic<int>& reads)
        : total_(total)
        , reads_(reads)
    {
    }
    nemra::Result<std::size_t> read(char* buf, std::size_t n) override
    {
        // Counts every call, the final one that returns zero included, so a count of 0 means that
        // the body was not touched.
        ++reads_;
        // The smallest of the buffer, what is left and 70001. At the end nothing is left, so the
        // result is 0, which ends the body; pos_ can't pass total_.
        std::size_t k = std::min({n, total_ - pos_, std::size_t{70'001}});
        // The letter depends on the position in the whole body, not in this piece, so the joined
        // pieces equal pattern() whatever their sizes.
        for (std::size_t i = 0; i < k; ++i)
            buf[i] = static_cast<char>('a' + (pos_ + i) % 26);
        pos_ += k;
        return k;
    }

private:
    std::size_t total_;
    std::size_t pos_ = 0;
    // Refers to the test's counter, which must outlive the source.
    std::atomic<int>& reads_;
};

std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

Handler echoHandler()
{
    return [](Request& req)
    {
        Reply r;
        r.setHeader("Content-Type", "text/plain");
        // Puts everything the transport parsed into one line. The peer is the address without its
        // port, which changes with each connection.
        r.body = req.method + " " + req.path + " q=" + req.query("q") + " body=" + req.body + " peer=" + req.remoteAddr;
        return r;
    };
}

} // namespace

TEST(Transport, KeepAliveServesManyRequestsOnOneConnection)
{
    LiveServer srv(echoHandler());
    RawConn c(srv.port());
    ASSERT_TRUE(c.connected());
    for (int i = 0; i < 3; ++i)
    {
        // The query is split before it is decoded: %26 becomes an ampersand inside q and does not
        // start a new parameter. %20 in the path becomes a space.
        c.send(get("/a%20b?q=x%26y&z=" + std::to_string(i)));
        auto r = c.read();
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, "GET /a b q=x&y body= peer=127.0.0.1");
        EXPECT_NE(r->header("date"), "");
        // Staying open is the default in HTTP/1.1, so the reply says nothing about it.
        EXPECT_EQ(r->header("connection"), "");
    }
    // A body, and two requests in one write answered in order.
    c.send("POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello" + get("/second"));
    // The server must stop after the five body bytes and keep the rest for the next request, or
    // the second reply would be lost or garbled.
    auto first = c.read();
    auto second = c.read();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->body, "POST /p q= body=hello peer=127.0.0.1");
    EXPECT_EQ(second->body, "GET /second q= body= peer=127.0.0.1");

    c.send(get("/last", "Connection: close\r\n"));
    auto last = c.read();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->header("connection"), "close");
    EXPECT_TRUE(c.closedWithin(2s));

    RawConn old(srv.port());
    old.send("GET /old HTTP/1.0\r\n\r\n");
    auto r10 = old.read();
    ASSERT_TRUE(r10);
    EXPECT_EQ(r10->body, "GET /old q= body= peer=127.0.0.1");
    EXPECT_TRUE(old.closedWithin(2s)) << "HTTP/1.0 without keep-alive ends after one reply";
}

TEST(Transport, ExpectContinueGetsTheBodyRead)
{
    LiveServer srv(echoHandler());
    RawConn c(srv.port());
    // Sends the head alone. The client holds its body back until the 100 arrives, so a server that
    // just waited for the body would leave both sides waiting.
    c.send("POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
    auto interim = c.read();
    ASSERT_TRUE(interim);
    EXPECT_EQ(interim->status, 100);
    c.send("abc");
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "POST /up q= body=abc peer=127.0.0.1");
}

TEST(Transport, SlowHandlerBlocksNobodyElse)
{
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> waiting{0};
    LiveServer srv(
        [&](Request& req)
        {
            if (req.path == "/slow")
            {
                // cv.wait gives up the lock while it sleeps, so both slow requests can be inside
                // the handler together.
                std::unique_lock lock(mu);
                ++waiting;
                cv.wait(lock, [&] { return release; });
            }
            Reply r;
            r.body = req.path;
            return r;
        });
    RawConn slow1(srv.port()), slow2(srv.port());
    slow1.send(get("/slow"));
    slow2.send(get("/slow"));
    // The fast requests prove something only once both slow handlers are known to be blocked.
    ASSERT_TRUE(waitFor([&] { return waiting == 2; }, 5s));

    for (int i = 0; i < 5; ++i)
    {
        auto fast = fetch(srv.port(), "GET", "/fast");
        ASSERT_TRUE(fast);
        EXPECT_EQ(fast->body, "/fast");
    }
    {
        // Set under the mutex, so a handler can't check the flag, miss the notification and then
        // sleep on.
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    auto r1 = slow1.read();
    auto r2 = slow2.read();
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(r1->body, "/slow");
}

TEST(Transport, ClientGoingAwayCancelsTheRequestContext)
{
    std::atomic<int> started{0};
    std::atomic<int> cancelled{0};
    LiveServer srv(
        [&](Request& req)
        {
            ++started;
            // A false result means that the context ended before the time was up. If the departure
            // went unnoticed, the handler would sleep for the full minute, far past the 5 s waits
            // below.
            if (!req.ctx.sleepFor(60s))
                ++cancelled;
            return errorReply(500, "should not be read");
        });

    RawConn closer(srv.port());
    closer.send(get("/wait"));
    ASSERT_TRUE(waitFor([&] { return started == 1; }, 5s));
    closer.close();
    EXPECT_TRUE(waitFor([&] { return cancelled == 1; }, 5s));

    RawConn resetter(srv.port());
    resetter.send(get("/wait"));
    ASSERT_TRUE(waitFor([&] { return started == 2; }, 5s));
    resetter.reset();
    EXPECT_TRUE(waitFor([&] { return cancelled == 2; }, 5s));

    // A pipelined second request is not taken for a departure.
    RawConn pipelined(srv.port());
    pipelined.send(get("/wait"));
    ASSERT_TRUE(waitFor([&] { return started == 3; }, 5s));
    pipelined.send(get("/next"));
    // Gives a wrong cancellation time to show. The count must still be 2, from the two clients
    // that really left.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(cancelled, 2);
    pipelined.close();
    // The handler waits on any path, so /next may be started and cancelled as well; hence at least
    // 3 and not exactly 3.
    EXPECT_TRUE(waitFor([&] { return cancelled >= 3; }, 5s)) << "closing still reaches the handler's context";
}

TEST(Transport, StreamedBodiesWithLengthChunkedAndHead)
{
    // Not a multiple of 70001 or of 26, so both the last piece and the last run of letters are
    // incomplete.
    constexpr std::size_t kSize = 1'000'003;
    std::atomic<int> reads{0};
    LiveServer srv(
        [&](Request& req)
        {
            Reply r;
            r.setHeader("Content-Type", "video/x-matroska");
            r.stream = std::make_shared<PatternSource>(kSize, reads);
            // Without a length an HTTP/1.1 reply has to be sent in chunks, so this one path picks
            // the other framing.
            if (req.path != "/chunked")
                r.contentLength = kSize;
            // Handlers can't break the framing: the transport owns these.
            r.setHeader("Content-Length", "1");
            r.setHeader("Transfer-Encoding", "gzip");
            return r;
        });

    RawConn c(srv.port());
    c.send("HEAD /file HTTP/1.1\r\nHost: h\r\n\r\n");
    // Passing true takes the head alone. The reply names a length but no body follows, so waiting
    // for one would hang.
    auto head = c.read(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("content-length"), std::to_string(kSize));
    EXPECT_EQ(head->header("content-type"), "video/x-matroska");
    EXPECT_EQ(reads, 0) << "HEAD must not pull the body";

    // Uses the same connection, so a stray body byte after the HEAD reply would be read as the
    // start of this one.
    c.send(get("/file"));
    auto full = c.read();
    ASSERT_TRUE(full);
    EXPECT_EQ(full->header("content-length"), std::to_string(kSize));
    EXPECT_EQ(full->header("transfer-encoding"), "");
    EXPECT_TRUE(full->body == pattern(kSize)) << "body differs, size " << full->body.size();

    c.send(get("/chunked"));
    auto chunked = c.read();
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->header("transfer-encoding"), "chunked");
    // The client has removed the chunk lines by now, so the same pattern is expected as with a
    // length.
    EXPECT_TRUE(chunked->body == pattern(kSize)) << "body differs, size " << chunked->body.size();

    // Still usable after both.
    c.send(get("/file"));
    EXPECT_TRUE(c.read());
}

TEST(Transport, SharedBodyIsSentWholeToEveryRequestAndLeftIntact)
{
    // Larger than one socket write, so a partial send would show as a short or shifted body.
    auto bytes = std::make_shared<const std::string>(pattern(600'000));
    // The handler holds its own reference to the string, and every reply points at that one string
    // without a copy.
    LiveServer srv(
        [bytes](Request&)
        {
            Reply r;
            r.setHeader("Content-Type", "image/jpeg");
            r.sharedBody = bytes;
            return r;
        });
    RawConn c(srv.port());
    ASSERT_TRUE(c.connected());
    for (int i = 0; i < 3; ++i)
    {
        c.send(get("/img"));
        auto r = c.read();
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->header("content-length"), "600000");
        EXPECT_TRUE(r->body == *bytes) << i;
    }
    c.send("HEAD /img HTTP/1.1\r\nHost: h\r\n\r\n");
    auto head = c.read(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->header("content-length"), "600000");
    // No body followed the HEAD reply: the next answer starts where it should.
    c.send(get("/img"));
    auto after = c.read();
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->body == *bytes);
    // The checks above compare with the shared string itself and would not notice a change made to
    // both. A freshly built pattern does.
    EXPECT_TRUE(*bytes == pattern(600'000));
}

TEST(Transport, ShortStreamClosesTheConnection)
{
    std::atomic<int> reads{0};
    LiveServer srv(
        [&](Request&)
        {
            Reply r;
            r.stream = std::make_shared<PatternSource>(1000, reads);
            // Promises 5000 bytes while the source ends after 1000. The head is already out by
            // then, so closing is the only way to tell the client that the body is incomplete.
            r.contentLength = 5000;
            return r;
        });
    RawConn c(srv.port());
    c.send(get("/short"));
    auto r = c.read(true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->header("content-length"), "5000");
    // Asks for all 5000 and gets what was sent before the close.
    EXPECT_EQ(c.readUpTo(5000).size(), 1000u);
    EXPECT_TRUE(c.closedWithin(2s));
}

TEST(Transport, ClientLeavingMidStreamEndsTheSource)
{
    // The source is let go once the connection's thread is done with the reply.
    std::atomic<bool> released{false};
    class BlockingSource : public BodySource
    {
    public:
        BlockingSource(nemra::Context ctx, std::atomic<bool>& released)
            : ctx_(std::move(ctx))
            , released_(released)
        {
        }
        // The flag tells the test that the last reference to the source is gone.
        ~BlockingSource() override { released_ = true; }
        nemra::Result<std::size_t> read(char* buf, std::size_t n) override
        {
            // The first read gives ten bytes, so the client can see that the body has begun. The
            // next one blocks, which puts the server in the middle of a stream when the client
            // leaves.
            if (first_)
            {
                first_ = false;
                std::fill_n(buf, std::min<std::size_t>(n, 10), 'x');
                return std::min<std::size_t>(n, 10);
            }
            // Waits for data that never comes, like a reader waiting on a missing piece.
            ctx_.sleepFor(60s);
            // Reached at once when the context is cancelled; the error ends the reply well short
            // of the promised million bytes.
            return nemra::fail(nemra::canceledError());
        }

    private:
        nemra::Context ctx_;
        std::atomic<bool>& released_;
        bool first_ = true;
    };
    std::mutex mu;
    std::optional<nemra::Context> requestCtx;
    LiveServer srv(
        [&](Request& req)
        {
            {
                std::lock_guard lock(mu);
                // The copy is kept to look at after the request is over, so it must share its
                // cancelled state with the context the source waits on.
                requestCtx = req.ctx;
            }
            Reply r;
            r.stream = std::make_shared<BlockingSource>(req.ctx, released);
            r.contentLength = 1'000'000;
            return r;
        });
    RawConn c(srv.port());
    c.send(get("/stream"));
    ASSERT_TRUE(c.read(true));
    EXPECT_EQ(c.readUpTo(10), "xxxxxxxxxx");
    c.close();
    // The source sleeps for up to 60 s unless cancelled, so a release within 5 s shows that the
    // departure reached it.
    EXPECT_TRUE(waitFor([&] { return released.load(); }, 5s));
    // The handler writes requestCtx on a server thread, so the test takes the same lock to read
    // it.
    std::lock_guard lock(mu);
    ASSERT_TRUE(requestCtx);
    EXPECT_TRUE(requestCtx->done());
}

TEST(Transport, AfterSendRunsOnceTheReplyIsOut)
{
    std::atomic<bool> ran{false};
    LiveServer srv(
        [&](Request&)
        {
            Reply r;
            r.status = 204;
            r.afterSend = [&]
            {
                // Runs on the server's side after the send, so the client may have its reply a
                // moment earlier. That is why the test polls for the flag.
                ran = true;
            };
            return r;
        });
    auto r = fetch(srv.port(), "POST", "/quit");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 204);
    // A 204 has no body, so it must not state a length, not even zero.
    EXPECT_EQ(r->header("content-length"), "");
    EXPECT_TRUE(waitFor([&] { return ran.load(); }, 5s));
}

TEST(Transport, MalformedRequestsAreRefusedWithoutHarm)
{
    // Stays at 0 through all the bad requests: each is refused before a handler sees it.
    std::atomic<int> handled{0};
    LiveServer srv(
        [&](Request&)
        {
            ++handled;
            Reply r;
            r.body = "ok";
            return r;
        });
    struct Case
    {
        std::string name;
        std::string bytes;
        int status;
    };
    // The first row needs an explicit length because it holds zero bytes. The long header has 9216
    // bytes against a limit of 8192. The oversized body is refused on its stated length alone, as
    // no body is sent.
    const Case cases[] = {
        {"binary garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 16), 400},
        {"bad request line", "HELLO THERE\r\n\r\n", 400},
        {"bad version", "GET / HTTP/9\r\n\r\n", 400},
        {"header without colon", "GET / HTTP/1.1\r\nHost h\r\n\r\n", 400},
        {"header over 8 KiB", "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(9 * 1024, 'a') + "\r\n\r\n", 431},
        {"two Host headers", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"bad escape in path", "GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"relative target", "GET api/ping HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"bad content length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -4\r\n\r\n", 400},
        {"body over the limit", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999\r\n\r\n", 413},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each row needs its own connection, because after a refusal the server can't tell where a
        // next request would start and closes.
        RawConn conn(srv.port());
        conn.send(c.bytes);
        auto r = conn.read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->header("connection"), "close");
        EXPECT_TRUE(conn.closedWithin(3s));
    }
    EXPECT_EQ(handled, 0);
    // The same server must still answer a good request after all the bad ones.
    auto ok = fetch(srv.port(), "GET", "/");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->body, "ok");

    // An absolute-form target is read as its path.
    RawConn abs(srv.port());
    abs.send("GET http://127.0.0.1:9200/x?y=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    auto absReply = abs.read();
    ASSERT_TRUE(absReply);
    EXPECT_EQ(absReply->status, 200);
}

TEST(Transport, HandlerExceptionBecomes500)
{
    LiveServer srv(
        [](Request& req) -> Reply
        {
            if (req.path == "/odd")
                throw 42;
            throw std::runtime_error("boom");
        });
    for (const char* target : {"/", "/odd"})
    {
        auto r = fetch(srv.port(), "GET", target);
        ASSERT_TRUE(r) << target;
        EXPECT_EQ(r->status, 500);
        // The reply has a fixed text for both; "boom" is not passed on to the client.
        EXPECT_EQ(r->body, "internal server error\n");
    }
    EXPECT_TRUE(fetch(srv.port(), "GET", "/"));
}

TEST(Transport, UnfinishedAndIdleConnectionsCloseAfterTheHeaderTimeout)
{
    LiveServer srv(echoHandler()); // the production limit of 10 s
    auto start = std::chrono::steady_clock::now();
    // Three ways to hold a connection without using it: a head without its blank line, silence
    // after a finished reply, and nothing sent at all.
    RawConn partial(srv.port());
    partial.send("GET /never HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n");
    RawConn idle(srv.port());
    idle.send(get("/once"));
    ASSERT_TRUE(idle.read());
    RawConn silent(srv.port());

    // Meanwhile everyone else is served at once.
    auto during = std::chrono::steady_clock::now();
    auto r = fetch(srv.port(), "GET", "/other");
    ASSERT_TRUE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - during, 2s);

    // The other two were opened right after this one, so their limits run out at nearly the same
    // time and 5 s more is enough for them.
    EXPECT_TRUE(partial.closedWithin(15s));
    auto partialAfter = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(idle.closedWithin(5s));
    EXPECT_TRUE(silent.closedWithin(5s));
    // Half a second below the 10 s limit, to allow for timers. It shows that the connection was
    // not dropped early.
    EXPECT_GE(partialAfter, 9500ms);
    EXPECT_LE(partialAfter, 13s);
}

TEST(Transport, BindErrorsReadLikeGo)
{
    {
        // Holds the port until the end of this block, so the bind below is sure to find it in use.
        nemra::test::TakenPort port;
        const std::string& taken = port.address();
        auto busy = Listener::bind(taken);
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error().what(), "listen tcp " + taken + ": bind: address already in use");
    }

    auto noPort = Listener::bind("9200");
    ASSERT_FALSE(noPort);
    EXPECT_EQ(noPort.error().what(), "listen tcp: address 9200: missing port in address");
    // Service names are not looked up, and 70000 is above the highest port, 65535.
    EXPECT_FALSE(Listener::bind("127.0.0.1:http2"));
    EXPECT_FALSE(Listener::bind("127.0.0.1:70000"));

    for (const char* ok : {"127.0.0.1:0", ":0", "[::1]:0", "localhost:0"})
    {
        auto l = Listener::bind(ok);
        EXPECT_TRUE(l) << ok << ": " << (l ? "" : l.error().what());
        if (l)
        {
            // The bind asked for port 0, so port() has to give the number the system chose and not
            // the one requested.
            EXPECT_NE((*l)->port(), 0);
        }
    }
}

TEST(Transport, StalledAndTricklingBodiesAreCutOffAtTheBodyTimeout)
{
    std::atomic<int> handled{0};
    TransportOptions opt;
    opt.bodyTimeout = 1s;
    LiveServer srv(
        [&](Request&)
        {
            ++handled;
            return Reply{};
        },
        opt);

    auto start = std::chrono::steady_clock::now();
    RawConn stalled(srv.port());
    // Promises 100 bytes and sends 8, then nothing.
    stalled.send("POST /api/open HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"kind\":");
    RawConn trickling(srv.port());
    trickling.send("POST /api/open HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n");
    // A byte now and then must not stretch the limit: it counts for the whole body.
    bool cut = false;
    // Thirty rounds of up to 100 ms make about 3 s, well past the limit of 1 s. If each byte
    // restarted the timer, no round would see the connection cut.
    for (int i = 0; i < 30 && !cut; ++i)
    {
        // The cut can show up either as a failed send or as a close seen while waiting.
        cut = !trickling.send("x") || trickling.closedWithin(100ms);
    }
    EXPECT_TRUE(cut);
    EXPECT_TRUE(stalled.closedWithin(5s));
    auto elapsed = std::chrono::steady_clock::now() - start;
    // A little under the limit of 1 s, to allow for timers; an earlier cut would mean that
    // something else ended the connections.
    EXPECT_GE(elapsed, 900ms);
    EXPECT_LT(elapsed, 5s);
    EXPECT_EQ(handled, 0);

    // A body that arrives in time, even in pieces, is served.
    RawConn ok(srv.port());
    // Two bytes now and two after 300 ms make up the promised four within the limit.
    ok.send("POST /api/open HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\nab");
    std::this_thread::sleep_for(300ms);
    ok.send("cd");
    auto r = ok.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(handled, 1);
}

TEST(Transport, PeerFromOutsideIsRefusedBeforeItsBodyIsRead)
{
    // A public address is turned away, while a private one and loopback are let in.
    EXPECT_FALSE(TransportOptions{}.allowPeer("8.8.8.8")) << "the home rule is the default";
    EXPECT_TRUE(TransportOptions{}.allowPeer("192.168.1.20"));
    EXPECT_TRUE(TransportOptions{}.allowPeer("127.0.0.1"));

    std::atomic<int> handled{0};
    std::mutex mu;
    std::vector<std::string> asked;
    TransportOptions opt;
    // Loopback stands in for a peer from elsewhere.
    opt.allowPeer = [&](std::string_view peer)
    {
        // The server calls this from its own threads, so the list needs the lock.
        std::lock_guard lock(mu);
        asked.emplace_back(peer);
        return false;
    };
    LiveServer srv(
        [&](Request&)
        {
            ++handled;
            return Reply{};
        },
        opt);

    // The bodies are held back in three ways: by length, behind Expect, and as a chunk that
    // announces 16 bytes (hex 10) but brings 3. The last request has no body and is refused as
    // well.
    const std::string requests[] = {
        // The body never comes: the answer can't wait for it.
        "POST /api/open HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n",
        "POST /api/open HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\nExpect: 100-continue\r\n\r\n",
        "POST /api/open HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc",
        "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
    };
    for (const std::string& bytes : requests)
    {
        SCOPED_TRACE(bytes);
        RawConn c(srv.port());
        c.send(bytes);
        // The wait of 3 s fails the test if the server holds its answer until a body arrives.
        auto r = c.read(false, 3s);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403) << "no 100 Continue either";
        EXPECT_EQ(r->body, "forbidden\n");
        EXPECT_EQ(r->header("x-content-type-options"), "nosniff");
        EXPECT_TRUE(c.closedWithin(3s));
    }
    EXPECT_EQ(handled, 0);
    std::lock_guard lock(mu);
    // Four connections, four questions: the peer is checked once for each.
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0], "127.0.0.1");
}

TEST(Transport, ConnectionsOverTheCapAreRefusedAtOnceAndLoggedOnce)
{
    // Declared before the server, so it catches lines from the server's whole life.
    nemra::test::LogCapture logs;
    TransportOptions opt;
    // One place goes to the viewer, which leaves five for the flood of nine; the last four find
    // the cap reached.
    opt.maxConnections = 6;
    LiveServer srv(
        [](Request& req)
        {
            Reply r;
            r.body = req.path;
            return r;
        },
        opt);

    // The viewer's window, connected before the flood.
    RawConn viewer(srv.port());
    viewer.send(get("/api/ping"));
    ASSERT_TRUE(viewer.read());

    std::vector<std::unique_ptr<RawConn>> flood;
    for (int i = 0; i < 9; ++i)
    {
        flood.push_back(std::make_unique<RawConn>(srv.port()));
        // The header line is left open, so the connection keeps its place while the server waits
        // for the rest.
        flood.back()->send("GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    }
    // Five fill the cap and wait for their header; the other four are turned away.
    for (int i = 5; i < 9; ++i)
    {
        SCOPED_TRACE(i);
        auto r = flood[i]->read(false, 2s);
        // The server may close while the client's bytes are still unread, which can reset the
        // connection and lose the 503. So the status is checked only if a reply came, but the
        // close is required.
        if (r)
        {
            EXPECT_EQ(r->status, 503);
        }
        EXPECT_TRUE(flood[i]->closedWithin(2s));
    }
    // The five that got in are still open: the newcomers are refused, and nobody is pushed out to
    // make room.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(flood[i]->closedWithin(50ms)) << i;

    // The viewer keeps its place between requests, so it is answered while the cap is reached.
    viewer.send(get("/api/ping"));
    auto during = viewer.read(false, 2s);
    ASSERT_TRUE(during);
    EXPECT_EQ(during->body, "/api/ping");

    flood.clear();
    std::optional<nemra::test::RawResponse> after;
    // The server notices the closed connections in its own time, so early tries may still be
    // refused. The loop repeats until one gets a 200.
    EXPECT_TRUE(waitFor(
        [&]
        {
            after = fetch(srv.port(), "GET", "/again");
            return after && after->status == 200;
        },
        5s));

    auto lines = logs.lines();
    auto count = [&](std::string_view needle)
    {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(needle) != std::string::npos; });
    };
    // At least four connections were refused, yet each of the two messages may appear only once,
    // so a flood can't fill the log.
    EXPECT_EQ(count("connection limit reached; refusing new connections limit=6"), 1);
    EXPECT_EQ(count("refused="), 1);
}

TEST(Transport, CloseCancelsRunningRequestsAndWaitsForThem)
{
    // Waits for data that never comes, like a stream reader waiting on a missing piece.
    class StalledSource : public BodySource
    {
    public:
        StalledSource(nemra::Context ctx, std::atomic<int>& released)
            : ctx_(std::move(ctx))
            , released_(released)
        {
        }
        // Counts up when the server lets go of the source, which must happen before close()
        // returns.
        ~StalledSource() override { ++released_; }
        nemra::Result<std::size_t> read(char* buf, std::size_t n) override
        {
            if (first_)
            {
                first_ = false;
                std::fill_n(buf, std::min<std::size_t>(n, 10), 'x');
                return std::min<std::size_t>(n, 10);
            }
            // Returns early only through the context, so without a cancel from close() the
            // shutdown would take up to a minute.
            ctx_.sleepFor(60s);
            return nemra::fail(nemra::canceledError());
        }

    private:
        nemra::Context ctx_;
        std::atomic<int>& released_;
        bool first_ = true;
    };
    std::atomic<int> started{0};
    std::atomic<int> cancelled{0};
    std::atomic<int> returned{0};
    std::atomic<int> released{0};
    LiveServer srv(
        [&](Request& req)
        {
            if (req.path == "/stream")
            {
                Reply r;
                r.stream = std::make_shared<StalledSource>(req.ctx, released);
                r.contentLength = 1'000'000;
                return r;
            }
            // Counted only on the waiting path; the stream is followed through released instead.
            ++started;
            if (!req.ctx.sleepFor(60s))
                ++cancelled;
            ++returned;
            return errorReply(500, "should not be read");
        });
    // Two requests blocked in a handler, one connection that sends nothing, and one in the middle
    // of a stream: close() has to end all of these.
    RawConn waiting1(srv.port()), waiting2(srv.port()), idle(srv.port()), streaming(srv.port());
    waiting1.send(get("/wait"));
    waiting2.send(get("/wait"));
    streaming.send(get("/stream"));
    ASSERT_TRUE(streaming.read(true));
    EXPECT_EQ(streaming.readUpTo(10), "xxxxxxxxxx");
    // Together with the ten bytes read above, this makes sure that both handlers and the stream
    // are running when close() is called.
    ASSERT_TRUE(waitFor([&] { return started == 2; }, 5s));

    auto start = std::chrono::steady_clock::now();
    srv.close();
    // Far below the 60 s sleeps, and also below the 10 s header limit that would end the silent
    // connection by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(srv.ended().what(), "http: Server closed");
    // Checked without polling: serve() has returned and its thread is joined, so the counts must
    // already be final.
    EXPECT_EQ(cancelled, 2);
    EXPECT_EQ(returned, 2) << "close() returns once the handlers are done";
    EXPECT_EQ(released, 1) << "and once the stream's source is let go";
    // The clients see the end too, the silent one included.
    for (RawConn* c : {&waiting1, &waiting2, &idle, &streaming})
        EXPECT_TRUE(c->closedWithin(2s));
}
