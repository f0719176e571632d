/*
 * Answers from a shared map while a title's entry is fresh, and otherwise searches and stores the
 * outcome.
 */
#include "release/cache.h"

namespace nemra::release
{

bool fresh(const RelEntry& entry, TimePoint now)
{
    auto age = now - entry.at;
    // At 600 seconds an entry without failed sites still holds, up to 1800, but one with failures
    // expired at 180.
    return age < kRetryFailedAfter || (entry.failed.empty() && age < kFreshFor);
}

trackers::SearchResult releasesFor(const Context& ctx, const catalog::Title& title, std::mutex& relMu, RelCache& relCache,
                                   const SiteSearch& sites, const Clock& now)
{
    {
        std::lock_guard lock(relMu);
        auto it = relCache.find(title.id);
        if (it != relCache.end() && fresh(it->second, now()))
            return {it->second.releases, it->second.failed};
    }
    auto found = searchTitle(ctx, title, sites);
    // When nothing is stored, an older entry stays as it was, and the next call searches again.
    if (!found.releases.empty() || found.failed.empty())
    {
        std::lock_guard lock(relMu);
        relCache.insert_or_assign(title.id, RelEntry{found.releases, found.failed, now()});
    }
    return found;
}

} // namespace nemra::release
