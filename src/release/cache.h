#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/types.h"
#include "core/context.h"
#include "release/title_search.h"
#include "trackers/release.h"

namespace nemra::release
{

using TimePoint = std::chrono::steady_clock::time_point;
// Where the cache reads the time; tests move it by hand.
using Clock = std::function<TimePoint()>;

// A result that had a failing site is worth a new try soon; a full one holds for a while.
inline constexpr std::chrono::seconds kRetryFailedAfter{180};
inline constexpr std::chrono::seconds kFreshFor{1800};

// One title's release list as a search left it.
struct RelEntry
{
    std::vector<trackers::Release> releases;
    std::vector<std::string> failed;
    TimePoint at;
};

// Release lists by title id. Entries are replaced, never removed.
using RelCache = std::map<std::string, RelEntry, std::less<>>;

bool fresh(const RelEntry& entry, TimePoint now);

// The title's releases: from relCache when its entry is fresh, otherwise from a new search,
// which is stored unless it is empty because sites failed. relMu guards relCache and is not
// held while searching, so two callers of a stale title both search and the later one stays.
trackers::SearchResult releasesFor(const Context& ctx, const catalog::Title& title, std::mutex& relMu, RelCache& relCache,
                                   const SiteSearch& sites, const Clock& now);

} // namespace nemra::release
