#include <utility> // Boost 1.74's Asio needs it ahead of itself under C++20 and later

#include "http/transport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "core/log.h"
#include "core/text.h"
#include "http/ip.h"

namespace nemra::http
{

namespace beast = boost::beast;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace
{

std::string errnoText(int err)
{
    std::string s = std::strerror(err);
    if (s.size() > 1 && s[0] >= 'A' && s[0] <= 'Z' && !(s[1] >= 'A' && s[1] <= 'Z'))
        s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

// Ends request contexts whose client went away while the handler was still working. One
// epoll thread watches every connection whose handler is running; a readable socket is peeked,
// so a pipelined next request is told apart from an orderly close or a reset.
class DisconnectWatcher
{
public:
    static DisconnectWatcher& instance()
    {
        static auto* w = new DisconnectWatcher(); // never destroyed: detached connection threads use it
        return *w;
    }

    // 0 when the socket can't be watched (the request then simply isn't cancelled early).
    std::uint64_t watch(int fd, const Context& ctx)
    {
        if (ep_ < 0)
            return 0;
        std::uint64_t id;
        {
            std::lock_guard lock(mu_);
            id = ++next_;
            watched_.emplace(id, Entry{fd, ctx});
        }
        epoll_event ev{};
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

    // Must come before the socket is closed, so that a reused descriptor is never peeked.
    void unwatch(int fd, std::uint64_t id)
    {
        if (id == 0)
            return;
        ::epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
        std::lock_guard lock(mu_);
        watched_.erase(id);
    }

private:
    struct Entry
    {
        int fd;
        Context ctx;
    };

    DisconnectWatcher()
        : ep_(::epoll_create1(EPOLL_CLOEXEC))
    {
        if (ep_ >= 0)
            std::thread([this] { run(); }).detach();
    }

    void run()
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
                check(events[i]);
        }
    }

    void check(const epoll_event& ev)
    {
        std::optional<Context> gone;
        {
            std::lock_guard lock(mu_);
            auto it = watched_.find(ev.data.u64);
            if (it == watched_.end())
                return;
            const bool hangup = ev.events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR);
            char c;
            ssize_t r = ::recv(it->second.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            bool closed = r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || (r < 0 && hangup) ||
                          (r > 0 && hangup);
            if (!closed && r > 0)
            {
                // A pipelined request waits unread: from now on only a hang-up can tell that
                // the client left.
                epoll_event again{};
                again.events = EPOLLRDHUP | EPOLLONESHOT;
                again.data.u64 = ev.data.u64;
                if (::epoll_ctl(ep_, EPOLL_CTL_MOD, it->second.fd, &again) == 0)
                    return;
            }
            if (closed)
                gone = it->second.ctx;
            watched_.erase(it);
        }
        if (gone)
            gone->cancel();
    }

    int ep_;
    std::mutex mu_;
    std::uint64_t next_ = 0;
    std::unordered_map<std::uint64_t, Entry> watched_;
};

// A blocking socket as Beast's synchronous reader wants it, with an optional deadline that
// bounds every read.
struct SocketStream
{
    int fd;
    std::optional<Clock::time_point> deadline;

    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers, error_code& ec)
    {
        ec = {};
        boost::asio::mutable_buffer b;
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it)
            if (boost::asio::mutable_buffer mb(*it); mb.size() > 0)
            {
                b = mb;
                break;
            }
        if (b.size() == 0)
            return 0;
        for (;;)
        {
            ssize_t n = ::recv(fd, b.data(), b.size(), deadline ? MSG_DONTWAIT : 0);
            if (n > 0)
                return static_cast<std::size_t>(n);
            if (n == 0)
            {
                ec = boost::asio::error::eof;
                return 0;
            }
            if (errno == EINTR)
                continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && deadline)
            {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
                if (left <= 0)
                {
                    ec = boost::asio::error::timed_out;
                    return 0;
                }
                pollfd p{fd, POLLIN, 0};
                int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
                if (r < 0 && errno != EINTR)
                {
                    ec = error_code(errno, boost::system::system_category());
                    return 0;
                }
                continue;
            }
            ec = error_code(errno, boost::system::system_category());
            return 0;
        }
    }

    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers)
    {
        error_code ec;
        std::size_t n = read_some(buffers, ec);
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }
};

