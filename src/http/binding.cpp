/*
 * Turns a "host:port" text into a listening TCP socket. The text is split, the port parsed, and
 * the host resolved to a socket address, whose family then decides how the socket is created and
 * which options it gets. Each step returns its error at once, and once the socket exists, a failed
 * bind or listen closes it before returning. The port reported at the end is read back from the
 * kernel.
 */
#include "http/binding.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http/ip.h"
#include "http/socket_io.h"

namespace nemra::http
{
namespace
{

Result<std::uint16_t> parsePort(std::string_view port)
{
    if (port.empty())
        return std::uint16_t{0};
    unsigned v = 0;
    for (char c : port)
    {
        // Testing v before it grows keeps the sum from overflowing: it never passes 655359. So
        // "700000" fails here at its sixth digit, while "70000" leaves the loop and fails the
        // range check below.
        if (c < '0' || c > '9' || v > 65535)
            return failf("listen tcp: lookup tcp/{}: unknown port", port);
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 65535)
        return failf("listen tcp: address {}: invalid port", port);
    return static_cast<std::uint16_t>(v);
}

struct SocketAddress
{
    sockaddr_storage sa{};
    socklen_t len = 0;
    // Set only for an empty host: the socket then takes IPv4 as well, and may fall back to plain
    // IPv4.
    bool dualStack = false;
};

void setPort(sockaddr_storage& sa, std::uint16_t port)
{
    if (sa.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&sa)->sin_port = htons(port);
    else
        reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port = htons(port);
}

SocketAddress anyV4(std::uint16_t port)
{
    SocketAddress a;
    auto* in = reinterpret_cast<sockaddr_in*>(&a.sa);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    a.len = sizeof(sockaddr_in);
    return a;
}

Result<SocketAddress> resolve(const std::string& host, std::uint16_t port)
{
    SocketAddress a;
    if (host.empty())
    {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.sa);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_any;
        in6->sin6_port = htons(port);
        a.len = sizeof(sockaddr_in6);
        a.dualStack = true;
        return a;
    }
    // Address literals are handled before the resolver is asked, so they need no lookup.
    if (auto ip = parseIP(host, true))
    {
        if (!ip->v6)
        {
            auto* in = reinterpret_cast<sockaddr_in*>(&a.sa);
            in->sin_family = AF_INET;
            std::memcpy(&in->sin_addr, ip->bytes.data(), 4);
            in->sin_port = htons(port);
            a.len = sizeof(sockaddr_in);
            return a;
        }
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.sa);
        in6->sin6_family = AF_INET6;
        std::memcpy(&in6->sin6_addr, ip->bytes.data(), 16);
        in6->sin6_port = htons(port);
        // In "fe80::1%eth0" the part after the percent sign names the interface; an unknown name
        // yields index 0, which means no scope.
        if (auto pct = host.find('%'); pct != std::string::npos)
            in6->sin6_scope_id = ::if_nametoindex(host.c_str() + pct + 1);
        a.len = sizeof(sockaddr_in6);
        return a;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res)
        return failf("listen tcp: lookup {}: no such host", host);
    // The first result stands unless an IPv4 one turns up.
    const addrinfo* pick = res;
    for (const addrinfo* ai = res; ai; ai = ai->ai_next)
        if (ai->ai_family == AF_INET)
        {
            pick = ai;
            break;
        }
    // Copied before the list is freed, since ai_addr points into it. The lookup was given no
    // service, so the port is filled in afterwards.
    std::memcpy(&a.sa, pick->ai_addr, pick->ai_addrlen);
    a.len = pick->ai_addrlen;
    ::freeaddrinfo(res);
    setPort(a.sa, port);
    return a;
}

} // namespace

Result<BoundSocket> bindTcp(std::string_view addr)
{
    auto hp = splitHostPort(addr);
    if (!hp)
        return failf("listen tcp: address {}: missing port in address", addr);
    auto port = parsePort(hp->port);
    if (!port)
        return fail(port.error());
    auto where = resolve(std::string(hp->host), *port);
    if (!where)
        return fail(where.error());
    SocketAddress a = *where;

    int fd = ::socket(a.sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 && a.dualStack && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT))
    {
        // No IPv6 on this machine: every IPv4 interface will do.
        a = anyV4(*port);
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    }
    if (fd < 0)
        return failf("listen tcp {}: socket: {}", addr, errnoText(errno));
    // Takes errno before closing, because close may overwrite it and the message would then name
    // the wrong cause.
    auto failClosed = [&](std::string_view step)
    {
        int err = errno;
        ::close(fd);
        return failf("listen tcp {}: {}: {}", addr, step, errnoText(err));
    };

    // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (a.sa.ss_family == AF_INET6)
    {
        // Set either way, because the default is a system setting. An explicit "[::]" therefore
        // listens on IPv6 alone, unlike an empty host.
        int v6only = a.dualStack ? 0 : 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a.sa), a.len) != 0)
        return failClosed("bind");
    if (::listen(fd, SOMAXCONN) != 0)
        return failClosed("listen");
    // With port 0 the kernel picks the port at bind, so only the socket knows it.
    sockaddr_storage bound{};
    socklen_t boundLen = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
    BoundSocket out;
    out.fd = fd;
    out.port = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                                : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    return out;
}

} // namespace nemra::http
