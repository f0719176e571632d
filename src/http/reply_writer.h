#pragma once

#include <cstddef>

#include "core/context.h"
#include "http/message.h"
#include "http/reply_framing.h"

namespace nemra::http
{

// Writes the whole reply to the socket, pulling a streamed body chunkSize bytes at a time until
// it ends or ctx does; false when the connection can't carry another request.
bool writeReply(int fd, Reply& reply, const FramingRequest& req, std::size_t chunkSize, const Context& ctx);

} // namespace nemra::http
