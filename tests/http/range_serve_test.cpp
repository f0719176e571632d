/*
 * Runs serveRanges from request to reply: each test builds a request with an optional Range
 * header, passes an in-memory source with its size and a content type, and checks the status and
 * headers. Where a stream comes back, it is drained and compared with the source byte by byte. The
 * main test body opens with a Matroska head, so the same data serves the tests that name a type
 * and the one that leaves it to be sniffed.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "http/range_body.h"

using namespace nemra::http;

namespace
{

Request get(std::string method, std::string range = "")
{
    Request r;
    r.method = std::move(method);
    r.target = r.path = "/stream/x/0";
    if (!range.empty())
        r.headers.push_back({"Range", std::move(range)});
    return r;
}

// A count of zero is the normal end. A failed read is recorded and also ends the loop, so the
// caller then compares a short body.
std::string drain(BodySource& src)
{
    std::string out;
    char buf[1000];
    for (;;)
    {
        auto k = src.read(buf, sizeof buf);
        EXPECT_TRUE(k);
        if (!k || *k == 0)
            return out;
        out.append(buf, *k);
    }
}

// A Matroska head followed by filler: what the sniffer sees when a name says nothing.
std::string matroska(std::size_t n)
{
    // The length of 20 is 12 header bytes plus the 8 letters. The last escape ends at \x88 because
    // m is not a hex digit.
    std::string s("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska", 20);
    // Each filler byte is the low byte of its own offset: offset 300 holds 300 - 256 = 44.
    while (s.size() < n)
        s.push_back(static_cast<char>(s.size() & 0xFF));
    return s;
}

} // namespace

TEST(ServeRanges, WholeBodyPartialBodyAndHead)
{
    auto data = matroska(100'000);

    auto full = serveRanges(get("GET"), std::make_shared<MemorySource>(data), data.size(), "video/x-matroska");
    EXPECT_EQ(full.status, 200);
    EXPECT_EQ(full.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(full.header("Content-Type"), "video/x-matroska");
    ASSERT_TRUE(full.contentLength);
    EXPECT_EQ(*full.contentLength, data.size());
    ASSERT_TRUE(full.stream);
    EXPECT_TRUE(drain(*full.stream) == data);

    // Both ends of a range are inclusive, so 50000-50009 is ten bytes, the same as substr(50000,
    // 10).
    auto part =
        serveRanges(get("GET", "bytes=50000-50009"), std::make_shared<MemorySource>(data), data.size(), "video/x-matroska");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.header("Content-Range"), "bytes 50000-50009/100000");
    ASSERT_TRUE(part.stream);
    EXPECT_EQ(drain(*part.stream), data.substr(50000, 10));

    // A suffix range counts from the end. HEAD gives the length those ten bytes would have, but
    // carries no stream.
    auto head = serveRanges(get("HEAD", "bytes=-10"), std::make_shared<MemorySource>(data), data.size(), "video/mp4");
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.contentLength, 10u);
    EXPECT_FALSE(head.stream);
}

TEST(ServeRanges, UnsatisfiableRangeGives416WithTheSize)
{
    auto data = matroska(1000);
    auto r = serveRanges(get("GET", "bytes=2000-"), std::make_shared<MemorySource>(data), data.size(), "video/mp4");
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(r.header("Content-Range"), "bytes */1000");
    EXPECT_FALSE(r.stream);
}

TEST(ServeRanges, SniffsWithoutATypeAndStillSendsFromTheStart)
{
    auto data = matroska(5000);
    // Sniffing has to look at the opening bytes, so the full comparison below fails if the source
    // is not back at offset 0 before sending.
    auto r = serveRanges(get("GET"), std::make_shared<MemorySource>(data), data.size(), "");
    EXPECT_EQ(r.header("Content-Type"), "video/x-matroska");
    ASSERT_TRUE(r.stream);
    EXPECT_TRUE(drain(*r.stream) == data);

    // In these 16 bytes offsets 0-1 hold "pl" and 10-11 hold the s of "words" and the space after
    // it.
    auto multi = serveRanges(get("GET", "bytes=0-1,10-11"), std::make_shared<MemorySource>("plain words here"), 16, "");
    EXPECT_EQ(multi.status, 206);
    ASSERT_TRUE(multi.stream);
    auto ct = multi.header("Content-Type").value_or("");
    ASSERT_TRUE(ct.starts_with("multipart/byteranges; boundary=")) << ct;
    // The boundary is picked by serveRanges, so the expected body is built from the one in the
    // header.
    auto boundary = ct.substr(ct.find('=') + 1);
    EXPECT_EQ(drain(*multi.stream), "--" + boundary +
                                        "\r\nContent-Range: bytes 0-1/16\r\nContent-Type: text/plain; charset=utf-8\r\n\r\npl"
                                        "\r\n--" +
                                        boundary +
                                        "\r\nContent-Range: bytes 10-11/16\r\nContent-Type: text/plain; "
                                        "charset=utf-8\r\n\r\ns \r\n--" +
                                        boundary + "--\r\n");
}