bool sendAll(int fd, std::vector<iovec> iov)
{
    std::size_t first = 0;
    while (first < iov.size())
    {
        msghdr msg{};
        msg.msg_iov = iov.data() + first;
        msg.msg_iovlen = std::min<std::size_t>(iov.size() - first, IOV_MAX);
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        auto left = static_cast<std::size_t>(n);
        while (first < iov.size() && left >= iov[first].iov_len)
        {
            left -= iov[first].iov_len;
            ++first;
        }
        if (left > 0)
        {
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    return true;
}

bool sendAll(int fd, std::string_view a, std::string_view b = {})
{
    std::vector<iovec> iov;
    if (!a.empty())
        iov.push_back({const_cast<char*>(a.data()), a.size()});
    if (!b.empty())
        iov.push_back({const_cast<char*>(b.data()), b.size()});
    return sendAll(fd, std::move(iov));
}

// Half-closes and reads what the client still sends for a moment, so that the kernel does not
// answer unread input with a reset that would destroy the error reply before it is read.
void lingerClose(int fd)
{
    ::shutdown(fd, SHUT_WR);
    auto until = Clock::now() + std::chrono::milliseconds(500);
    char sink[4096];
    std::size_t total = 0;
    while (total < 256 * 1024)
    {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n <= 0)
            break;
        total += static_cast<std::size_t>(n);
    }
}

// Answers a request that never reached a handler, then the connection ends.
void refuse(int fd, int status, std::string_view text)
{
    std::string msg = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
                                  "Content-Length: {}\r\n\r\n{} {}",
                                  status, text, 4 + text.size(), status, text);
    sendAll(fd, msg);
    lingerClose(fd);
}

std::string_view dateHeader()
{
    thread_local std::time_t cachedAt = 0;
    thread_local char cached[64];
    std::time_t now = std::time(nullptr);
    if (now != cachedAt)
    {
        std::tm tm{};
        gmtime_r(&now, &tm);
        std::strftime(cached, sizeof cached, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        cachedAt = now;
    }
    return cached;
}

std::string reasonPhrase(int status)
{
    auto r = http::obsolete_reason(static_cast<http::status>(status));
    if (r == "<unknown-status>")
        return fmt::format("status code {}", status);
    return std::string(r);
}

std::string_view sv(beast::string_view s)
{
    return {s.data(), s.size()};
}

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool headerSafe(const Header& h)
{
    if (h.name.empty())
        return false;
    for (char c : h.name)
        if (c <= ' ' || c == ':' || c == 0x7f)
            return false;
    for (char c : h.value)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

struct WriteTarget
{
    int fd;
    bool head;
    bool http11;
    bool keepAlive;
};

// Writes the whole reply; false when the connection can't carry another request.
bool writeReply(WriteTarget& t, Reply& reply, const TransportOptions& opt, const Context& ctx)
{
    int status = reply.status;
    if (status < 100 || status > 999)
        status = 500;
    const bool bodyAllowed = !(status < 200 || status == 204 || status == 304);

    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, reasonPhrase(status));
    for (const Header& h : reply.headers)
    {
        if (iequals(h.name, "Content-Length") || iequals(h.name, "Transfer-Encoding") || iequals(h.name, "Date"))
            continue;
        if (iequals(h.name, "Connection"))
        {
            if (h.value.find("close") != std::string::npos)
                t.keepAlive = false;
            continue;
        }
        if (!headerSafe(h))
            continue;
        head += h.name;
        head += ": ";
        head += h.value;
        head += "\r\n";
    }
    head += "Date: ";
    head += dateHeader();
    head += "\r\n";

    bool chunked = false;
    if (bodyAllowed)
    {
        if (reply.stream && reply.contentLength)
            head += fmt::format("Content-Length: {}\r\n", *reply.contentLength);
        else if (reply.stream && t.http11)
        {
            head += "Transfer-Encoding: chunked\r\n";
            chunked = true;
        }
        else if (reply.stream)
            t.keepAlive = false; // HTTP/1.0 without a length: the close ends the body
        else if (t.head && reply.body.empty() && reply.contentLength)
            head += fmt::format("Content-Length: {}\r\n", *reply.contentLength);
        else
            head += fmt::format("Content-Length: {}\r\n", reply.body.size());
    }
    if (!t.keepAlive)
        head += "Connection: close\r\n";
    else if (!t.http11)
        head += "Connection: keep-alive\r\n";
    head += "\r\n";

    if (!bodyAllowed || t.head)
        return sendAll(t.fd, head);
    if (!reply.stream)
        return sendAll(t.fd, head, reply.body);

    if (!sendAll(t.fd, head))
        return false;
    std::vector<char> buf(opt.chunkSize);
    std::uint64_t sent = 0;
    for (;;)
    {
        if (ctx.done())
            return false;
        std::size_t want = buf.size();
        if (reply.contentLength)
            want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *reply.contentLength - sent));
        if (want == 0)
            break;
        auto n = reply.stream->read(buf.data(), want);
        if (!n)
        {
            if (!n.error().is(Errc::Canceled))
                log::warn("reply body failed", {{"err", n.error().what()}});
            return false;
        }
        if (*n == 0)
        {
            if (reply.contentLength && sent < *reply.contentLength)
                return false; // the client must not take a short body for a whole one
            break;
        }
        std::size_t got = std::min(*n, want);
        bool ok;
        if (chunked)
        {
            std::string size = fmt::format("{:x}\r\n", got);
            ok = sendAll(t.fd, {{size.data(), size.size()}, {buf.data(), got}, {const_cast<char*>("\r\n"), 2}});
        }
        else
            ok = sendAll(t.fd, std::string_view(buf.data(), got));
        if (!ok)
            return false;
        sent += got;
    }
    if (chunked && !sendAll(t.fd, "0\r\n\r\n"))
        return false;
    return true;
}

