/*
 * Checks how cancellation and deadlines travel through contexts derived from
 * Context::background(). An end passes from a context to its descendants but not to its parent,
 * and err() keeps the first reason, either Canceled or DeadlineExceeded. Blocking calls such as
 * sleepFor and wait must return early once the context ends.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/context.h"

using namespace std::chrono_literals;
using nemra::Context;
using nemra::Errc;

TEST(Context, BackgroundNeverEnds)
{
    auto bg = Context::background();
    EXPECT_FALSE(bg.done());
    EXPECT_FALSE(bg.err());
    EXPECT_TRUE(bg.sleepFor(1ms));
}

TEST(Context, CancelReachesChildrenNotParents)
{
    auto parent = Context::background().withCancel();
    auto child = parent.withCancel();
    auto grandchild = child.withTimeout(1h);

    child.cancel();
    EXPECT_FALSE(parent.done());
    EXPECT_TRUE(child.done());
    // The grandchild's own limit is an hour away, so its end can only have come from child.
    ASSERT_TRUE(grandchild.done());
    EXPECT_EQ(grandchild.err()->code, Errc::Canceled);
    EXPECT_EQ(grandchild.err()->message, "context canceled");
}

TEST(Context, DeadlineEndsWithDeadlineError)
{
    auto ctx = Context::background().withTimeout(30ms);
    auto child = ctx.withCancel();
    auto start = std::chrono::steady_clock::now();
    // The child has no deadline of its own, so the parent's 30 ms must cut the sleep short; false
    // means the context ended first. The 5 s bound leaves room for slow machines.
    EXPECT_FALSE(child.sleepFor(10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_TRUE(child.err());
    EXPECT_EQ(child.err()->code, Errc::DeadlineExceeded);
    EXPECT_EQ(ctx.err()->message, "context deadline exceeded");
}

TEST(Context, ChildDeadlineNeverLaterThanParents)
{
    auto parent = Context::background().withTimeout(1s);
    auto child = parent.withTimeout(1h);
    ASSERT_TRUE(child.deadline());
    EXPECT_EQ(*child.deadline(), *parent.deadline());
}

TEST(Context, PastDeadlineIsDoneAtOnce)
{
    auto ctx = Context::background().withDeadline(Context::Clock::now() - 1s);
    EXPECT_TRUE(ctx.done());
    EXPECT_EQ(ctx.err()->code, Errc::DeadlineExceeded);
}

TEST(Context, FirstReasonSticks)
{
    auto ctx = Context::background().withTimeout(1h);
    ctx.cancel();
    ctx.cancel();
    EXPECT_EQ(ctx.err()->code, Errc::Canceled);
}

TEST(Context, CancelWakesConditionWait)
{
    auto ctx = Context::background().withCancel();
    std::mutex mu;
    std::condition_variable_any cv;
    std::thread canceller(
        [&]
        {
            std::this_thread::sleep_for(20ms);
            ctx.cancel();
        });
    std::unique_lock lock(mu);
    // The predicate stays false, so only the cancel can end this wait, and the result is the
    // predicate's value.
    bool satisfied = ctx.wait(cv, lock, [] { return false; });
    lock.unlock();
    canceller.join();
    EXPECT_FALSE(satisfied);
    EXPECT_TRUE(ctx.done());
}
