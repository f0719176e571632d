/*
 * Cancels a request's context when its client's socket closes or fails. watch files an entry under
 * a fresh id and registers the socket with epoll, the background thread hands each event to check,
 * and unwatch withdraws both. Events carry the id, not the descriptor, so one left over from an
 * ended watch finds no entry.
 */
#include "http/disconnect_watcher.h"

#include <cerrno>
#include <optional>
#include <thread>

#include <sys/epoll.h>
#include <sys/socket.h>

#include "core/log.h"
#include "http/socket_io.h"

namespace nemra::http
{

DisconnectWatcher& DisconnectWatcher::instance()
{
    static auto* w = new DisconnectWatcher(); // never destroyed: detached connection threads use it
    return *w;
}

DisconnectWatcher::DisconnectWatcher()
    : ep_(::epoll_create1(EPOLL_CLOEXEC))
{
    if (ep_ >= 0)
        std::thread([this] { run(); }).detach();
}

std::uint64_t DisconnectWatcher::watch(int fd, const Context& ctx)
{
    if (ep_ < 0)
        return 0;
    std::uint64_t id;
    {
        // The entry goes in before epoll knows the socket, because an event may fire at once and
        // check ignores ids it can't find.
        std::lock_guard lock(mu_);
        id = ++next_;
        watched_.emplace(id, Entry{fd, ctx});
    }
    epoll_event ev{};
    // One-shot, because unread data would otherwise wake the thread again and again.
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = id;
    if (::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev) != 0)
    {
        std::lock_guard lock(mu_);
        watched_.erase(id);
        return 0;
    }
    return id;
}

void DisconnectWatcher::unwatch(int fd, std::uint64_t id)
{
    if (id == 0)
        return;
    ::epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
    std::lock_guard lock(mu_);
    watched_.erase(id);
}

void DisconnectWatcher::run()
{
    epoll_event events[64];
    for (;;)
    {
        int n = ::epoll_wait(ep_, events, 64, -1);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            log::error("disconnect watcher stopped", {{"err", errnoText(errno)}});
            return;
        }
        for (int i = 0; i < n; ++i)
            check(events[i].data.u64, events[i].events);
    }
}

void DisconnectWatcher::check(std::uint64_t id, std::uint32_t events)
{
    std::optional<Context> gone;
    {
        std::lock_guard lock(mu_);
        auto it = watched_.find(id);
        if (it == watched_.end())
            return;
        const bool hangup = events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR);
        char c;
        ssize_t r = ::recv(it->second.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        // A recv of 0 is an orderly close. EAGAIN or EINTR alone doesn't mean the client left, but
        // a hang-up flag does, even with bytes still unread.
        bool closed = r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || (r < 0 && hangup) ||
                      (r > 0 && hangup);
        if (!closed && r > 0)
        {
            // A pipelined request waits unread: from now on only a hang-up can tell that
            // the client left.
            epoll_event again{};
            again.events = EPOLLRDHUP | EPOLLONESHOT;
            again.data.u64 = id;
            if (::epoll_ctl(ep_, EPOLL_CTL_MOD, it->second.fd, &again) == 0)
                return;
        }
        if (closed)
            gone = it->second.ctx;
        watched_.erase(it);
    }
    // Cancelled after the lock is released, so that work set off by cancel can't deadlock on mu_.
    if (gone)
        gone->cancel();
}

} // namespace nemra::http
