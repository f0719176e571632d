/*
 * Parses textual addresses and host-port pairs, and classifies addresses by range. parseIP folds
 * IPv4-mapped IPv6 into plain IPv4, so the range tests see one form for each IPv4 peer.
 * isHomeAddress joins the three tests and takes text that doesn't parse as not home.
 */
#include "http/ip.h"

#include <cstring>
#include <string>

#include <arpa/inet.h>

namespace nemra::http
{

bool IpAddr::isLoopback() const
{
    if (!v6)
        return bytes[0] == 127;
    for (int i = 0; i < 15; ++i)
        if (bytes[i] != 0)
            return false;
    return bytes[15] == 1;
}

bool IpAddr::isPrivate() const
{
    // The mask keeps the high four bits, so 172.31 gives 16 and matches, while 172.32 gives 32 and
    // doesn't.
    if (!v6)
        return bytes[0] == 10 || (bytes[0] == 172 && (bytes[1] & 0xf0) == 16) || (bytes[0] == 192 && bytes[1] == 168);
    return (bytes[0] & 0xfe) == 0xfc;
}

bool IpAddr::isLinkLocalUnicast() const
{
    if (!v6)
        return bytes[0] == 169 && bytes[1] == 254;
    // Only the top two bits of the second byte count: fe80 through febf match.
    return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

bool isHomeAddress(std::string_view addr)
{
    auto ip = parseIP(addr, true);
    return ip && (ip->isLoopback() || ip->isPrivate() || ip->isLinkLocalUnicast());
}

std::optional<HostPort> splitHostPort(std::string_view hp)
{
    auto i = hp.rfind(':');
    if (i == std::string_view::npos)
        return std::nullopt;
    std::string_view host;
    std::size_t j = 0;
    std::size_t k = 0;
    if (hp.starts_with('['))
    {
        auto end = hp.find(']');
        // The bracket must stand right before the last colon, so "[::1]" without a port is
        // refused.
        if (end == std::string_view::npos || end + 1 != i)
            return std::nullopt;
        host = hp.substr(1, end - 1);
        j = 1;
        k = end + 1;
    }
    else
    {
        host = hp.substr(0, i);
        // A second colon outside brackets is ambiguous, so "::1:80" is refused.
        if (host.find(':') != std::string_view::npos)
            return std::nullopt;
    }
    // j and k step past the brackets already accepted; another one anywhere else is an error.
    if (hp.substr(j).find('[') != std::string_view::npos || hp.substr(k).find(']') != std::string_view::npos)
        return std::nullopt;
    return HostPort{host, hp.substr(i + 1)};
}

std::optional<IpAddr> parseIP(std::string_view s, bool allowZone)
{
    // inet_pton stops at a NUL, and would take "10.0.0.7\0evil" for 10.0.0.7.
    if (s.empty() || s.size() > 64 || s.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string text(s);
    IpAddr a;
    if (text.find(':') == std::string::npos)
    {
        if (::inet_pton(AF_INET, text.c_str(), a.bytes.data()) != 1)
            return std::nullopt;
        return a;
    }
    if (auto pct = text.find('%'); pct != std::string::npos)
    {
        if (!allowZone || pct + 1 == text.size())
            return std::nullopt;
        // inet_pton takes no zone, so it is cut off and not kept in the result.
        text.resize(pct);
    }
    if (::inet_pton(AF_INET6, text.c_str(), a.bytes.data()) != 1)
        return std::nullopt;
    static constexpr std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(a.bytes.data(), mapped, sizeof mapped) == 0)
    {
        std::memmove(a.bytes.data(), a.bytes.data() + 12, 4);
        std::memset(a.bytes.data() + 4, 0, 12);
        return a;
    }
    a.v6 = true;
    return a;
}

} // namespace nemra::http
