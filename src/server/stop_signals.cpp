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
    for (int sig : {SIGTERM, SIGINT})
    {
        // A signal ignored by whoever started us stays ignored: a shell's background job must
        // not stop on the Ctrl-C meant for the foreground.
        struct sigaction now
        {
        };
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
            continue;
        sigaddset(&watched_, sig);
        wake_ = sig;
    }
    if (wake_ == 0)
        return;
    pthread_sigmask(SIG_BLOCK, &watched_, &previous_);
    thread_ = std::thread([this] { wait(); });
}

StopSignals::~StopSignals()
{
    if (wake_ != 0)
    {
        ending_ = true;
        // The watcher blocks the signal too, so this one reaches its sigwait and nothing else.
        pthread_kill(thread_.native_handle(), wake_);
        thread_.join();
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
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