// Request targets arrive in origin form ("/path?q"); a proxy-style absolute form is reduced
// to it. Anything else is no target we serve.
std::optional<std::string> originForm(std::string_view target)
{
    if (target.starts_with('/'))
        return std::string(target);
    if (target == "*")
        return std::string(target);
    for (std::string_view scheme : {"http://", "https://"})
        if (target.size() > scheme.size() && iequals(target.substr(0, scheme.size()), scheme))
        {
            std::string_view rest = target.substr(scheme.size());
            auto slash = rest.find_first_of("/?");
            if (slash == std::string_view::npos)
                return std::string("/");
            if (rest[slash] == '?')
                return "/" + std::string(rest.substr(slash));
            return std::string(rest.substr(slash));
        }
    return std::nullopt;
}

bool isParseError(const error_code& ec)
{
    static const auto& httpCategory = http::make_error_code(http::error::bad_method).category();
    return ec.category() == httpCategory && ec != http::error::end_of_stream && ec != http::error::partial_message &&
           ec != http::error::need_more;
}

std::string peerAddress(const sockaddr_storage& sa)
{
    char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
    if (sa.ss_family == AF_INET)
    {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&sa);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return text;
    }
    if (sa.ss_family == AF_INET6)
    {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&sa);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
        {
            ::inet_ntop(AF_INET, in6->sin6_addr.s6_addr + 12, text, sizeof text);
            return text;
        }
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        std::string out = text;
        if (in6->sin6_scope_id != 0)
        {
            char name[IF_NAMESIZE] = {};
            out += '%';
            out += ::if_indextoname(in6->sin6_scope_id, name) ? std::string(name) : fmt::to_string(in6->sin6_scope_id);
        }
        return out;
    }
    return {};
}

void tuneConnection(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Players on a TV that was switched off never close their connection: probe for them.
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    int idle = 15, interval = 15, count = 9;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

} // namespace

struct Listener::State
{
    int fd = -1;
    int wake = -1;
    std::uint16_t port = 0;
    std::string addr;
    TransportOptions opt;
    std::atomic<bool> closed{false};

    std::mutex mu; // over conns and the two descriptors' closing
    std::unordered_set<int> conns;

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

using StatePtr = std::shared_ptr<Listener::State>;

// One request on the connection; false when the connection ends after it.
bool serveOne(const StatePtr& st, const Handler& handler, SocketStream& stream, beast::flat_buffer& buf,
              const std::string& remote)
{
    const TransportOptions& opt = st->opt;
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(opt.headerLimit));
    parser.body_limit(opt.bodyLimit);

