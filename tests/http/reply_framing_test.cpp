/*
 * Checks how frameReply turns a reply and a few facts about its request into the exact head to
 * send, the way the body is to be sent, and whether the connection stays open. Each table row
 * holds one reply and the three expected results, and the date is passed in so that whole heads
 * can be compared as text. A second test covers the date format and the size line of a chunk.
 */
#include <gtest/gtest.h>

#include "http/reply_framing.h"

using namespace nemra::http;

namespace
{

// Ends at once. The rows only need a reply whose stream is set, as the test compares the framing
// and reads no body.
class NoBody : public BodySource
{
public:
    nemra::Result<std::size_t> read(char*, std::size_t) override { return std::size_t{0}; }
};

// The stream and the length are set independently, so a row can have a length without a stream or
// a stream without a length.
Reply make(int status, std::vector<Header> headers, std::string body = {}, bool stream = false,
           std::optional<std::uint64_t> length = std::nullopt)
{
    Reply r;
    r.status = status;
    r.headers = std::move(headers);
    r.body = std::move(body);
    if (stream)
        r.stream = std::make_shared<NoBody>();
    r.contentLength = length;
    return r;
}

// The same reply with its body held as shared bytes, the way a cache hands them out.
Reply shared(Reply r)
{
    // The string is moved into the shared one first. The clear() then makes sure body is empty,
    // since a moved-from string may hold anything, and the length can only come from sharedBody.
    r.sharedBody = std::make_shared<const std::string>(std::move(r.body));
    r.body.clear();
    return r;
}

constexpr std::string_view kDate = "Fri, 18 Dec 2026 05:24:52 GMT";
// Built at start-up from kDate, which is a compile-time constant and so is ready before it.
const std::string kDateLine = "Date: " + std::string(kDate) + "\r\n";

} // namespace

