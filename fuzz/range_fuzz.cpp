// Range and If-Range headers against bodies of any size, down to the bytes a reply sends.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "check.h"
#include "http/range_body.h"

using namespace nemra::http;
using nemra::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    // Mostly small bodies, which can be sent and counted; sometimes any 64-bit size.
    const std::uint64_t bodySize =
        in.ConsumeBool() ? in.ConsumeIntegral<std::uint64_t>() : in.ConsumeIntegralInRange<std::uint64_t>(0, 4096);
    const std::string ifRange = in.ConsumeBool() ? in.ConsumeRandomLengthString(64) : std::string();
    // Taken last, so it gets whatever bytes the earlier choices left.
    const std::string header = in.ConsumeBytesAsString(in.remaining_bytes());

    const RangeRequest req = parseRange(header, bodySize);
    std::uint64_t sum = 0;
    for (const ByteRange& r : req.ranges)
    {
        require(r.length > 0, "empty range");
        // Subtracting keeps the check free of overflow: with a body of 10, start 8 and length 2^64
        // - 4, a sum would wrap to 4 and pass. Testing start first keeps the subtraction from
        // wrapping in turn.
        require(r.start < bodySize && r.length <= bodySize - r.start, "range outside the body");
        sum += r.length;
    }
    switch (req.kind)
    {
    case RangeRequest::Kind::Full:
        break;
    case RangeRequest::Kind::Partial:
        // Ranges that together ask for more than the whole body, such as the full ten bytes of a
        // 10-byte body twice, must not come out as Partial.
        require(!req.ranges.empty() && sum <= bodySize, "partial request larger than the body");
        break;
    case RangeRequest::Kind::Unsatisfiable:
        require(req.ranges.empty(), "unsatisfiable request with ranges");
        break;
    }

    const RangePlan plan = planRanges(header, ifRange, bodySize, "video/x-matroska", "b0undary");
    std::uint64_t planned = 0;
    // A piece is either a stretch of the source, counted by its range, or literal text, counted by
    // its own size.
    for (const BodyPiece& p : plan.pieces)
        planned += p.fromSource ? p.range.length : p.text.size();
    require(planned == plan.contentLength, "Content-Length differs from the planned pieces");
    require(plan.status == 200 || plan.status == 206 || plan.status == 416, "unexpected status");

    // The source below holds the whole body in memory, so larger sizes stop after the arithmetic.
    if (bodySize > 4096)
        return 0;
    // The bytes actually sent must be what Content-Length announced.
    auto source = std::make_shared<MemorySource>(std::string(bodySize, 'x'));
    RangeBody body(source, plan.pieces);
    char buf[512];
    std::uint64_t sent = 0;
    for (;;)
    {
        auto n = body.read(buf, sizeof buf);
        require(n.has_value(), "reading a planned body failed");
        if (*n == 0)
            break;
        sent += *n;
        // Checked inside the loop, so that a body that never reports its end still stops.
        require(sent <= plan.contentLength, "body longer than Content-Length");
    }
    require(sent == plan.contentLength, "body shorter than Content-Length");
    return 0;
}
