/*
 * Tests the three steps behind a range reply: parseRange turns a header into a kind and a list of
 * ranges, planRanges turns that into a status, headers, a length and pieces, and RangeBody reads
 * those pieces from a source. The parser is checked with a table against a body of a million
 * bytes. The later tests feed a plan's pieces to RangeBody and compare what comes out with slices
 * of the same data, and with the length the plan promised.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/range_body.h"

using namespace nemra::http;
using Kind = RangeRequest::Kind;

namespace
{

// Offsets run from 0 to 999999, so 1000000 is the first one that can't be satisfied.
constexpr std::uint64_t kSize = 1'000'000;

// Bytes that differ at every offset that matters, so a misplaced range shows.
std::string body(std::size_t n)
{
    std::string s(n, '\0');
    // The factor 7 alone would repeat every 256 bytes; adding i / 256 shifts each block by one.
    // Offset 0 gives 0, while offset 256 gives 1792 + 1, whose low byte is 1.
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return s;
}

// Pulls a whole body in small, uneven chunks, as a slow socket would.
std::string drain(BodySource& src)
{
    std::string out;
    // 777 does not divide the million, so reads don't line up with the end of the body.
    char buf[777];
    for (;;)
    {
        auto k = src.read(buf, sizeof buf);
        EXPECT_TRUE(k) << k.error().message;
        if (!k || *k == 0)
            return out;
        out.append(buf, *k);
    }
}

// Takes the first header whose name matches in exact case. An absent header gives an empty string,
// which is how the tests below check that a header was not set.
std::string headerOf(const RangePlan& p, std::string_view name)
{
    for (const auto& h : p.headers)
        if (h.name == name)
            return h.value;
    return {};
}

// Records the seeks, to check that each range is read from its own start.
class TracingSource : public MemorySource
{
public:
    using MemorySource::MemorySource;
    // Notes the offset before passing it on, so a seek that fails would be listed too.
    nemra::Result<void> seek(std::uint64_t offset) override
    {
        seeks.push_back(offset);
        return MemorySource::seek(offset);
    }
    std::vector<std::uint64_t> seeks;
};

} // namespace

TEST(ParseRange, HeadersAgainstAMillionBytes)
{
    struct Case
    {
        const char* header;
        Kind kind;
        // Each entry is a start and a length, not a start and an end: "bytes=100-199" gives {100,
        // 100}.
        std::vector<ByteRange> ranges;
    };
    // An end past the body is cut to its size, and a suffix longer than the body means all of it.
    // One range that starts past the end is dropped while another still fits; if none fits, the
    // kind is Unsatisfiable. Numbers too large for 64 bits count as past the end: as a start they
    // can't be satisfied, as an end they are cut. A single malformed part, as in "0-9,x-y",
    // discards the whole header.
    std::vector<Case> cases = {
        {"", Kind::Full, {}},
        {"bytes=0-", Kind::Partial, {{0, kSize}}},
        {"bytes=0-999999", Kind::Partial, {{0, kSize}}},
        {"bytes=0-5000000", Kind::Partial, {{0, kSize}}},
        {"bytes=-500", Kind::Partial, {{kSize - 500, 500}}},
        {"bytes=-2000000", Kind::Partial, {{0, kSize}}},
        {"bytes=999999-", Kind::Partial, {{999999, 1}}},
        {"bytes=100-199", Kind::Partial, {{100, 100}}},
        {"bytes=0-9,500-509", Kind::Partial, {{0, 10}, {500, 10}}},
        {"Bytes = 0-9 ,\t-10 ", Kind::Partial, {{0, 10}, {kSize - 10, 10}}},
        {"bytes=0-9,,  ,20-29", Kind::Partial, {{0, 10}, {20, 10}}},
        {"bytes=0-9,2000000-", Kind::Partial, {{0, 10}}},
        {"bytes=2000000-", Kind::Unsatisfiable, {}},
        {"bytes=1000000-", Kind::Unsatisfiable, {}},
        {"bytes=-0", Kind::Unsatisfiable, {}},
        {"bytes=99999999999999999999999-", Kind::Unsatisfiable, {}},
        {"bytes=0-99999999999999999999999", Kind::Partial, {{0, kSize}}},
        // Malformed or foreign: ignored, the whole body goes out.
        {"bytes=", Kind::Full, {}},
        {"bytes=,", Kind::Full, {}},
        {"bytes=abc", Kind::Full, {}},
        {"bytes=5-1", Kind::Full, {}},
        {"bytes=-", Kind::Full, {}},
        {"bytes=1-2-3", Kind::Full, {}},
        {"bytes=+1-2", Kind::Full, {}},
        {"bytes=0-9,x-y", Kind::Full, {}},
        {"bytes 0-9", Kind::Full, {}},
        {"items=0-9", Kind::Full, {}},
        {"0-9", Kind::Full, {}},
        // Ranges adding up to more than the body only amplify it.
        {"bytes=0-,0-", Kind::Full, {}},
    };
    for (const auto& c : cases)
    {
        // The ranges are compared for every kind, so Full and Unsatisfiable must also leave the
        // list empty.
        auto got = parseRange(c.header, kSize);
        EXPECT_EQ(got.kind, c.kind) << c.header;
        EXPECT_EQ(got.ranges, c.ranges) << c.header;
    }
}

TEST(ParseRange, EmptyBodyHasNoSatisfiableRange)
{
    // With no bytes, even offset 0 lies past the end and a suffix has nothing to take. Only a
    // request without a range gets the ordinary empty body.
    EXPECT_EQ(parseRange("bytes=0-", 0).kind, Kind::Unsatisfiable);
    EXPECT_EQ(parseRange("bytes=-5", 0).kind, Kind::Unsatisfiable);
    EXPECT_EQ(parseRange("", 0).kind, Kind::Full);
}

TEST(PlanRanges, FullSingleAndUnsatisfiable)
{
    // The arguments are the Range header, the If-Range header, the size, the content type and the
    // multipart boundary. The boundary plays no part in this test, as no plan here has two ranges.
    auto full = planRanges("", "", kSize, "video/x-matroska", "B");
    EXPECT_EQ(full.status, 200);
    EXPECT_EQ(full.contentLength, kSize);
    EXPECT_EQ(headerOf(full, "Accept-Ranges"), "bytes");
    EXPECT_EQ(headerOf(full, "Content-Type"), "video/x-matroska");
    EXPECT_EQ(headerOf(full, "Content-Range"), "");

    // A range that covers everything is still answered as a range, with 206 and a Content-Range,
    // unlike a request without the header.
    auto whole = planRanges("bytes=0-", "", kSize, "video/mp4", "B");
    EXPECT_EQ(whole.status, 206);
    EXPECT_EQ(whole.contentLength, kSize);
    EXPECT_EQ(headerOf(whole, "Content-Range"), "bytes 0-999999/1000000");
    EXPECT_EQ(headerOf(whole, "Content-Type"), "video/mp4");

    // 1000000 - 500 = 999500 is the first byte, and the last is 999999 because the end is
    // inclusive.
    auto tail = planRanges("bytes=-500", "", kSize, "video/mp4", "B");
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.contentLength, 500u);
    EXPECT_EQ(headerOf(tail, "Content-Range"), "bytes 999500-999999/1000000");

    auto none = planRanges("bytes=2000000-", "", kSize, "video/mp4", "B");
    EXPECT_EQ(none.status, 416);
    EXPECT_EQ(headerOf(none, "Content-Range"), "bytes */1000000");
    EXPECT_TRUE(none.pieces.empty());

    // The end lies before the start, so the header is ignored and the reply is a plain 200, not a
    // 416.
    auto malformed = planRanges("bytes=9-1", "", kSize, "video/mp4", "B");
    EXPECT_EQ(malformed.status, 200);
    EXPECT_EQ(malformed.contentLength, kSize);

    // Nothing can match an If-Range validator: the whole body, as for a changed file.
    auto ifRange = planRanges("bytes=0-9", "\"etag\"", kSize, "video/mp4", "B");
    EXPECT_EQ(ifRange.status, 200);
    EXPECT_EQ(ifRange.contentLength, kSize);
}

