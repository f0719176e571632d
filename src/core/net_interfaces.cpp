/*
 * Converts IP addresses between text and bytes and lists the machine's network interfaces.
 * Addresses stay in network byte order, and an IPv4 address leaves the last twelve bytes zero, so
 * two addresses can be compared as plain data. The interface list fills the same type straight
 * from the system's socket addresses.
 */
#include "core/net_interfaces.h"

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace nemra::net
{

namespace
{

constexpr std::array<std::uint8_t, 12> kV4MappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

} // namespace

std::optional<IPAddress> IPAddress::parse(std::string_view text)
{
    // inet_pton needs a terminated string, which a string_view does not promise.
    std::string s(text);
    IPAddress a;
    in_addr v4{};
    if (inet_pton(AF_INET, s.c_str(), &v4) == 1)
    {
        a.v4 = true;
        std::memcpy(a.bytes.data(), &v4, 4);
        return a;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, s.c_str(), &v6) == 1)
    {
        std::memcpy(a.bytes.data(), &v6, 16);
        return a;
    }
    return std::nullopt;
}

IPAddress IPAddress::fromV4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    IPAddress ip;
    ip.v4 = true;
    ip.bytes[0] = a;
    ip.bytes[1] = b;
    ip.bytes[2] = c;
    ip.bytes[3] = d;
    return ip;
}

std::optional<std::array<std::uint8_t, 4>> IPAddress::toV4() const
{
    std::array<std::uint8_t, 4> out{};
    if (v4)
    {
        std::copy_n(bytes.begin(), 4, out.begin());
        return out;
    }
    if (std::equal(kV4MappedPrefix.begin(), kV4MappedPrefix.end(), bytes.begin()))
    {
        std::copy_n(bytes.begin() + 12, 4, out.begin());
        return out;
    }
    return std::nullopt;
}

bool IPAddress::isLoopback() const
{
    if (auto four = toV4())
        return (*four)[0] == 127;
    static constexpr std::array<std::uint8_t, 16> kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return bytes == kLoopback6;
}

std::string IPAddress::toString() const
{
    // Sized for the longest IPv6 text and its terminator, which covers IPv4 too.
    char buf[INET6_ADDRSTRLEN] = {};
    if (v4)
        inet_ntop(AF_INET, bytes.data(), buf, sizeof buf);
    else
        inet_ntop(AF_INET6, bytes.data(), buf, sizeof buf);
    return buf;
}

Result<std::vector<NetInterface>> listInterfaces()
{
    ifaddrs* head = nullptr;
    if (getifaddrs(&head) != 0)
        return failf("listing network interfaces: {}", std::strerror(errno));

    // getifaddrs gives one row per interface and address, grouped by family; regroup them per
    // interface and order the interfaces by index, as the system numbers them.
    struct Row
    {
        unsigned index;
        NetInterface iface;
    };
    std::vector<Row> rows;
    for (ifaddrs* it = head; it; it = it->ifa_next)
    {
        if (!it->ifa_name)
            continue;
        auto row = std::ranges::find_if(rows, [&](const Row& r) { return r.iface.name == it->ifa_name; });
        if (row == rows.end())
        {
            NetInterface iface;
            iface.name = it->ifa_name;
            iface.up = (it->ifa_flags & IFF_UP) != 0;
            iface.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
            rows.push_back(Row{if_nametoindex(it->ifa_name), std::move(iface)});
            // push_back may have moved the rows, so the iterator is taken anew.
            row = rows.end() - 1;
        }
        // The row exists by now, so an interface without an IP address is still listed, with its
        // addresses empty.
        if (!it->ifa_addr)
            continue;
        IPAddress a;
        if (it->ifa_addr->sa_family == AF_INET)
        {
            a.v4 = true;
            std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr, 4);
        }
        else if (it->ifa_addr->sa_family == AF_INET6)
            std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(it->ifa_addr)->sin6_addr, 16);
        else
            continue;
        row->iface.addrs.push_back(a);
    }
    freeifaddrs(head);

    // if_nametoindex gives 0 on failure, so such interfaces come first; the stable sort keeps
    // equal indexes in the order found.
    std::ranges::stable_sort(rows, {}, &Row::index);
    std::vector<NetInterface> out;
    out.reserve(rows.size());
    for (auto& r : rows)
        out.push_back(std::move(r.iface));
    return out;
}

} // namespace nemra::net
