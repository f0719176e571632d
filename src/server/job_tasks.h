#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace nemra::server
{

// Detached tasks the service starts on behalf of requests (file listings), counted so that the
// service object can wait for them before its parts go away. A finished task leaves nothing
// behind, unlike a thread kept for joining.
class JobTasks
{
public:
    JobTasks();
    // Waits for every task still running.
    ~JobTasks();
    JobTasks(const JobTasks&) = delete;
    JobTasks& operator=(const JobTasks&) = delete;

    void start(std::function<void()> task);
    void waitAll();

private:
    struct State
    {
        std::mutex mu;
        std::condition_variable cv;
        int running = 0;
    };
    std::shared_ptr<State> s_;
};

} // namespace nemra::server
