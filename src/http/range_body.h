#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "http/message.h"
#include "http/range.h"

namespace nemra::http
{

// Sends a plan's pieces, seeking the source to each range's start before reading it.
class RangeBody : public BodySource
{
public:
    RangeBody(std::shared_ptr<SeekableSource> source, std::vector<BodyPiece> pieces);
    Result<std::size_t> read(char* buf, std::size_t n) override;

private:
    std::shared_ptr<SeekableSource> source_;
    std::vector<BodyPiece> pieces_;
    std::size_t piece_ = 0;
    std::uint64_t offset_ = 0; // within the current piece
};

// The whole reply for GET or HEAD of source (size bytes) with byte ranges. An empty
// contentType is sniffed from the body's first 512 bytes.
Reply serveRanges(const Request& req, std::shared_ptr<SeekableSource> source, std::uint64_t size, std::string contentType);

} // namespace nemra::http
