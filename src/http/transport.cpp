/*
 * Accepts TCP connections and gives each admitted one a detached thread, under a cap on how many
 * are open. bind prepares the listening socket, an eventfd for waking the loop and the
 * ConnectionSet; serve then runs the accept loop on its caller's thread. close, called from
 * another thread, sets a flag, wakes that loop and tells the set to close its connections, after
 * which serve waits a bounded time for them to end. Connection threads share ownership of the
 * handler, options and set, so these outlive serve if a thread does.
 */
#include "http/transport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/log.h"
#include "http/binding.h"
#include "http/connection.h"
#include "http/connection_set.h"
#include "http/socket_io.h"

namespace nemra::http
{

struct Listener::State
{
    // -1 means not opened yet, which lets the destructor clean up after a bind that failed
    // halfway.
    int fd = -1;
    int wake = -1;
    std::uint16_t port = 0;
    std::string addr;
    TransportOptions opt;
    std::shared_ptr<ConnectionSet> conns;
    // Atomic because serve reads it without taking closeMu.
    std::atomic<bool> closed{false};
    std::mutex closeMu; // over the two descriptors' shutting down

    ~State()
    {
        if (fd >= 0)
            ::close(fd);
        if (wake >= 0)
            ::close(wake);
    }
};

namespace
{

std::size_t descriptorLimit()
{
    rlimit lim{};
    // Unknown or unlimited both become SIZE_MAX, so that only a real limit can lower the cap.
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    return static_cast<std::size_t>(lim.rlim_cur);
}

// Refuses a connection over the cap without giving it a thread: one try at a 503 that fits any
// socket buffer, then the close.
void refuseOverLimit(int fd)
{
    static constexpr std::string_view kBusy = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                              "Connection: close\r\nContent-Length: 24\r\n\r\n503 Service Unavailable\n";
    // The accept loop must not wait for this client, and a failed send changes nothing, as the
    // close follows either way.
    [[maybe_unused]] auto n = ::send(fd, kBusy.data(), kBusy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::close(fd);
}

// Logs the start and the end of a spell of refusals, not each refused connection: a flood
// would otherwise flood the log as well.
class RefusalLog
{
public:
    void refused(std::size_t limit)
    {
        // Only the first refusal of a spell is logged; the count is reported by admitted(), which
        // also starts the next spell.
        if (refused_++ == 0)
            log::warn("connection limit reached; refusing new connections", {{"limit", limit}});
    }
    void admitted()
    {
        if (refused_ == 0)
            return;
        log::info("accepting connections again", {{"refused", refused_}});
        refused_ = 0;
    }

private:
    std::uint64_t refused_ = 0;
};

} // namespace

Result<std::unique_ptr<Listener>> Listener::bind(std::string_view addr, TransportOptions options)
{
    auto bound = bindTcp(addr);
    if (!bound)
        return fail(bound.error());
    auto st = std::make_shared<State>();
    st->fd = bound->fd;
    st->port = bound->port;
    st->addr = std::string(addr);
    // This reads options, so it has to come before the move below.
    st->conns = std::make_shared<ConnectionSet>(
        http::connectionLimit(options.maxConnections, descriptorLimit(), options.descriptorReserve));
    st->opt = std::move(options);
    st->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (st->wake < 0)
        return failf("listen tcp {}: eventfd: {}", addr, errnoText(errno));
    return std::unique_ptr<Listener>(new Listener(std::move(st)));
}

Listener::~Listener()
{
    close();
}

std::uint16_t Listener::port() const
{
    return s_->port;
}

std::size_t Listener::connectionLimit() const
{
    return s_->conns->limit();
}

Error Listener::serve(Handler handler)
{
    auto shared = std::make_shared<const ConnectionShared>(ConnectionShared{s_->opt, std::move(handler), s_->conns});
    ConnectionSet& conns = *s_->conns;
    auto closing = [&]
    {
        if (!conns.waitEmpty(s_->opt.closeTimeout))
            log::warn("connections still open after closing", {{"count", conns.size()}});
        return Error("http: Server closed");
    };
    RefusalLog refusals;
    // Doubles while accept fails for want of resources: 5, 10, 20 and so on to 640, then 1000 at
    // most. An accepted connection resets it.
    int backoffMs = 0;
    for (;;)
    {
        if (s_->closed.load())
            return closing();
        // The eventfd is written by close() and not read here, so it stays readable and a wake-up
        // can't be lost between the flag check and the poll.
        pollfd fds[2] = {{s_->fd, POLLIN, 0}, {s_->wake, POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0)
        {
            if (errno == EINTR)
                continue;
            return Error(fmt::format("accept tcp {}: poll: {}", s_->addr, errnoText(errno)));
        }
        // Checked before accepting, since shutting down the listening socket can end the poll as
        // well.
        if (fds[1].revents != 0 || s_->closed.load())
            return closing();

        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        int c = ::accept4(s_->fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
        if (c < 0)
        {
            int err = errno;
            // These concern a signal or a single connection that went away, not the listener, so
            // accepting goes on.
            if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED || err == EPROTO)
                continue;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
            {
                // Out of descriptors: wait for connections to end rather than spin.
                backoffMs = std::clamp(backoffMs * 2, 5, 1000);
                log::warn("accept failed; retrying", {{"err", errnoText(err)}, {"delay_ms", backoffMs}});
                std::this_thread::sleep_for(std::chrono::milliseconds(backoffMs));
                continue;
            }
            return Error(fmt::format("accept tcp {}: {}", s_->addr, errnoText(err)));
        }
        backoffMs = 0;
        // Admission comes before the thread starts, so the cap counts connections whose threads
        // haven't run yet. A refusal because the set is closed isn't logged as reaching the limit.
        if (!conns.admit(c))
        {
            if (!conns.closed())
                refusals.refused(conns.limit());
            refuseOverLimit(c);
            continue;
        }
        refusals.admitted();
        tuneConnection(c);
        try
        {
            // From here the thread has the descriptor. If starting it throws, c is still ours: it
            // leaves the set before it is closed, because a closed number can be reused at once by
            // another socket.
            std::thread(serveConnection, shared, c, peerAddress(sa)).detach();
        }
        catch (const std::exception& e)
        {
            log::error("can't start a connection thread", {{"err", e.what()}});
            conns.release(c);
            ::close(c);
        }
    }
}

void Listener::close()
{
    std::lock_guard lock(s_->closeMu);
    // Only the first call does the work, so the destructor may follow an explicit close(). The
    // flag is set before the wake-up, so the woken loop finds it set.
    if (s_->closed.exchange(true))
        return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(s_->wake, &one, sizeof one);
    // Shut down but not closed: serve may still be polling this number, and State's destructor
    // closes it.
    if (s_->fd >= 0)
        ::shutdown(s_->fd, SHUT_RDWR);
    s_->conns->closeAll();
}

} // namespace nemra::http
