#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/context.h"

namespace nemra::http
{

// The open connections of one listener: admission under a cap, the context of the request each
// one is running, and their ending when the listener closes.
class ConnectionSet
{
public:
    explicit ConnectionSet(std::size_t limit)
        : limit_(limit)
    {
    }

    // Registers a newly accepted connection; false when the set is full or closed, and the
    // caller then refuses the connection.
    bool admit(int fd);
    // The request now running on fd, cancelled by closeAll(); at once when that already ran.
    void beginRequest(int fd, const Context& ctx);
    void endRequest(int fd);
    // The connection is over; its socket is closed right after, and closeAll() no longer
    // touches the descriptor.
    void release(int fd);

    // Cancels every running request and shuts every socket down, so that each connection's
    // thread finds its peer gone; later admissions fail.
    void closeAll();
    [[nodiscard]] bool closed() const;
    // True once every connection has been released, false when the timeout passes first.
    bool waitEmpty(std::chrono::milliseconds timeout);

    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] std::size_t limit() const { return limit_; }

private:
    const std::size_t limit_;
    mutable std::mutex mu_;
    std::condition_variable emptied_;
    std::unordered_map<int, std::optional<Context>> open_;
    bool closed_ = false;
};

// The cap on connections that the descriptor limit allows: wanted, lowered so that reserve
// descriptors stay free for everything else the process opens (files, peers, databases).
std::size_t connectionLimit(std::size_t wanted, std::size_t descriptorLimit, std::size_t reserve);

} // namespace nemra::http
