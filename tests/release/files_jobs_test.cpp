/*
 * Checks that slow file listings run as shared background jobs which requests wait on for a
 * limited time. The Jobs fixture supplies what filesSoon needs from its caller: a mutex and map, a
 * way to start a thread, and a clock. Tests hold a job open with a latch and count real runs,
 * which separates joining a job from starting a new one. A result tells by ready whether the job
 * ended and by err what failed.
 */
#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "release/files_jobs.h"

namespace nemra::release
{
namespace
{

using namespace std::chrono_literals;

// The service's side of the jobs: its mutex and map, a clock moved by hand, and jobs on
// threads joined at the end.
struct Jobs
{
    std::mutex relMu;
    FilesJobs jobs;
    // Atomic because requests on several threads read it. Moving it by hand lets expiry be tested
    // without waiting.
    std::atomic<TimePoint> clock{TimePoint{} + 100h};
    std::mutex tasksMu;
    std::vector<std::jthread> tasks;
    std::atomic<int> runs{0};

    ~Jobs()
    {
        // Clearing the vector joins the threads while the other members still exist. Left to
        // member destruction, runs would go first, though a job may still increment it.
        std::lock_guard lock(tasksMu);
        tasks.clear();
    }

    FilesSoon soon(const Context& ctx, const std::string& key, std::chrono::milliseconds wait,
                   std::function<Result<Files>()> work)
    {
        // The count goes up when a job's work starts, not when a request comes in, so requests
        // that join a job leave it unchanged.
        return filesSoon(
            ctx, key, wait, relMu, jobs,
            [this, work = std::move(work)]
            {
                ++runs;
                return work();
            },
            [this](std::function<void()> task)
            {
                // Several requests may start jobs at once, so the vector needs a lock of its own.
                std::lock_guard lock(tasksMu);
                tasks.emplace_back(std::move(task));
            },
            [this] { return clock.load(); });
    }
};

Result<Files> listing(std::string hash)
{
    return Files{.hash = std::move(hash)};
}

TEST(FilesJobKey, TellsTitleVoiceQualityAndSeasonApart)
{
    // The pair {"a", "b"} and {"a b", ""} would collide if the parts were joined by a space. The
    // same word as voice and as quality must differ as well.
    const std::string keys[] = {
        filesJobKey("t1", {"", "", 0}),       filesJobKey("t2", {"", "", 0}),    filesJobKey("t1", {"Дубляж", "", 0}),
        filesJobKey("t1", {"", "Дубляж", 0}), filesJobKey("t1", {"", "", 1}),    filesJobKey("t1", {"", "1080p", 1}),
        filesJobKey("t1", {"a", "b", 0}),     filesJobKey("t1", {"a b", "", 0}),
    };
    for (std::size_t i = 0; i < std::size(keys); ++i)
        for (std::size_t j = i + 1; j < std::size(keys); ++j)
            EXPECT_NE(keys[i], keys[j]) << keys[i];
}

TEST(FilesSoon, RequestsForTheSameChoiceShareOneJob)
{
    Jobs j;
    std::latch release(1);
    auto slow = [&]
    {
        release.wait();
        return listing("shared");
    };
    std::vector<FilesSoon> got(3);
    {
        std::vector<std::jthread> waiters;
        // Three threads write to separate slots of got, so no lock is needed. They are joined at
        // the end of this block, before the results are read.
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&, i] { got[i] = j.soon(Context::background(), "t1|a", 10s, slow); });
        // Another choice is a job of its own.
        auto other = j.soon(Context::background(), "t1|b", 10s, [] { return listing("other"); });
        EXPECT_TRUE(other.ready);
        EXPECT_EQ(other.files.hash, "other");
        // Gives the waiters time to reach the blocked job. One arriving late would be served from
        // the finished job, with the same count.
        std::this_thread::sleep_for(100ms);
        release.count_down();
    }
    for (const auto& g : got)
    {
        EXPECT_TRUE(g.ready);
        EXPECT_FALSE(g.err);
        EXPECT_EQ(g.files.hash, "shared");
    }
    EXPECT_EQ(j.runs, 2);

    // Served from the finished job for 30 minutes, then computed again.
    j.clock = j.clock.load() + 29min;
    EXPECT_EQ(j.soon(Context::background(), "t1|a", 1s, [] { return listing("new"); }).files.hash, "shared");
    EXPECT_EQ(j.runs, 2);
    j.clock = j.clock.load() + 2min;
    EXPECT_EQ(j.soon(Context::background(), "t1|a", 1s, [] { return listing("new"); }).files.hash, "new");
    EXPECT_EQ(j.runs, 3);
    // The old job of the other key went when its time was up.
    EXPECT_FALSE(j.jobs.contains("t1|b"));
}

TEST(FilesSoon, AFailedJobIsReplacedAtOnce)
{
    Jobs j;
    auto failed = j.soon(Context::background(), "k", 1s, []() -> Result<Files> { return fail("no release found"); });
    EXPECT_TRUE(failed.ready);
    ASSERT_TRUE(failed.err);
    EXPECT_EQ(failed.err->message, "no release found");
    // The clock hasn't moved, so it is the failure and not age that lets new work start under this
    // key.
    auto again = j.soon(Context::background(), "k", 1s, [] { return listing("h"); });
    EXPECT_TRUE(again.ready);
    EXPECT_FALSE(again.err);
    EXPECT_EQ(again.files.hash, "h");
    EXPECT_EQ(j.runs, 2);
}

TEST(FilesSoon, AJobOutlivesTheRequestsThatGaveUp)
{
    Jobs j;
    std::latch release(1);
    auto slow = [&]
    {
        release.wait();
        return listing("late");
    };

    // The wait time passes: not ready, no error.
    auto timedOut = j.soon(Context::background(), "k", 50ms, slow);
    // Without ready, an empty err means that the job is still going and the caller may ask again.
    EXPECT_FALSE(timedOut.ready);
    EXPECT_FALSE(timedOut.err);

    // The requester leaves: not ready, its context's error.
    auto gone = Context::background().withCancel();
    std::jthread leaver(
        [&]
        {
            std::this_thread::sleep_for(50ms);
            gone.cancel();
        });
    // The wait of 10 s is far longer than the 50 ms before the cancel, so the context ends this
    // call and not the timeout.
    auto left = j.soon(gone, "k", 10s, slow);
    EXPECT_FALSE(left.ready);
    ASSERT_TRUE(left.err);
    EXPECT_TRUE(left.err->is(Errc::Canceled));

    // The job went on and serves the next request.
    release.count_down();
    auto next = j.soon(Context::background(), "k", 10s, [] { return listing("never"); });
    EXPECT_TRUE(next.ready);
    EXPECT_EQ(next.files.hash, "late");
    // Four things happened under one key, a timeout, a departure, the finish and a late request,
    // and the work ran once.
    EXPECT_EQ(j.runs, 1);
}

} // namespace
} // namespace nemra::release
