/*
 * Works out the addresses at which other devices on the home network can reach the service.
 * lanAddresses takes the port from the listen value, keeps the private IPv4 addresses of usable
 * interfaces and orders them by range. lanReply feeds it the machine's real interfaces and sends
 * the result as JSON.
 */
#include "server/lan.h"

#include <algorithm>
#include <array>

#include "core/log.h"
#include "http/ip.h"

namespace nemra::server
{

namespace
{

// Virtual, container and VPN interfaces: their addresses are unreachable from a TV. Compared
// case-sensitively, so Windows' "vEthernet (WSL)" stays while Linux's "veth0" goes.
constexpr std::array<std::string_view, 16> kSkippedPrefixes = {
    "docker", "br-",       "veth", "virbr", "vmnet", "vboxnet", "tun",     "tap",
    "wg",     "tailscale", "zt",   "utun",  "lxc",   "cni",     "flannel", "podman",
};

constexpr std::string_view kDefaultPort = "9200";

struct Cand
{
    std::string addr;
    int rank;
};

bool skipped(const net::NetInterface& i)
{
    if (!i.up || i.loopback)
        return true;
    return std::ranges::any_of(kSkippedPrefixes, [&](std::string_view p) { return i.name.starts_with(p); });
}

// The private IPv4 ranges. The mask keeps the upper four bits, so 172.16 to 172.31 pass: 20 & 0xF0
// is 16, while 32 & 0xF0 is 32.
bool isPrivate(const std::array<std::uint8_t, 4>& a)
{
    return a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168);
}

} // namespace

void to_json(nlohmann::ordered_json& j, const LAN& lan)
{
    j = nlohmann::ordered_json::object();
    j["addrs"] = lan.addrs; // an empty array, never null
    if (lan.loopback)
        j["loopback"] = true;
}

LAN lanAddresses(std::string_view listen, const std::vector<net::NetInterface>& interfaces)
{
    LAN lan;
    // Stays in use when the listen value can't be split into host and port.
    std::string port(kDefaultPort);
    if (auto hp = http::splitHostPort(listen))
    {
        port = std::string(hp->port);
        auto ip = net::IPAddress::parse(hp->host);
        // A loopback listen value just sets this flag; the addresses below are collected all the
        // same.
        lan.loopback = hp->host == "localhost" || (ip && ip->isLoopback());
    }

    std::vector<Cand> cands;
    for (const auto& iface : interfaces)
    {
        if (skipped(iface))
            continue;
        for (const auto& a : iface.addrs)
        {
            // Addresses without an IPv4 form are left out, as are public ones.
            auto four = a.toV4();
            if (!four || !isPrivate(*four))
                continue;
            auto text = fmt::format("{}.{}.{}.{}:{}", (*four)[0], (*four)[1], (*four)[2], (*four)[3], port);
            // Lower ranks come first: 192.168 addresses, then 10, then the 172 range.
            int rank = text.starts_with("192.168.") ? 0 : text.starts_with("10.") ? 1 : 2;
            cands.push_back(Cand{std::move(text), rank});
        }
    }
    // Stable, so addresses of equal rank keep the order of their interfaces.
    std::ranges::stable_sort(cands, {}, &Cand::rank);
    for (auto& c : cands)
        lan.addrs.push_back(std::move(c.addr));
    return lan;
}

Reply lanReply(Request&, std::string_view listen)
{
    auto interfaces = net::listInterfaces();
    // A failed listing is logged and still gets a normal reply, with an empty address list and the
    // loopback flag worked out as usual.
    if (!interfaces)
        log::warn("listing network interfaces", {{"err", interfaces.error().message}});
    return writeJSON(lanAddresses(listen, interfaces ? *interfaces : std::vector<net::NetInterface>{}));
}

} // namespace nemra::server
