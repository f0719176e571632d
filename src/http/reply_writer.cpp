/*
 * Sends a framed reply over a socket: the head first, then nothing, the bytes in memory or a
 * stream pumped through one buffer. Once the head is out the status can't change, so a later
 * failure is reported by returning false, which tells the caller not to reuse the connection.
 */
#include "http/reply_writer.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "core/log.h"
#include "http/socket_io.h"

namespace nemra::http
{
namespace
{

std::string_view currentDate()
{
    thread_local std::time_t cachedAt = 0;
    thread_local std::string cached;
    std::time_t now = std::time(nullptr);
    // The date is formatted at most once per second and thread. The returned view holds until this
    // thread's next call, and frameReply copies it before that.
    if (now != cachedAt)
    {
        cached = httpDate(now);
        cachedAt = now;
    }
    return cached;
}

bool pumpStream(int fd, Reply& reply, bool chunked, std::size_t chunkSize, const Context& ctx)
{
    std::vector<char> buf(chunkSize);
    std::uint64_t sent = 0;
    for (;;)
    {
        if (ctx.done())
            return false;
        std::size_t want = buf.size();
        // sent never passes contentLength because got is capped at want, so this can't wrap; it
        // reaches 0 once the promised length is out.
        if (reply.contentLength)
            want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *reply.contentLength - sent));
        if (want == 0)
            break;
        auto n = reply.stream->read(buf.data(), want);
        if (!n)
        {
            if (!n.error().is(Errc::Canceled))
                log::warn("reply body failed", {{"err", n.error().what()}});
            return false;
        }
        if (*n == 0)
        {
            if (reply.contentLength && sent < *reply.contentLength)
                return false; // the client must not take a short body for a whole one
            break;
        }
        std::size_t got = std::min(*n, want);
        bool ok;
        if (chunked)
        {
            // A chunk of 500 bytes goes out as "1f4\r\n", the data and "\r\n", in one sendAll
            // call.
            std::string size = chunkHeader(got);
            ok = sendAll(
                fd, {{size.data(), size.size()}, {buf.data(), got}, {const_cast<char*>(kChunkEnd.data()), kChunkEnd.size()}});
        }
        else
            ok = sendAll(fd, std::string_view(buf.data(), got));
        if (!ok)
            return false;
        sent += got;
    }
    // The last chunk is sent only after a normal end. The failure paths skip it, so the client can
    // tell that the body was cut short.
    return !chunked || sendAll(fd, kLastChunk);
}

} // namespace

bool writeReply(int fd, Reply& reply, const FramingRequest& req, std::size_t chunkSize, const Context& ctx)
{
    ReplyFrame frame = frameReply(reply, req, currentDate());
    bool ok = false;
    switch (frame.body)
    {
    case BodyKind::None:
        ok = sendAll(fd, frame.head);
        break;
    case BodyKind::Whole:
        ok = sendAll(fd, frame.head, reply.bodyBytes());
        break;
    case BodyKind::Stream:
    case BodyKind::Chunked:
        ok = sendAll(fd, frame.head) && pumpStream(fd, reply, frame.body == BodyKind::Chunked, chunkSize, ctx);
        break;
    }
    return ok && frame.keepAlive;
}

} // namespace nemra::http
