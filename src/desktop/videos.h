#pragma once

#include <string_view>
#include <vector>

#include "engine/types.h"

namespace nemra::desktop
{

// Whether the path ends in a video extension (any letter case); a dot in a folder name does
// not count.
bool isVideo(std::string_view path);
// The torrent's video files, by path in byte order.
std::vector<engine::FileEntry> videosOf(const std::vector<engine::FileEntry>& files);

} // namespace nemra::desktop
