#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <stop_token>

#include "core/error.h"

namespace nemra
{

// Cancellation and deadlines for blocking work, shared by value. A child context ends when its
// parent ends, when it is cancelled, or when its deadline passes, whichever comes first; the
// first reason sticks ("context canceled" or "context deadline exceeded").
class Context
{
public:
    using Clock = std::chrono::steady_clock;

    // The root: never ends.
    static Context background();

    [[nodiscard]] Context withCancel() const;
    [[nodiscard]] Context withTimeout(Clock::duration timeout) const;
    [[nodiscard]] Context withDeadline(Clock::time_point deadline) const;

    // Ends this context and its children with "context canceled"; later calls do nothing.
    void cancel() const;

    [[nodiscard]] bool done() const;
    [[nodiscard]] std::optional<Error> err() const;
    [[nodiscard]] std::optional<Clock::time_point> deadline() const;

    // Requested when the context ends: hand it to condition_variable_any waits or stop_callbacks.
    [[nodiscard]] std::stop_token stopToken() const;

    // Sleeps for d or until the context ends; true when the full time passed.
    bool sleepFor(Clock::duration d) const;

    // Waits on cv until pred() holds or the context ends; returns pred().
    template <class Lock, class Pred>
    bool wait(std::condition_variable_any& cv, Lock& lock, Pred pred) const
    {
        return cv.wait(lock, stopToken(), std::move(pred));
    }

    // As wait, but gives up after d as well.
    template <class Lock, class Rep, class Period, class Pred>
    bool waitFor(std::condition_variable_any& cv, Lock& lock, std::chrono::duration<Rep, Period> d, Pred pred) const
    {
        return cv.wait_for(lock, stopToken(), d, std::move(pred));
    }

    struct State;

private:
    explicit Context(std::shared_ptr<State> s)
        : s_(std::move(s))
    {
    }
    Context child(std::optional<Clock::time_point> deadline) const;

    std::shared_ptr<State> s_;
};

} // namespace nemra
