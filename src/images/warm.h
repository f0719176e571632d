#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/context.h"
#include "images/image_cache.h"

namespace nemra::images
{

// Fetches every address into the cache (from disk or upstream), a few at a time so the warm-up
// never crowds out the requests of a viewer; errors are skipped. An address listed twice is
// fetched once. Returns when all are done or ctx ends.
void warmPosters(const Context& ctx, ImageCache& cache, std::vector<std::string> addresses, std::size_t parallel = 2);

} // namespace nemra::images
