#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "http/message.h"

namespace nemra::http
{

struct ByteRange
{
    std::uint64_t start = 0;
    std::uint64_t length = 0;

    bool operator==(const ByteRange&) const = default;
};

struct RangeRequest
{
    enum class Kind
    {
        Full,          // no usable Range header: send everything
        Partial,       // send these ranges
        Unsatisfiable, // 416
    };
    Kind kind = Kind::Full;
    std::vector<ByteRange> ranges;
};

// Reads a "Range" header against a body of size bytes. A header that is absent, malformed or in
// another unit is ignored (Full), as HTTP asks; ranges past the end are dropped, and when none
// is left the request is Unsatisfiable. Ranges adding up to more than the body are refused as
// Full: overlapping ranges only serve to amplify the reply.
RangeRequest parseRange(std::string_view header, std::uint64_t size);

// Where the bytes of a reply come from: the engine's stream reader, or memory in tests.
class SeekableSource
{
public:
    virtual ~SeekableSource() = default;
    // Moves to offset from the start of the body.
    virtual Result<void> seek(std::uint64_t offset) = 0;
    // Fills up to n bytes; 0 means the end of the body.
    virtual Result<std::size_t> read(char* buf, std::size_t n) = 0;
};

class MemorySource : public SeekableSource
{
public:
    explicit MemorySource(std::string data)
        : data_(std::move(data))
    {
    }
    Result<void> seek(std::uint64_t offset) override;
    Result<std::size_t> read(char* buf, std::size_t n) override;

private:
    std::string data_;
    std::size_t pos_ = 0;
};

// One stretch of a reply body: literal text (multipart delimiters and part headers) or a range
// of the source.
struct BodyPiece
{
    std::string text;
    bool fromSource = false;
    ByteRange range;
};

// The reply to a GET or HEAD of a seekable body, decided before a byte is read.
struct RangePlan
{
    int status = 200; // 200, 206 or 416
    std::vector<Header> headers;
    std::uint64_t contentLength = 0;
    std::vector<BodyPiece> pieces;
};

// Plans the reply for the request's "Range" and "If-Range" headers. Bodies have no validators,
// so an If-Range can never match and always asks for the whole body. contentType is that of the
// body (of each part, for several ranges); boundary separates the parts.
RangePlan planRanges(std::string_view rangeHeader, std::string_view ifRange, std::uint64_t size, std::string_view contentType,
                     std::string_view boundary);

// A random multipart boundary.
std::string newBoundary();

} // namespace nemra::http
