/*
 * Builds the address a picture is fetched from out of a requested size and key. upstreamAddress
 * chooses between two key shapes by prefix and joins the strings only after the matching check has
 * passed, while posterAddress joins without checking.
 */
#include "images/image_key.h"

#include <algorithm>
#include <array>

namespace nemra::images
{

namespace
{

constexpr std::array<std::string_view, 5> kTmdbSizes = {"w185", "w342", "w500", "w780", "w1280"};
// Matched with case, so "a.JPG" is refused.
constexpr std::array<std::string_view, 4> kExtensions = {".jpg", ".jpeg", ".png", ".webp"};
constexpr std::string_view kShikiFolder = "/system/";

bool isAlnum(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The name before a picture extension, or nullopt without one.
std::optional<std::string_view> stem(std::string_view name)
{
    // The name must be longer than the extension, so ".jpg" alone has no stem.
    for (std::string_view ext : kExtensions)
        if (name.size() > ext.size() && name.ends_with(ext))
            return name.substr(0, name.size() - ext.size());
    return std::nullopt;
}

// No segment of a path may be empty, "." or "..".
bool plainSegments(std::string_view path)
{
    std::size_t start = 0;
    for (;;)
    {
        auto slash = path.find('/', start);
        auto seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // A leading, trailing or doubled slash shows up as an empty segment: "a//b.jpg" gives "a",
        // then "", and is refused.
        if (seg.empty() || seg == "." || seg == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

// "/system/" then [A-Za-z0-9_/.-]+ and a picture extension.
bool shikiPath(std::string_view path)
{
    if (!path.starts_with(kShikiFolder))
        return false;
    auto rest = path.substr(kShikiFolder.size());
    auto name = stem(rest);
    if (!name)
        return false;
    // Dots and slashes are allowed here, which is why plainSegments must also pass. "%", "?" and
    // "#" are not, so a key can't bring in escapes or a query.
    bool charsOK = std::ranges::all_of(rest, [](char c) { return isAlnum(c) || c == '_' || c == '/' || c == '.' || c == '-'; });
    return charsOK && plainSegments(rest);
}

// One file name: [A-Za-z0-9_-]+ and a picture extension.
bool tmdbName(std::string_view key)
{
    auto name = stem(key);
    // The stem takes neither dot nor slash, so "a.b.jpg" and "a/b.jpg" are both refused.
    return name && std::ranges::all_of(*name, [](char c) { return isAlnum(c) || c == '_' || c == '-'; });
}

} // namespace

std::optional<std::string> upstreamAddress(const Upstreams& up, std::string_view size, std::string_view key)
{
    if (key.starts_with(kShikiPrefix))
    {
        // The path keeps its leading slash, which separates it from the host.
        auto path = key.substr(kShikiPrefix.size());
        if (!shikiPath(path))
            return std::nullopt;
        return up.shikimori + std::string(path);
    }
    if (!tmdbName(key) || std::ranges::find(kTmdbSizes, size) == kTmdbSizes.end())
        return std::nullopt;
    return up.tmdb + std::string(size) + "/" + std::string(key);
}

std::string posterAddress(const Upstreams& up, std::string_view poster)
{
    if (poster.starts_with(kShikiPrefix))
        return up.shikimori + std::string(poster.substr(kShikiPrefix.size()));
    // The poster brings its own slash: "/abc.jpg" ends up as "w185/abc.jpg".
    return up.tmdb + "w185" + std::string(poster);
}

} // namespace nemra::images
