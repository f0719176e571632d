/*
 * Turns a title or free text into a list of tracker releases, and that list into JSON. searchTitle
 * runs one thread per search name; each thread searches and filters without a lock, then merges
 * its result under one mutex into shared sets and one list. The list is sorted after the threads
 * have been joined. searchText makes a single call and drops junk from it.
 */
#include "release/title_search.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "release/relevance.h"

namespace nemra::release
{

trackers::SearchResult searchTitle(const Context& ctx, const catalog::Title& title, const SiteSearch& sites)
{
    std::mutex mu;
    std::set<std::string> failed;
    std::unordered_set<std::string> taken;
    trackers::SearchResult out;
    {
        // Each jthread joins when this block ends, so the code after it reads out and failed
        // without the mutex.
        std::vector<std::jthread> tasks;
        for (const auto& name : searchNames(title))
        {
            tasks.emplace_back(
                [&, name]
                {
                    // Runs on several threads at once, so the callable behind sites must allow
                    // concurrent calls.
                    auto found = sites(ctx, name, title.kind);
                    std::vector<bool> keep(found.releases.size());
                    for (std::size_t i = 0; i < found.releases.size(); ++i)
                        keep[i] = relevant(title, found.releases[i]);

                    std::lock_guard lock(mu);
                    failed.insert(found.failed.begin(), found.failed.end());
                    for (std::size_t i = 0; i < found.releases.size(); ++i)
                    {
                        // Relevance is tested first, so a rejected listing doesn't claim its
                        // source and block a relevant one with the same source.
                        if (keep[i] && taken.insert(found.releases[i].source.value).second)
                            out.releases.push_back(std::move(found.releases[i]));
                    }
                });
        }
    }
    // Releases with equal seeders stay in merge order, which depends on which search finished
    // first.
    std::stable_sort(out.releases.begin(), out.releases.end(),
                     [](const trackers::Release& a, const trackers::Release& b) { return a.seeders > b.seeders; });
    out.failed.assign(failed.begin(), failed.end());
    return out;
}

trackers::SearchResult searchText(const Context& ctx, std::string_view query, const SiteSearch& sites)
{
    auto found = sites(ctx, query, "");
    std::erase_if(found.releases, [](const trackers::Release& r) { return isJunk(r.title); });
    return found;
}

nlohmann::ordered_json releasesResponse(const trackers::SearchResult& found)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["releases"] = nlohmann::ordered_json::array();
    for (const auto& r : found.releases)
        j["releases"].push_back(r);
    if (!found.failed.empty())
        j["failed"] = found.failed;
    return j;
}

} // namespace nemra::release
