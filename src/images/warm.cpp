/*
 * Drops repeated addresses, then lets the calling thread and its helpers claim the rest through
 * one shared atomic index.
 */
#include "images/warm.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_set>

namespace nemra::images
{

void warmPosters(const Context& ctx, ImageCache& cache, std::vector<std::string> addresses, std::size_t parallel)
{
    std::unordered_set<std::string> seen;
    std::erase_if(addresses, [&](const std::string& a) { return !seen.insert(a).second; });

    std::atomic<std::size_t> next{0};
    auto work = [&]
    {
        for (std::size_t i = next++; i < addresses.size() && !ctx.done(); i = next++)
            (void)cache.get(ctx, addresses[i]);
    };
    // Declared after next and work, so the threads are joined before the variables they refer to
    // go away.
    std::vector<std::jthread> workers;
    // The caller is a worker too, so 2 starts one helper. The + 1 keeps the clamp's upper bound at
    // 1 for an empty list.
    for (std::size_t w = 1; w < std::clamp<std::size_t>(parallel, 1, addresses.size() + 1); ++w)
        workers.emplace_back(work);
    work();
}

} // namespace nemra::images
