#pragma once

#include <string_view>
#include <vector>

#include "core/error.h"
#include "desktop/api_types.h"

// Decoders of the service's JSON replies. Every one follows the service's own rule: unknown
// keys are ignored, a missing key or a null leaves the zero value (a null list is empty), and a
// value of the wrong type is an error.
namespace nemra::desktop::json
{

Result<std::vector<catalog::ShelfView>> shelves(std::string_view body);
Result<std::vector<state::ContinueItem>> continueItems(std::string_view body);
Result<std::vector<catalog::Title>> titles(std::string_view body);
Result<catalog::Title> title(std::string_view body);
Result<std::vector<std::string>> strings(std::string_view body);
Result<Releases> releases(std::string_view body);
Result<release::Options> options(std::string_view body);
Result<release::Files> files(std::string_view body);
Result<engine::TorrentInfo> torrentInfo(std::string_view body);
Result<PreloadStatus> preloadStatus(std::string_view body);
Result<std::vector<media::Track>> tracks(std::string_view body);
Result<Lan> lan(std::string_view body);

} // namespace nemra::desktop::json
