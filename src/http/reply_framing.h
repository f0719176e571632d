#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "http/message.h"

namespace nemra::http
{

// What the framing of a reply depends on besides the reply itself.
struct FramingRequest
{
    bool head = false; // a HEAD request: headers only
    bool http11 = true;
    bool keepAlive = true; // what the request asked for
};

enum class BodyKind
{
    None,    // no body bytes follow the head (HEAD, 1xx, 204, 304)
    Whole,   // reply.bodyBytes() as they are
    Stream,  // reply.stream, contentLength bytes, or until the close when there is no length
    Chunked, // reply.stream in chunks, ended by the last chunk
};

struct ReplyFrame
{
    std::string head; // the status line and the headers, through the blank line
    BodyKind body = BodyKind::None;
    bool keepAlive = true; // whether the connection can carry another request after this reply
};

// The bytes that precede a reply's body and how the body follows. The transport owns the framing
// headers (Content-Length, Transfer-Encoding, Date, Connection): a handler's own are dropped, so
// a handler can't make a reply that desynchronises the connection; "Connection: close" from a
// handler still ends the connection after the reply. date is the Date header's value.
ReplyFrame frameReply(const Reply& reply, const FramingRequest& req, std::string_view date);

// "Fri, 18 Dec 2026 05:24:52 GMT"
std::string httpDate(std::time_t t);

// The line that opens a chunk of n bytes ("1f4\r\n"); the chunk's data is followed by "\r\n".
std::string chunkHeader(std::size_t n);
inline constexpr std::string_view kChunkEnd = "\r\n";
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

} // namespace nemra::http
