/*
 * Races several releases through openFirst against a FakeSwarm, whose callbacks pick their
 * behaviour from how a magnet ends. Attempts record into the swarm's vectors under one mutex, and
 * the tests read those vectors without it after openFirst returns, so no attempt may still be
 * running by then. Real clocks are used, so the time limits leave room for slow scheduling.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "release/open_first.h"

namespace nemra::release
{
namespace
{

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

trackers::Release rel(std::string name)
{
    trackers::Release r;
    r.title = name;
    r.source = {"magnet", "magnet:?dn=" + name};
    return r;
}

// A swarm per magnet: "dead" never answers (until the context ends), "bad" fails at once,
// anything else opens after `delay`. Records when each attempt began and how it ended.
struct FakeSwarm
{
    std::chrono::milliseconds delay{0};
    Clock::time_point t0 = Clock::now();
    std::mutex mu;
    std::vector<std::pair<std::string, Clock::duration>> began;
    std::vector<std::string> cancelled;
    std::vector<std::string> closed;

    // The callbacks capture this swarm, so it must outlive every attempt made with them. Set delay
    // before the race, because open reads it without the lock.
    Openers openers(std::chrono::milliseconds stagger)
    {
        return {.magnet = [](const Context&, const trackers::Release& r) -> Result<std::string> { return r.source.value; },
                .open = [this](const Context& ctx, const std::string& magnet) -> Result<engine::TorrentInfo>
                {
                    {
                        // Held for the record only: keeping it through the sleeps below would run
                        // the attempts one after another.
                        std::lock_guard lock(mu);
                        began.emplace_back(magnet, Clock::now() - t0);
                    }
                    if (magnet.ends_with("bad"))
                        return fail("bad magnet " + magnet);
                    // Metadata that arrives however the race went, as a swarm's may.
                    if (magnet.ends_with("stubborn"))
                    {
                        // Sleeps on the thread and not on ctx, so cancelling cannot shorten it:
                        // with a 50 ms delay it opens after 200 ms.
                        std::this_thread::sleep_for(4 * delay);
                        return engine::TorrentInfo{.hash = magnet, .name = magnet};
                    }
                    // A "dead" magnet skips the delay. Any other comes here only if its context
                    // ended during the delay, so an interrupted "good" would count as cancelled
                    // too.
                    if (magnet.ends_with("dead") || !ctx.sleepFor(delay))
                    {
                        ctx.sleepFor(1h);
                        std::lock_guard lock(mu);
                        cancelled.push_back(magnet);
                        return fail("no peers answered with the file list in 90 s");
                    }
                    return engine::TorrentInfo{.hash = magnet, .name = magnet};
                },
                .close =
                    [this](const std::string& hash)
                {
                    std::lock_guard lock(mu);
                    closed.push_back(hash);
                },
                .stagger = stagger};
    }
};

TEST(OpenFirst, NextRankedStartsAfterTheStaggerAndTheWinnerStopsTheRest)
{
    // Timeline: dead begins at 0, good at about 300 ms and opens at about 350 ms, well before
    // later's turn at 600 ms.
    FakeSwarm swarm;
    swarm.delay = 50ms;
    const std::vector<trackers::Release> releases{rel("dead"), rel("good"), rel("later")};
    auto r = openFirst(Context::background(), releases, swarm.openers(300ms));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->release.title, "good");
    EXPECT_EQ(r->info.hash, "magnet:?dn=good");
    // The third never began: the second opened before its turn. Every loser has ended.
    ASSERT_EQ(swarm.began.size(), 2u);
    EXPECT_EQ(swarm.began[0].first, "magnet:?dn=dead");
    EXPECT_EQ(swarm.began[1].first, "magnet:?dn=good");
    EXPECT_GE(swarm.began[1].second, 300ms);
    EXPECT_LT(swarm.began[1].second, 600ms);
    EXPECT_EQ(swarm.cancelled, (std::vector<std::string>{"magnet:?dn=dead"}));
}

TEST(OpenFirst, ALoserThatOpensAnywayIsClosed)
{
    FakeSwarm swarm;
    swarm.delay = 50ms;
    const std::vector<trackers::Release> releases{rel("good"), rel("stubborn")};
    auto r = openFirst(Context::background(), releases, swarm.openers(0ms));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->release.title, "good");
    // The winner stays open; the late one is let go before openFirst returns.
    EXPECT_EQ(swarm.closed, (std::vector<std::string>{"magnet:?dn=stubborn"}));
}

TEST(OpenFirst, AllFailedGivesTheFirstErrorThatArrived)
{
    FakeSwarm swarm;
    // The dead one is ranked first but stays silent until the limit, so the error of 1bad, which
    // starts before 2bad, arrives first.
    const std::vector<trackers::Release> releases{rel("dead"), rel("1bad"), rel("2bad")};
    auto openers = swarm.openers(20ms);
    openers.limit = 200ms;
    auto r = openFirst(Context::background(), releases, openers);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "bad magnet magnet:?dn=1bad");

    // Only the dead one: the race's limit ends it with the context's error.
    r = openFirst(Context::background(), std::vector<trackers::Release>{rel("dead")}, openers);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(Errc::DeadlineExceeded)) << r.error().message;

    EXPECT_EQ(openFirst(Context::background(), {}, openers).error().message, "no release found");
}

TEST(OpenFirst, CallersContextEndsEveryAttempt)
{
    FakeSwarm swarm;
    // Starts fall at about 0, 30 and 60 ms, so all three attempts are waiting when the 100 ms run
    // out.
    auto ctx = Context::background().withTimeout(100ms);
    const std::vector<trackers::Release> releases{rel("dead"), rel("dead2dead"), rel("x-dead")};
    auto start = Clock::now();
    auto r = openFirst(ctx, releases, swarm.openers(30ms));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(Errc::DeadlineExceeded)) << r.error().message;
    // Far below the hour a dead attempt sleeps, so this holds only if the context cut the sleeps
    // short.
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(swarm.cancelled.size(), 3u);
}

} // namespace
} // namespace nemra::release
