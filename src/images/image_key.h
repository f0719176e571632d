#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nemra::images
{

// Where pictures come from. Tests point both at a loopback site.
struct Upstreams
{
    // The TMDB image CDN up to the size word: "https://host/t/p/".
    std::string tmdb = "https://image.tmdb.org/t/p/";
    // The Shikimori site, scheme and host only.
    std::string shikimori = "https://shikimori.one";
};

// The key prefix of pictures kept on the Shikimori site.
inline constexpr std::string_view kShikiPrefix = "shiki:";

// The upstream address of an image request, or nullopt when the size or key is not one this
// service fetches. A Shikimori key ("shiki:/system/...") ignores the size; any other key must be
// a single TMDB file name ("abc.jpg") with one of the TMDB sizes. Keys with empty, "." or ".."
// segments are refused too, so an address never climbs out of the folder it names.
std::optional<std::string> upstreamAddress(const Upstreams& up, std::string_view size, std::string_view key);

// The w185 address of a catalog poster ("/abc.jpg" or "shiki:/system/..."), without the checks
// of upstreamAddress: the catalog is trusted.
std::string posterAddress(const Upstreams& up, std::string_view poster);

} // namespace nemra::images
