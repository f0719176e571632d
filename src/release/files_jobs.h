#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "release/cache.h"
#include "release/choice.h"
#include "release/files.h"

namespace nemra::release
{

// A finished listing is served this long, even if the swarm changes meanwhile.
inline constexpr std::chrono::seconds kFilesFreshFor{1800};

// One file listing shared by every request for the same title and choice. files, err and at
// are written once, before done is raised; readers look at them only after done.
struct FilesJob
{
    std::mutex mu;
    std::condition_variable_any cv;
    bool done = false;
    Files files;
    std::optional<Error> err;
    TimePoint at;
};

// Jobs by key (see filesJobKey); guarded by the service's release mutex.
using FilesJobs = std::map<std::string, std::shared_ptr<FilesJob>, std::less<>>;

// The key that tells title, voice, quality and season apart.
std::string filesJobKey(std::string_view titleID, const Choice& choice);

// What a wait on a job gave: ready with the job's files and error, or not ready with the
// waiter's own error (none when only the wait time ran out).
struct FilesSoon
{
    Files files;
    bool ready = false;
    std::optional<Error> err;
};

// Runs a job's work somewhere that outlives the request that started it.
using StartTask = std::function<void(std::function<void()> task)>;

// The listing for key: joins the job running under it or reuses its fresh success, otherwise
// starts work as a new job through start. relMu is held only for the bookkeeping. Waits up to
// wait, or until ctx ends, for the job to finish.
FilesSoon filesSoon(const Context& ctx, const std::string& key, std::chrono::milliseconds wait, std::mutex& relMu,
                    FilesJobs& jobs, std::function<Result<Files>()> work, const StartTask& start, const Clock& now);

} // namespace nemra::release
