/*
 * Implements contexts as a tree in which an end travels from parent to children. A child holds its
 * parent strongly and hooks a stop callback onto it, while that callback and the deadline timer
 * hold the child weakly, so neither keeps an unused context alive. Cancel, deadline and parent's
 * end all go through State::end, which stores the reason before it requests the stop.
 */
#include "core/context.h"

#include <map>
#include <mutex>
#include <thread>

namespace nemra
{

struct Context::State
{
    std::mutex mu;
    std::stop_source source;
    std::optional<Error> error;
    std::optional<Clock::time_point> deadline;
    std::shared_ptr<State> parent;

    struct ParentEnded
    {
        std::weak_ptr<State> child;
        void operator()() const;
    };
    std::optional<std::stop_callback<ParentEnded>> parentLink;

    void end(const Error& why)
    {
        {
            std::lock_guard lock(mu);
            if (error)
                return;
            error = why;
        }
        // Called with mu released: it runs the children's callbacks on this thread, and they lock
        // the same mu through reason().
        source.request_stop();
    }

    Error reason()
    {
        std::lock_guard lock(mu);
        return error.value_or(canceledError());
    }
};

void Context::State::ParentEnded::operator()() const
{
    // A child already freed is skipped. A live one takes over its parent's reason, so a deadline
    // above still reads as a deadline below.
    if (auto c = child.lock())
        c->end(c->parent->reason());
}

namespace
{

// One thread for all deadlines: contexts with a deadline are few and short-lived, and a
// thread per context would cost far more than a shared ordered map.
class DeadlineTimer
{
public:
    static DeadlineTimer& instance()
    {
        static auto* timer = new DeadlineTimer(); // never destroyed: contexts may outlive statics
        return *timer;
    }

    void add(Context::Clock::time_point when, std::weak_ptr<Context::State> state)
    {
        std::lock_guard lock(mu_);
        pending_.emplace(when, std::move(state));
        cv_.notify_one();
    }

private:
    DeadlineTimer()
    {
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        std::unique_lock lock(mu_);
        for (;;)
        {
            // Each wake starts over from the first entry, since add() may have put an earlier
            // deadline in front.
            if (pending_.empty())
            {
                cv_.wait(lock);
                continue;
            }
            auto first = pending_.begin();
            if (Context::Clock::now() < first->first)
            {
                cv_.wait_until(lock, first->first);
                continue;
            }
            auto state = first->second.lock();
            pending_.erase(first);
            if (state)
            {
                // end() runs stop callbacks, which may create a context with a deadline and so
                // call add(); holding mu_ here would deadlock.
                lock.unlock();
                state->end(deadlineError());
                lock.lock();
            }
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::multimap<Context::Clock::time_point, std::weak_ptr<Context::State>> pending_;
};

} // namespace

Context Context::background()
{
    static const auto root = std::make_shared<State>();
    return Context(root);
}

Context Context::child(std::optional<Clock::time_point> deadline) const
{
    auto s = std::make_shared<State>();
    s->parent = s_;
    s->deadline = s_->deadline;
    // The earlier deadline wins: with 10 s left on the parent, a 120 s timeout still ends after 10
    // s.
    if (deadline && (!s->deadline || *deadline < *s->deadline))
        s->deadline = deadline;
    // If the parent has already ended, the callback runs right here and reads s->parent, so that
    // must be set before. The check below then skips the timer.
    s->parentLink.emplace(s_->source.get_token(), State::ParentEnded{s});
    if (s->deadline && !s->source.stop_requested())
    {
        // A deadline already past ends the child before it is returned, without waiting for the
        // timer thread.
        if (*s->deadline <= Clock::now())
            s->end(deadlineError());
        else
            DeadlineTimer::instance().add(*s->deadline, s);
    }
    return Context(std::move(s));
}

Context Context::withCancel() const
{
    return child(std::nullopt);
}

Context Context::withTimeout(Clock::duration timeout) const
{
    return child(Clock::now() + timeout);
}

Context Context::withDeadline(Clock::time_point deadline) const
{
    return child(deadline);
}

void Context::cancel() const
{
    s_->end(canceledError());
}

bool Context::done() const
{
    return s_->source.stop_requested();
}

std::optional<Error> Context::err() const
{
    // Needed because reason() falls back to "canceled" when no error is stored.
    if (!done())
        return std::nullopt;
    return s_->reason();
}

std::optional<Context::Clock::time_point> Context::deadline() const
{
    return s_->deadline;
}

std::stop_token Context::stopToken() const
{
    return s_->source.get_token();
}

bool Context::sleepFor(Clock::duration d) const
{
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // Nothing notifies this local cv; only the stop token or the timeout ends the wait. The
    // constant false predicate keeps spurious wakeups from cutting it short.
    cv.wait_for(lock, stopToken(), d, [] { return false; });
    return !done();
}

} // namespace nemra
