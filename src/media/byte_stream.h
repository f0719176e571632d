#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"

namespace nemra::media
{

// A forward-only stream of bytes: the engine's file reader in the service, memory in tests.
class ByteStream
{
public:
    virtual ~ByteStream() = default;
    // Fills up to n bytes; 0 means the end of the data. A read that has to wait gives up when
    // ctx ends, with ctx's error.
    virtual Result<std::size_t> read(const Context& ctx, char* buf, std::size_t n) = 0;
};

class MemoryStream : public ByteStream
{
public:
    explicit MemoryStream(std::string data)
        : data_(std::move(data))
    {
    }
    Result<std::size_t> read(const Context& ctx, char* buf, std::size_t n) override;

private:
    std::string data_;
    std::size_t pos_ = 0;
};

// Ends the data after limit bytes of the underlying stream, so a damaged or hostile file can't
// make a caller read (or buffer) more than it budgeted for.
class LimitedStream : public ByteStream
{
public:
    LimitedStream(ByteStream& in, std::uint64_t limit)
        : in_(in)
        , left_(limit)
    {
    }
    Result<std::size_t> read(const Context& ctx, char* buf, std::size_t n) override;

private:
    ByteStream& in_;
    std::uint64_t left_;
};

} // namespace nemra::media
