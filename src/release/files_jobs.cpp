/*
 * Lets requests for the same key share one listing job. filesSoon finds or starts the job under
 * relMu, then waits on the job's own mutex with relMu released, so a slow listing doesn't block
 * requests for other keys. Where both mutexes are held, relMu is taken first.
 */
#include "release/files_jobs.h"

#include <fmt/format.h>

namespace nemra::release
{

// Doubled braces print as single ones: title "7", any voice, "1080p" and season 2 give "7|{Voice:
// Quality:1080p Season:2}".
std::string filesJobKey(std::string_view titleID, const Choice& choice)
{
    return fmt::format("{}|{{Voice:{} Quality:{} Season:{}}}", titleID, choice.voice, choice.quality, choice.season);
}

FilesSoon filesSoon(const Context& ctx, const std::string& key, std::chrono::milliseconds wait, std::mutex& relMu,
                    FilesJobs& jobs, std::function<Result<Files>()> work, const StartTask& start, const Clock& now)
{
    std::shared_ptr<FilesJob> job;
    {
        std::lock_guard lock(relMu);
        const auto t = now();
        for (auto it = jobs.begin(); it != jobs.end();)
        {
            std::lock_guard jl(it->second->mu);
            if (it->second->done && t - it->second->at > kFilesFreshFor)
                it = jobs.erase(it);
            else
                ++it;
        }
        if (auto it = jobs.find(key); it != jobs.end())
        {
            std::lock_guard jl(it->second->mu);
            // A failure is never served twice: the next request tries again at once.
            if (!it->second->done || !it->second->err)
                job = it->second;
        }
        if (!job)
        {
            job = std::make_shared<FilesJob>();
            // Replaces a failed job under the same key. Requests still waiting on the old one hold
            // their own pointer and get its result.
            jobs[key] = job;
            // The task owns the job and the work, so it can outlive this call and the map entry.
            // start is called with relMu held, so it should hand the task off rather than run it
            // here.
            start(
                [job, work = std::move(work), now]
                {
                    // Runs with no lock held; the job's mutex is taken only to publish the result.
                    auto result = work();
                    std::lock_guard jl(job->mu);
                    if (result)
                        job->files = std::move(*result);
                    else
                        job->err = std::move(result.error());
                    // Freshness counts from the end of the work, not from its start.
                    job->at = now();
                    job->done = true;
                    job->cv.notify_all();
                });
        }
    }

    std::unique_lock jl(job->mu);
    // Giving up ends only this wait; the job runs on and a later request can join it.
    if (!ctx.waitFor(job->cv, jl, wait, [&] { return job->done; }))
        return {.err = ctx.err()};
    // The files are copied, not moved, since other waiters and later requests read the same job.
    return {.files = job->files, .ready = true, .err = job->err};
}

} // namespace nemra::release
