#pragma once

#include <optional>
#include <string_view>

#include "catalog/types.h"
#include "release/options.h"
#include "tv/files_view.h"
#include "tv/pieces.h"

namespace nemra::tv
{

// The play address of a file: through the service, which records the start before it sends
// the player on to the stream.
std::string playURL(std::string_view base, std::string_view id, std::string_view hash, const PlayFile& f);

// The reply for a title the catalog does not have (any more).
json notFoundDocument();

// The title page: facts and synopsis over the backdrop, then by state a notice, a refresh or
// retry button or the play button, choice buttons beside it, and for series a button per
// episode, the last watched one stamped. files is the file listing's answer (absent: none yet,
// shown as being prepared); it is not looked at when no release was found. The page carries
// the flag its refresh and the choice panels replace it by.
json titleDocument(std::string_view base, const catalog::Title& title, const release::Options& options,
                   const std::optional<FilesSoon>& files);

// The episode pages start on the title page's rows 4 and 5, then fill whole pages.
inline constexpr int kFirstPageEpisodes = 12;
inline constexpr int kPageEpisodes = 36;

} // namespace nemra::tv