TEST(ReplyFraming, HeadersAndBodyKindForEveryShapeOfReply)
{
    // The requests differ in three facts: HEAD or not, HTTP/1.1 or 1.0, and whether the client
    // would keep the connection. get10ka is an HTTP/1.0 client that would keep it.
    const FramingRequest get11{.head = false, .http11 = true, .keepAlive = true};
    const FramingRequest head11{.head = true, .http11 = true, .keepAlive = true};
    const FramingRequest get10{.head = false, .http11 = false, .keepAlive = false};
    const FramingRequest get10ka{.head = false, .http11 = false, .keepAlive = true};
    const FramingRequest closing{.head = false, .http11 = true, .keepAlive = false};
    const Header text{"Content-Type", "text/plain"};
    struct Case
    {
        std::string name;
        Reply reply;
        FramingRequest req;
        // Compared as a whole, so the order counts: the handler's headers, Date, the length or
        // chunked line, Connection, and the blank line.
        std::string head;
        // None also covers replies that have a body which must not be sent, as for HEAD, 204 and
        // 304.
        BodyKind body;
        // Can be false though the request allowed true: a stream of unknown length to an HTTP/1.0
        // client can only be ended by closing.
        bool keepAlive;
    };
    // A body held in memory gives its own length, so a GET with "abc" and a stated 1234 gets 3;
    // for HEAD an empty body lets the stated length through. A stream uses its stated length or
    // goes out in chunks. Connection is written only when it tells the client something: a close,
    // or a keep-alive confirmed to HTTP/1.0. Names are matched in any case when the handler's own
    // framing headers are dropped. The header value with a zero byte needs an explicit length, or
    // the string would end at "a".
    const Case cases[] = {
        {"whole body", make(200, {text}, "hi"), get11,
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + kDateLine + "Content-Length: 2\r\n\r\n", BodyKind::Whole, true},
        {"shared body gives its length", shared(make(200, {text}, "shared")), get11,
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + kDateLine + "Content-Length: 6\r\n\r\n", BodyKind::Whole, true},
        {"HEAD of a shared body gives its length", shared(make(200, {}, "hello")), head11,
         "HTTP/1.1 200 OK\r\n" + kDateLine + "Content-Length: 5\r\n\r\n", BodyKind::None, true},
        {"empty body still has a length", make(404, {}), get11,
         "HTTP/1.1 404 Not Found\r\n" + kDateLine + "Content-Length: 0\r\n\r\n", BodyKind::Whole, true},
        {"HEAD gives the body's length, not the body", make(200, {text}, "hello"), head11,
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + kDateLine + "Content-Length: 5\r\n\r\n", BodyKind::None, true},
        {"HEAD with the length of a body left out", make(200, {}, "", false, 1234), head11,
         "HTTP/1.1 200 OK\r\n" + kDateLine + "Content-Length: 1234\r\n\r\n", BodyKind::None, true},
        {"a GET ignores a length without a stream", make(200, {}, "abc", false, 1234), get11,
         "HTTP/1.1 200 OK\r\n" + kDateLine + "Content-Length: 3\r\n\r\n", BodyKind::Whole, true},
        {"stream with a length", make(206, {}, "", true, 1'000'003), get11,
         "HTTP/1.1 206 Partial Content\r\n" + kDateLine + "Content-Length: 1000003\r\n\r\n", BodyKind::Stream, true},
        {"stream without a length is chunked", make(200, {}, "", true), get11,
         "HTTP/1.1 200 OK\r\n" + kDateLine + "Transfer-Encoding: chunked\r\n\r\n", BodyKind::Chunked, true},
        {"HEAD of a stream sends no body", make(200, {}, "", true, 77), head11,
         "HTTP/1.1 200 OK\r\n" + kDateLine + "Content-Length: 77\r\n\r\n", BodyKind::None, true},
        {"HTTP/1.0 stream without a length ends with the close", make(200, {}, "", true), get10ka,
         "HTTP/1.1 200 OK\r\n" + kDateLine + "Connection: close\r\n\r\n", BodyKind::Stream, false},
        {"HTTP/1.0 keep-alive is confirmed", make(200, {}, "x"), get10ka,
         "HTTP/1.1 200 OK\r\n" + kDateLine + "Content-Length: 1\r\nConnection: keep-alive\r\n\r\n", BodyKind::Whole, true},
        {"HTTP/1.0 without keep-alive", make(200, {}, "x"), get10,
         "HTTP/1.1 200 OK\r\n" + kDateLine + "Content-Length: 1\r\nConnection: close\r\n\r\n", BodyKind::Whole, false},
        {"client asked to close", make(200, {}, "x"), closing,
         "HTTP/1.1 200 OK\r\n" + kDateLine + "Content-Length: 1\r\nConnection: close\r\n\r\n", BodyKind::Whole, false},
        {"204 has neither length nor body", make(204, {}, "ignored"), get11, "HTTP/1.1 204 No Content\r\n" + kDateLine + "\r\n",
         BodyKind::None, true},
        {"304 has neither length nor body", make(304, {}, "", true, 10), get11,
         "HTTP/1.1 304 Not Modified\r\n" + kDateLine + "\r\n", BodyKind::None, true},
        {"1xx has no body", make(103, {}), get11, "HTTP/1.1 103 status code 103\r\n" + kDateLine + "\r\n", BodyKind::None,
         true},
        {"impossible status becomes 500", make(42, {}, "x"), get11,
         "HTTP/1.1 500 Internal Server Error\r\n" + kDateLine + "Content-Length: 1\r\n\r\n", BodyKind::Whole, true},
        {"unnamed status", make(299, {}, "x"), get11,
         "HTTP/1.1 299 status code 299\r\n" + kDateLine + "Content-Length: 1\r\n\r\n", BodyKind::Whole, true},
        {"framing headers of the handler are dropped",
         make(200, {{"content-length", "1"}, {"Transfer-Encoding", "gzip"}, {"DATE", "yesterday"}, text}, "abcd"), get11,
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + kDateLine + "Content-Length: 4\r\n\r\n", BodyKind::Whole, true},
        {"the handler's Connection: close ends the connection", make(200, {{"Connection", "close"}}, "x"), get11,
         "HTTP/1.1 200 OK\r\n" + kDateLine + "Content-Length: 1\r\nConnection: close\r\n\r\n", BodyKind::Whole, false},
        {"headers that would split the reply are dropped",
         make(200,
              {{"X-Evil", "a\r\nSet-Cookie: b"},
               {"Bad Name", "v"},
               {"", "v"},
               {"X:Y", "v"},
               {"X-Nul", std::string("a\0b", 3)},
               {"X-Ok", "fine"}},
              "x"),
         get11, "HTTP/1.1 200 OK\r\nX-Ok: fine\r\n" + kDateLine + "Content-Length: 1\r\n\r\n", BodyKind::Whole, true},
    };
    for (const Case& c : cases)
    {
        // Puts the row's name into each failure, as the heads alone look much alike.
        SCOPED_TRACE(c.name);
        ReplyFrame f = frameReply(c.reply, c.req, kDate);
        EXPECT_EQ(f.head, c.head);
        EXPECT_EQ(f.body, c.body);
        EXPECT_EQ(f.keepAlive, c.keepAlive);
    }
}

TEST(ReplyFraming, DatesAndChunkLines)
{
    EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    // 1797571492 is 20805 whole days and 19492 seconds, and 19492 seconds is 5 h 24 min 52 s.
    // 20805 leaves 1 when divided by 7, so Thursday becomes Friday.
    EXPECT_EQ(httpDate(1'797'571'492), "Fri, 18 Dec 2026 05:24:52 GMT");
    EXPECT_EQ(chunkHeader(1), "1\r\n");
    // The size is in lower-case hex without leading zeros: 500 = 1 * 256 + 15 * 16 + 4, which is
    // 1f4.
    EXPECT_EQ(chunkHeader(500), "1f4\r\n");
    EXPECT_EQ(chunkHeader(256 * 1024), "40000\r\n");
}
