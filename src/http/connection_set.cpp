/*
 * Tracks a listener's open sockets under one mutex, each mapped to the context of its running
 * request, or to nothing while idle. A descriptor goes through admit, then pairs of beginRequest
 * and endRequest, then release, and closeAll may cut in between any of them.
 */
#include "http/connection_set.h"

#include <algorithm>

#include <sys/socket.h>

namespace nemra::http
{

bool ConnectionSet::admit(int fd)
{
    std::lock_guard lock(mu_);
    if (closed_ || open_.size() >= limit_)
        return false;
    open_.emplace(fd, std::nullopt);
    return true;
}

void ConnectionSet::beginRequest(int fd, const Context& ctx)
{
    std::lock_guard lock(mu_);
    // closeAll has already swept the map by now and would miss this request.
    if (closed_)
        ctx.cancel();
    if (auto it = open_.find(fd); it != open_.end())
        it->second = ctx;
}

void ConnectionSet::endRequest(int fd)
{
    std::lock_guard lock(mu_);
    if (auto it = open_.find(fd); it != open_.end())
        it->second.reset();
}

void ConnectionSet::release(int fd)
{
    std::lock_guard lock(mu_);
    open_.erase(fd);
    if (open_.empty())
        emptied_.notify_all();
}

void ConnectionSet::closeAll()
{
    std::lock_guard lock(mu_);
    closed_ = true;
    for (auto& [fd, ctx] : open_)
    {
        if (ctx)
            ctx->cancel();
        ::shutdown(fd, SHUT_RDWR);
    }
}

bool ConnectionSet::closed() const
{
    std::lock_guard lock(mu_);
    return closed_;
}

bool ConnectionSet::waitEmpty(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mu_);
    return emptied_.wait_for(lock, timeout, [this] { return open_.empty(); });
}

std::size_t ConnectionSet::size() const
{
    std::lock_guard lock(mu_);
    return open_.size();
}

std::size_t connectionLimit(std::size_t wanted, std::size_t descriptorLimit, std::size_t reserve)
{
    // Never below a handful, or a tight limit would leave the service unreachable.
    constexpr std::size_t kFloor = 16;
    // Unsigned subtraction would wrap when reserve exceeds the limit. With wanted 1000, limit 256
    // and reserve 100 the result is 156; with limit 64 room is 0 and the floor gives 16.
    std::size_t room = descriptorLimit > reserve ? descriptorLimit - reserve : 0;
    return std::min(wanted, std::max(kFloor, room));
}

} // namespace nemra::http
