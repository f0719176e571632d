#pragma once

#include <atomic>
#include <string_view>
#include <thread>

#include <signal.h>

#include "core/context.h"

namespace nemra::server
{

// Turns SIGTERM and SIGINT into the end of a context, so that the service closes its
// connections and databases and exits normally instead of dying mid-stream. Create it before
// any other thread starts: threads inherit the blocked signals, so only its own thread ever
// takes them. A second signal while shutting down ends the process at once. A signal that
// the process was started with ignored stays ignored.
class StopSignals
{
public:
    StopSignals();
    // Stops watching and restores the signal mask of the creating thread.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Ends on the first SIGTERM or SIGINT.
    [[nodiscard]] const Context& stopped() const { return stopped_; }
    // The signal that ended it; 0 before.
    [[nodiscard]] int signal() const { return signal_.load(); }

private:
    void wait();

    sigset_t watched_{};
    sigset_t previous_{};
    int wake_ = 0; // a watched signal, sent to end the watcher; 0 when nothing is watched
    Context stopped_ = Context::background().withCancel();
    std::atomic<int> signal_{0};
    std::atomic<bool> ending_{false};
    std::thread thread_;
};

// "SIGTERM", "SIGINT", or the number.
std::string signalName(int sig);

} // namespace nemra::server