    error_code ec;
    stream.deadline = Clock::now() + opt.headerTimeout;
    http::read_header(stream, buf, parser, ec);
    if (ec)
    {
        if (ec == http::error::header_limit)
            refuse(stream.fd, 431, "Request Header Fields Too Large");
        else if (ec == http::error::body_limit) // a declared length over the limit
            refuse(stream.fd, 413, "Request Entity Too Large");
        else if (isParseError(ec))
            refuse(stream.fd, 400, "Bad Request");
        return false;
    }
    stream.deadline.reset();

    auto& msg = parser.get();
    const bool http11 = msg.version() >= 11;
    if (http11 && !parser.is_done() && iequals(sv(msg[http::field::expect]), "100-continue"))
        sendAll(stream.fd, "HTTP/1.1 100 Continue\r\n\r\n");
    if (!parser.is_done())
    {
        http::read(stream, buf, parser, ec);
        if (ec)
        {
            if (ec == http::error::body_limit)
                refuse(stream.fd, 413, "Request Entity Too Large");
            else if (isParseError(ec))
                refuse(stream.fd, 400, "Bad Request");
            return false;
        }
    }

    auto target = originForm(sv(msg.target()));
    if (!target || msg.count(http::field::host) > 1)
    {
        refuse(stream.fd, 400, "Bad Request");
        return false;
    }
    Request req = newRequest(std::string(msg.method_string()), std::move(*target));
    if (text::unescape(std::string_view(req.target).substr(0, req.target.find('?')), false) == std::nullopt)
    {
        refuse(stream.fd, 400, "Bad Request");
        return false;
    }
    req.headers.reserve(static_cast<std::size_t>(std::distance(msg.begin(), msg.end())));
    for (const auto& f : msg)
        req.headers.push_back({std::string(f.name_string()), std::string(f.value())});
    req.body = std::move(msg.body());
    req.remoteAddr = remote;
    Context ctx = Context::background().withCancel();
    req.ctx = ctx;

    WriteTarget t{stream.fd, req.method == "HEAD", http11, msg.keep_alive()};
    auto& watcher = DisconnectWatcher::instance();
    std::uint64_t watch = watcher.watch(stream.fd, ctx);

    Reply reply;
    try
    {
        reply = handler(req);
    }
    catch (const std::exception& e)
    {
        log::error("handler failed", {{"path", req.path}, {"err", e.what()}});
        reply = errorReply(500, "internal server error");
        t.keepAlive = false;
    }
    catch (...)
    {
        log::error("handler failed", {{"path", req.path}, {"err", "unknown exception"}});
        reply = errorReply(500, "internal server error");
        t.keepAlive = false;
    }
    bool written = writeReply(t, reply, opt, ctx);
    watcher.unwatch(stream.fd, watch);
    ctx.cancel();
    if (reply.afterSend)
        std::thread(std::move(reply.afterSend)).detach();
    return written && t.keepAlive;
}

void serveConnection(StatePtr st, std::shared_ptr<const Handler> handler, int fd, std::string remote)
{
    SocketStream stream{fd, std::nullopt};
    beast::flat_buffer buf;
    try
    {
        while (!st->closed.load() && serveOne(st, *handler, stream, buf, remote))
        {
        }
    }
    catch (const std::exception& e)
    {
        log::error("connection failed", {{"remote", remote}, {"err", e.what()}});
    }
    catch (...)
    {
        log::error("connection failed", {{"remote", remote}, {"err", "unknown exception"}});
    }
    {
        std::lock_guard lock(st->mu);
        st->conns.erase(fd);
    }
    ::close(fd);
}

Result<std::uint16_t> parsePort(std::string_view port)
{
    if (port.empty())
        return std::uint16_t{0};
    unsigned v = 0;
    for (char c : port)
    {
        if (c < '0' || c > '9' || v > 65535)
            return failf("listen tcp: lookup tcp/{}: unknown port", port);
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 65535)
        return failf("listen tcp: address {}: invalid port", port);
    return static_cast<std::uint16_t>(v);
}

} // namespace