TEST(RangeBody, SingleRangesAreByteExact)
{
    auto data = body(kSize);
    // Covers no range, an open range, a suffix, a slice from the middle (654321 - 123456 + 1 =
    // 530866 bytes) and the very last byte.
    for (const char* header : {"", "bytes=0-", "bytes=-500", "bytes=123456-654321", "bytes=999999-"})
    {
        auto plan = planRanges(header, "", kSize, "video/mp4", "B");
        auto src = std::make_shared<MemorySource>(data);
        RangeBody rb(src, plan.pieces);
        auto got = drain(rb);
        // The promised length goes out before the body, so the two must agree exactly.
        ASSERT_EQ(got.size(), plan.contentLength) << header;
        auto r = parseRange(header, kSize);
        // Full leaves the list of ranges empty, so the kind has to be checked before ranges[0] is
        // used.
        auto want = r.kind == Kind::Full ? data : data.substr(r.ranges[0].start, r.ranges[0].length);
        EXPECT_TRUE(got == want) << header;
    }
}

TEST(RangeBody, TwoRangesMakeAMultipartBody)
{
    auto data = body(kSize);
    // The space after the comma is allowed, and the open second range is the last ten bytes.
    auto plan = planRanges("bytes=10-19, 999990-", "", kSize, "video/x-matroska", "SEP");
    EXPECT_EQ(plan.status, 206);
    EXPECT_EQ(headerOf(plan, "Content-Type"), "multipart/byteranges; boundary=SEP");
    // Each part carries its own Content-Range, so the reply as a whole has none.
    EXPECT_EQ(headerOf(plan, "Content-Range"), "");

    auto src = std::make_shared<TracingSource>(data);
    RangeBody rb(src, plan.pieces);
    auto got = drain(rb);
    // The line break before a later boundary belongs to the boundary, not to the part's data. The
    // closing one ends with two more dashes.
    std::string want = "--SEP\r\n"
                       "Content-Range: bytes 10-19/1000000\r\n"
                       "Content-Type: video/x-matroska\r\n"
                       "\r\n" +
                       data.substr(10, 10) +
                       "\r\n--SEP\r\n"
                       "Content-Range: bytes 999990-999999/1000000\r\n"
                       "Content-Type: video/x-matroska\r\n"
                       "\r\n" +
                       data.substr(999990) + "\r\n--SEP--\r\n";
    EXPECT_EQ(got, want);
    // The length counts the boundaries and part headers as well as the 20 bytes of data.
    EXPECT_EQ(plan.contentLength, want.size());
    // One seek for each range, in order. The bytes between the ranges are skipped, not read and
    // thrown away.
    EXPECT_EQ(src->seeks, (std::vector<std::uint64_t>{10, 999990}));
}

TEST(RangeBody, ShortSourceIsAnErrorNotASilentEnd)
{
    // The plan promised a million bytes; the source has a thousand.
    auto plan = planRanges("", "", kSize, "video/mp4", "B");
    RangeBody rb(std::make_shared<MemorySource>(body(1000)), plan.pieces);
    // Larger than the whole source, so the thousand bytes fit in one read and the shortage has to
    // be reported by a later one.
    std::string buf(4096, '\0');
    std::uint64_t total = 0;
    for (;;)
    {
        auto k = rb.read(buf.data(), buf.size());
        if (!k)
        {
            EXPECT_EQ(k.error().message, "unexpected EOF");
            break;
        }
        // Zero would tell the caller that the body is complete. The assertion also leaves the test
        // here, as otherwise the loop would go on forever.
        ASSERT_NE(*k, 0u) << "body ended early without an error";
        total += *k;
    }
    // What the source did have is handed out before the error.
    EXPECT_EQ(total, 1000u);
}
