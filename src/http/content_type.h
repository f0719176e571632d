#pragma once

#include <string>
#include <string_view>

namespace nemra::http
{

// The media type of a video file by the extension of its last path element (compared in lower
// case for the video formats players care about), else the system's type for the extension;
// empty when neither knows it.
std::string videoType(std::string_view path);

// The system's registered media type for an extension with its dot (".webm"), tried as written
// and then in lower case; text types carry "; charset=utf-8". Empty when unknown.
std::string typeByExtension(std::string_view ext);

// The media type of a body from its first bytes (at most 512 are looked at), after the WHATWG
// MIME sniffing rules for the formats a media server meets; "application/octet-stream" for
// binary data nothing matched.
std::string sniffContentType(std::string_view data);

} // namespace nemra::http
