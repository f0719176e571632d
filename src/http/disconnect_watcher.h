#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "core/context.h"

namespace nemra::http
{

// Ends request contexts whose client went away while the handler was still working. One
// epoll thread watches every connection whose handler is running; a readable socket is peeked,
// so a pipelined next request is told apart from an orderly close or a reset.
class DisconnectWatcher
{
public:
    static DisconnectWatcher& instance();

    // 0 when the socket can't be watched (the request then simply isn't cancelled early).
    std::uint64_t watch(int fd, const Context& ctx);

    // Must come before the socket is closed, so that a reused descriptor is never peeked.
    void unwatch(int fd, std::uint64_t id);

private:
    struct Entry
    {
        int fd;
        Context ctx;
    };

    DisconnectWatcher();
    void run();
    void check(std::uint64_t id, std::uint32_t events);

    int ep_;
    std::mutex mu_;
    std::uint64_t next_ = 0;
    std::unordered_map<std::uint64_t, Entry> watched_;
};

} // namespace nemra::http
