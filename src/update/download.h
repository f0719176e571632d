#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "core/http_client.h"

namespace nemra::update
{

// Takes the share of the announced length received so far, from 0 to 1.
using Progress = std::function<void(double fraction)>;

// Bytes written to the file at a time; progress is reported after each such chunk.
inline constexpr std::size_t kDownloadChunkBytes = 262'144;

// Streams url into target (created or truncated) with no time limit but ctx's. Progress is
// reported only when the reply announces a length. A body shorter or longer than announced
// fails with "загрузка прервалась"; a status other than 200 with "загрузка: <status line>".
Result<void> download(const Context& ctx, net::Client& client, const std::string& url, const std::filesystem::path& target,
                      const Progress& progress);

} // namespace nemra::update
