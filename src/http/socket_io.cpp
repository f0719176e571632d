/*
 * Socket helpers for blocking descriptors: a read that can be bounded by a deadline, gathered
 * writes that carry on until everything is sent, a draining close, and text for errors and peer
 * addresses. Reads report through an error_code, as Asio's synchronous readers expect, while
 * writes report plain success or failure. The descriptor stays the caller's throughout: nothing
 * here closes it, lingerClose included.
 */
#include "http/socket_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <fmt/format.h>

namespace nemra::http
{

using boost::system::error_code;

std::string errnoText(int err)
{
    std::string s = std::strerror(err);
    // A capital in second place marks an acronym, which keeps its case; "Connection refused"
    // becomes "connection refused".
    if (s.size() > 1 && s[0] >= 'A' && s[0] <= 'Z' && !(s[1] >= 'A' && s[1] <= 'Z'))
        s[0] = static_cast<char>(s[0] - 'A' + 'a');
    return s;
}

std::size_t SocketStream::readInto(void* data, std::size_t size, error_code& ec)
{
    ec = {};
    for (;;)
    {
        // With a deadline the wait has to happen in poll below, where it can be bounded, so recv
        // must not block. Trying recv before looking at the clock means bytes already queued are
        // delivered even when the deadline has passed.
        ssize_t n = ::recv(fd, data, size, deadline ? MSG_DONTWAIT : 0);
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
            // Rounded up, so 0.4 ms left counts as 1 and not as expired.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0)
            {
                ec = boost::asio::error::timed_out;
                return 0;
            }
            pollfd p{fd, POLLIN, 0};
            // The cap keeps the value within an int. A longer wait simply goes round again, since
            // recv and the clock decide the outcome, not poll's result.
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

bool sendAll(int fd, std::vector<iovec> iov)
{
    std::size_t first = 0;
    while (first < iov.size())
    {
        msghdr msg{};
        msg.msg_iov = iov.data() + first;
        // One call takes at most IOV_MAX pieces; the outer loop sends the rest.
        msg.msg_iovlen = std::min<std::size_t>(iov.size() - first, IOV_MAX);
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        auto left = static_cast<std::size_t>(n);
        // Step over what was sent in full, then trim the piece cut in the middle. With pieces of
        // 100 and 50 bytes and n = 120, the first is skipped and the second resumes 20 bytes in
        // with 30 to go.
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

bool sendAll(int fd, std::string_view a, std::string_view b)
{
    std::vector<iovec> iov;
    // With both views empty no call is made and the result is true. The const_cast only satisfies
    // iovec's type; sending doesn't write to the bytes.
    if (!a.empty())
        iov.push_back({const_cast<char*>(a.data()), a.size()});
    if (!b.empty())
        iov.push_back({const_cast<char*>(b.data()), b.size()});
    return sendAll(fd, std::move(iov));
}

void lingerClose(int fd)
{
    using Clock = std::chrono::steady_clock;
    ::shutdown(fd, SHUT_WR);
    // One end time for the whole loop, so a client trickling bytes can't stretch it; the byte cap
    // bounds a fast one.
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
        // The IPv4 address is the last 4 of the 16 bytes, hence the offset of 12.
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
            // An interface without a name to look up is shown by its number.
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
    // A silent peer is given up after about 15 + 9 × 15 = 150 seconds.
    int idle = 15, interval = 15, count = 9;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

} // namespace nemra::http
