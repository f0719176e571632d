#include "release/open_first.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace nemra::release
{

namespace
{

// The attempts' outcomes in the order they came in; room for all, so no attempt waits.
struct Results
{
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::pair<std::size_t, Result<engine::TorrentInfo>>> queue;
};

} // namespace

Result<Opened> openFirst(const Context& ctx, std::span<const trackers::Release> releases, const Openers& how)
{
    if (releases.empty())
        return fail("no release found");
    Context race = ctx.withTimeout(how.limit);
    Results results;
    std::vector<std::jthread> attempts;
    attempts.reserve(releases.size());
    for (std::size_t i = 0; i < releases.size(); ++i)
    {
        attempts.emplace_back(
            [&, i]
            {
                auto outcome = [&]() -> Result<engine::TorrentInfo>
                {
                    if (i > 0 && !race.sleepFor(how.stagger * static_cast<int>(i)))
                        return fail(*race.err());
                    // A cancelled step reports in its own words; the race's reason says more.
                    auto magnet = how.magnet(race, releases[i]);
                    if (!magnet)
                        return fail(race.done() ? *race.err() : magnet.error());
                    auto info = how.open(race, *magnet);
                    if (!info && race.done())
                        return fail(*race.err());
                    return info;
                }();
                std::lock_guard lock(results.mu);
                results.queue.emplace_back(i, std::move(outcome));
                results.cv.notify_one();
            });
    }

    std::optional<Opened> winner;
    std::optional<Error> firstError;
    for (std::size_t received = 0; received < releases.size() && !winner; ++received)
    {
        std::unique_lock lock(results.mu);
        results.cv.wait(lock, [&] { return !results.queue.empty(); });
        auto [i, outcome] = std::move(results.queue.front());
        results.queue.pop_front();
        if (outcome)
            winner = Opened{releases[i], std::move(*outcome)};
        else if (!firstError)
            firstError = std::move(outcome.error());
    }
    // The losers see the race end and give up; waiting for them means none is still adding a
    // torrent to the engine after the winner is known.
    race.cancel();
    attempts.clear();
    // An attempt that finished opening just as the race ended holds a torrent nobody will play.
    for (auto& [i, outcome] : results.queue)
        if (outcome && how.close && (!winner || outcome->hash != winner->info.hash))
            how.close(outcome->hash);
    if (winner)
        return std::move(*winner);
    return fail(std::move(*firstError));
}

} // namespace nemra::release
