#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"

namespace nemra::http
{

struct BoundSocket
{
    int fd = -1; // listening, non-blocking, close-on-exec; the caller owns it
    std::uint16_t port = 0;
};

// Binds and listens on "host:port" ("" or no host: every interface, both IP versions where the
// machine has IPv6; port 0: any free port; a name is resolved, IPv4 preferred). Errors read as
// Go's ("listen tcp 0.0.0.0:9200: bind: address already in use").
Result<BoundSocket> bindTcp(std::string_view addr);

} // namespace nemra::http
