#include "server/stop_signals.h"

#include <cstdlib>

#include <pthread.h>

#include <fmt/format.h>

#include "core/log.h"

namespace nemra::server
{

std::string signalName(int sig)
{
    switch (sig)
    {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    default:
        return fmt::to_string(sig);
    }
}

StopSignals::StopSignals()
{
    sigemptyset(&watched_);
    sigaddset(&watched_, SIGTERM);
    sigaddset(&watched_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &watched_, &previous_);
    thread_ = std::thread([this] { wait(); });
}

StopSignals::~StopSignals()
{
    ending_ = true;
    // The watcher blocks the signal too, so this one reaches its sigwait and nothing else.
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void StopSignals::wait()
{
    for (;;)
    {
        int sig = 0;
        if (sigwait(&watched_, &sig) != 0 || ending_.load())
            return;
        if (signal_.load() != 0)
        {
            log::warn("second signal; exiting at once", {{"signal", signalName(sig)}});
            std::_Exit(128 + sig);
        }
        log::info("shutting down", {{"signal", signalName(sig)}});
        signal_ = sig;
        stopped_.cancel();
    }
}

} // namespace nemra::server
