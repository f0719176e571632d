#include "server/job_tasks.h"

#include <thread>

namespace nemra::server
{

JobTasks::JobTasks()
    : s_(std::make_shared<State>())
{
}

JobTasks::~JobTasks()
{
    waitAll();
}

void JobTasks::start(std::function<void()> task)
{
    {
        std::lock_guard lock(s_->mu);
        ++s_->running;
    }
    // The task holds the state so that the last notify never touches a freed mutex.
    std::thread(
        [s = s_, task = std::move(task)]
        {
            task();
            std::lock_guard lock(s->mu);
            --s->running;
            s->cv.notify_all();
        })
        .detach();
}

void JobTasks::waitAll()
{
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return s_->running == 0; });
}

} // namespace nemra::server
