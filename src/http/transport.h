#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "http/message.h"

namespace nemra::http
{

struct TransportOptions
{
    // Time allowed for a request's header, counted from the moment the connection is ready for
    // it: a client that idles on a kept-alive connection this long is dropped too. Nothing
    // else is timed, since streams run for hours.
    std::chrono::milliseconds headerTimeout{10'000};
    std::size_t headerLimit = 8 * 1024;
    std::size_t bodyLimit = 16 * 1024 * 1024;
    std::size_t chunkSize = 256 * 1024;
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

    // Accepts and serves connections until close(); returns the error that ended accepting
    // ("http: Server closed" after close()).
    Error serve(Handler handler);

    // Stops accepting and shuts down the open connections; serve() returns.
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
