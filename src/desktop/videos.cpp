/*
 * Picks the video files out of a file list by extension alone and returns copies of them sorted by
 * path.
 */
#include "desktop/videos.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace nemra::desktop
{
namespace
{

// Lower case and with the dot, the form isVideo compares against.
constexpr std::array<std::string_view, 9> kVideoExtensions = {".mkv", ".mp4", ".avi",  ".mov", ".m4v",
                                                              ".wmv", ".ts",  ".m2ts", ".webm"};

} // namespace

bool isVideo(std::string_view path)
{
    std::size_t dot = path.rfind('.');
    // In "show.mkv/readme" a slash follows the last dot, so there is no extension.
    if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos)
        return false;
    std::string ext(path.substr(dot));
    // tolower is undefined for negative values, hence unsigned char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(kVideoExtensions.begin(), kVideoExtensions.end(), ext) != kVideoExtensions.end();
}

std::vector<engine::FileEntry> videosOf(const std::vector<engine::FileEntry>& files)
{
    std::vector<engine::FileEntry> out;
    for (const auto& f : files)
        if (isVideo(f.path))
            out.push_back(f);
    // Bytes, not numbers: "10.mkv" sorts before "2.mkv".
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return out;
}

} // namespace nemra::desktop