Result<std::unique_ptr<Listener>> Listener::bind(std::string_view addr, TransportOptions options)
{
    auto hp = splitHostPort(addr);
    if (!hp)
        return failf("listen tcp: address {}: missing port in address", addr);
    auto port = parsePort(hp->port);
    if (!port)
        return fail(port.error());

    sockaddr_storage sa{};
    socklen_t saLen = 0;
    bool dualStack = false;
    std::string host(hp->host);
    if (host.empty())
    {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&sa);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_any;
        in6->sin6_port = htons(*port);
        saLen = sizeof(sockaddr_in6);
        dualStack = true;
    }
    else if (auto ip = parseIP(host, true))
    {
        if (!ip->v6)
        {
            auto* in = reinterpret_cast<sockaddr_in*>(&sa);
            in->sin_family = AF_INET;
            std::memcpy(&in->sin_addr, ip->bytes.data(), 4);
            in->sin_port = htons(*port);
            saLen = sizeof(sockaddr_in);
        }
        else
        {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&sa);
            in6->sin6_family = AF_INET6;
            std::memcpy(&in6->sin6_addr, ip->bytes.data(), 16);
            in6->sin6_port = htons(*port);
            if (auto pct = host.find('%'); pct != std::string::npos)
                in6->sin6_scope_id = ::if_nametoindex(host.c_str() + pct + 1);
            saLen = sizeof(sockaddr_in6);
        }
    }
    else
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
            return failf("listen tcp: lookup {}: no such host", host);
        const addrinfo* pick = res;
        for (const addrinfo* a = res; a; a = a->ai_next)
            if (a->ai_family == AF_INET)
            {
                pick = a;
                break;
            }
        std::memcpy(&sa, pick->ai_addr, pick->ai_addrlen);
        saLen = pick->ai_addrlen;
        ::freeaddrinfo(res);
        if (sa.ss_family == AF_INET)
            reinterpret_cast<sockaddr_in*>(&sa)->sin_port = htons(*port);
        else
            reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port = htons(*port);
    }

    int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 && dualStack && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT))
    {
        // No IPv6 on this machine: every IPv4 interface will do.
        sa = {};
        auto* in = reinterpret_cast<sockaddr_in*>(&sa);
        in->sin_family = AF_INET;
        in->sin_port = htons(*port);
        saLen = sizeof(sockaddr_in);
        dualStack = false;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    }
    if (fd < 0)
        return failf("listen tcp {}: socket: {}", addr, errnoText(errno));
    auto st = std::make_shared<State>();
    st->fd = fd;
    st->addr = std::string(addr);
    st->opt = options;

    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (sa.ss_family == AF_INET6)
    {
        int v6only = dualStack ? 0 : 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), saLen) != 0)
        return failf("listen tcp {}: bind: {}", addr, errnoText(errno));
    if (::listen(fd, SOMAXCONN) != 0)
        return failf("listen tcp {}: listen: {}", addr, errnoText(errno));
    sockaddr_storage bound{};
    socklen_t boundLen = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
    st->port = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                                : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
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

Error Listener::serve(Handler handler)
{
    auto shared = std::make_shared<const Handler>(std::move(handler));
    int backoffMs = 0;
    for (;;)
    {
        if (s_->closed.load())
            return Error("http: Server closed");
        pollfd fds[2] = {{s_->fd, POLLIN, 0}, {s_->wake, POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0)
        {
            if (errno == EINTR)
                continue;
            return Error(fmt::format("accept tcp {}: poll: {}", s_->addr, errnoText(errno)));
        }
        if (fds[1].revents != 0 || s_->closed.load())
            return Error("http: Server closed");

        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        int c = ::accept4(s_->fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
        if (c < 0)
        {
            int err = errno;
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
        tuneConnection(c);
        {
            std::lock_guard lock(s_->mu);
            if (s_->closed.load())
            {
                ::close(c);
                continue;
            }
            s_->conns.insert(c);
        }
        try
        {
            std::thread(serveConnection, s_, shared, c, peerAddress(sa)).detach();
        }
        catch (const std::exception& e)
        {
            log::error("can't start a connection thread", {{"err", e.what()}});
            {
                std::lock_guard lock(s_->mu);
                s_->conns.erase(c);
            }
            ::close(c);
        }
    }
}

void Listener::close()
{
    std::lock_guard lock(s_->mu);
    if (s_->closed.exchange(true))
        return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(s_->wake, &one, sizeof one);
    if (s_->fd >= 0)
        ::shutdown(s_->fd, SHUT_RDWR);
    for (int c : s_->conns)
        ::shutdown(c, SHUT_RDWR);
}

} // namespace nemra::http
