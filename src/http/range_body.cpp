/*
 * Answers a request for a seekable body by planning the reply and attaching a stream that yields
 * the plan's pieces in order. serveRanges may first read the start of the source to find a content
 * type, then hands the source to RangeBody. RangeBody keeps its place in two counters, the piece
 * and the offset within it, so each read resumes where the last one stopped.
 */
#include "http/range_body.h"

#include <algorithm>
#include <cstring>

#include "http/content_type.h"

namespace nemra::http
{

namespace
{

constexpr std::size_t kSniffLen = 512;

} // namespace

RangeBody::RangeBody(std::shared_ptr<SeekableSource> source, std::vector<BodyPiece> pieces)
    : source_(std::move(source))
    , pieces_(std::move(pieces))
{
}

Result<std::size_t> RangeBody::read(char* buf, std::size_t n)
{
    while (piece_ < pieces_.size())
    {
        const auto& p = pieces_[piece_];
        std::uint64_t total = p.fromSource ? p.range.length : p.text.size();
        // Finished and empty pieces are skipped here instead of returning 0, which the caller
        // would take for the end of the body.
        if (offset_ == total)
        {
            ++piece_;
            offset_ = 0;
            continue;
        }
        if (n == 0)
            return std::size_t{0};
        // At most one piece is served per call, so a read may return less than n before the body
        // ends.
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, total - offset_));
        if (!p.fromSource)
        {
            std::memcpy(buf, p.text.data() + offset_, want);
            offset_ += want;
            return want;
        }
        // Seeking at each range's start puts the engine's readahead where the bytes are wanted.
        if (offset_ == 0)
        {
            if (auto r = source_->seek(p.range.start); !r)
                return fail(r.error());
        }
        auto k = source_->read(buf, want);
        if (!k)
            return k;
        // The source ended inside a promised range. Returning 0 would pass the short body off as
        // complete.
        if (*k == 0)
            return fail("unexpected EOF");
        offset_ += *k;
        return k;
    }
    return std::size_t{0};
}

Reply serveRanges(const Request& req, std::shared_ptr<SeekableSource> source, std::uint64_t size, std::string contentType)
{
    if (contentType.empty())
    {
        std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(size, kSniffLen)), '\0');
        std::size_t got = 0;
        // A source may return fewer bytes than asked, so it is read until head is full, the source
        // ends or it fails.
        while (got < head.size())
        {
            auto k = source->read(head.data() + got, head.size() - got);
            if (!k || *k == 0)
                break; // sniff what arrived
            got += *k;
        }
        head.resize(got);
        contentType = sniffContentType(head);
        // Nothing has been sent yet, so a source that can't go back can still be answered with a
        // 500.
        if (!source->seek(0))
            return errorReply(500, "seeker can't seek");
    }

    auto plan = planRanges(req.header("Range"), req.header("If-Range"), size, contentType, newBoundary());
    if (plan.status == 416)
    {
        auto reply = errorReply(416, "invalid range: failed to overlap");
        for (auto& h : plan.headers)
            reply.setHeader(h.name, h.value);
        return reply;
    }

    Reply reply;
    reply.status = plan.status;
    for (auto& h : plan.headers)
        reply.setHeader(h.name, h.value);
    reply.contentLength = plan.contentLength;
    // A HEAD reply carries only the length; frameReply writes it as Content-Length because the
    // body is empty.
    if (req.method != "HEAD")
        reply.stream = std::make_shared<RangeBody>(std::move(source), std::move(plan.pieces));
    return reply;
}

} // namespace nemra::http
