#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "http/ip.h"
#include "http/message.h"

namespace nemra::http
{

struct TransportOptions
{
    // Time allowed for a request's header, counted from the moment the connection is ready for
    // it: a client that idles on a kept-alive connection this long is dropped too.
    std::chrono::milliseconds headerTimeout{10'000};
    // Time allowed for a request's body once its header is in. Bodies here are small JSON
    // documents that arrive at once; a client still sending after this long is stalling, and
    // would hold its connection's thread. Replies are not timed, since streams run for hours.
    std::chrono::milliseconds bodyTimeout{30'000};
    std::size_t headerLimit = 8 * 1024;
    // Requests carry small JSON documents; the limit also bounds what a crowd of connections
    // can make the service hold in memory.
    std::size_t bodyLimit = 1024 * 1024;
    std::size_t chunkSize = 256 * 1024;
    // Connections open at once; beyond it a new connection is refused at once (a 503, then
    // closed) so that a flood can't use up the threads and descriptors the service lives on.
    // A household opens tens. Lowered when the descriptor limit leaves less than this plus
    // descriptorReserve.
    std::size_t maxConnections = 4096;
    std::size_t descriptorReserve = 512;
    // Who may send requests, asked with the peer's address once a header is in and before any
    // body is read; others are answered 403 "forbidden". Empty: everyone.
    std::function<bool(std::string_view peer)> allowPeer = isHomeAddress;
    // How long close() waits for the cancelled requests' threads to finish.
    std::chrono::milliseconds closeTimeout{5'000};
};

// HTTP/1.1 over TCP: one thread per connection, so a handler that waits minutes holds up only
// its own client. While a handler runs, the connection is watched and the request's context
// ends as soon as the client closes or resets it.
class Listener
{
public:
    // Binds "host:port" ("" or no host: every interface; port 0: any free port).
    // Errors read as Go's ("listen tcp 0.0.0.0:9200: bind: address already in use").
    static Result<std::unique_ptr<Listener>> bind(std::string_view addr, TransportOptions options = {});
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    [[nodiscard]] std::uint16_t port() const;
    // The cap on open connections in force (maxConnections, or less under a tight descriptor
    // limit).
    [[nodiscard]] std::size_t connectionLimit() const;

    // Accepts and serves connections until close(); returns the error that ended accepting
    // ("http: Server closed" after close(), once the open connections have ended or
    // closeTimeout has passed).
    Error serve(Handler handler);

    // Stops accepting, cancels the running requests' contexts and shuts the open connections
    // down; serve() returns.
    void close();

    struct State;

private:
    explicit Listener(std::shared_ptr<State> s)
        : s_(std::move(s))
    {
    }
    std::shared_ptr<State> s_;
};

} // namespace nemra::http
