#pragma once

#include <string>
#include <string_view>

namespace nemra
{

// The media type of a body from its first bytes (at most 512 are looked at), after the WHATWG
// MIME sniffing rules for the formats a media server meets; "application/octet-stream" for
// binary data nothing matched.
std::string sniffContentType(std::string_view data);

} // namespace nemra
