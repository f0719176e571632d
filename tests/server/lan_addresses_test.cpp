/*
 * Exercises how a listen address and a list of network interfaces become the addresses offered to
 * other devices on the local network. In the LANAddresses tests, hand-made interfaces go into
 * lanAddresses, and the result is compared both as a list and as the JSON text it serializes to.
 * The NetInterfaces tests cover the parsing and classification beneath that, then read the real
 * interfaces of the machine. The last test calls the endpoint's reply function directly, without a
 * server or a socket.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/net_interfaces.h"
#include "server/lan.h"

using namespace nemra::server;
using nemra::net::IPAddress;
using nemra::net::NetInterface;

namespace
{

// Builds a fake interface from address text. EXPECT is used because an ASSERT needs a function
// returning void; an address that does not parse fails the test and is left out of the list.
NetInterface iface(std::string name, std::vector<std::string> addrs, bool up = true, bool loopback = false)
{
    NetInterface i;
    i.name = std::move(name);
    i.up = up;
    i.loopback = loopback;
    for (const auto& a : addrs)
    {
        auto ip = IPAddress::parse(a);
        EXPECT_TRUE(ip) << a;
        if (ip)
            i.addrs.push_back(*ip);
    }
    return i;
}

// ordered_json keeps keys in the order they were written, which is what lets the tests compare the
// whole text.
std::string json(const LAN& lan)
{
    return nlohmann::ordered_json(lan).dump();
}

} // namespace

TEST(LANAddresses, PrefersHomeNetworksAndKeepsSystemOrderWithinARank)
{
    std::vector<NetInterface> ifs = {
        iface("lo", {"127.0.0.1", "::1"}, true, true),
        iface("Ethernet", {"10.0.0.5", "fe80::1"}),
        iface("Wi-Fi", {"192.168.1.7", "172.20.0.3"}),
        iface("eth1", {"172.16.5.5", "192.168.50.2", "10.1.1.1"}),
    };
    auto lan = lanAddresses("0.0.0.0:9200", ifs);
    EXPECT_EQ(lan.addrs, (std::vector<std::string>{"192.168.1.7:9200", "192.168.50.2:9200", "10.0.0.5:9200", "10.1.1.1:9200",
                                                   "172.20.0.3:9200", "172.16.5.5:9200"}));
    EXPECT_FALSE(lan.loopback);
    // The JSON has no loopback key when the flag is false; the last check of
    // ListenAddressGivesPortAndLoopback shows it written when true.
    EXPECT_EQ(json(lanAddresses("0.0.0.0:9200", {iface("Ethernet", {"10.0.0.5"}), iface("Wi-Fi", {"192.168.1.7"})})),
              R"({"addrs":["192.168.1.7:9200","10.0.0.5:9200"]})");
}

TEST(LANAddresses, SkipsVirtualDownAndLoopbackInterfaces)
{
    // Each of these interfaces carries a 192.168 address, the best rank, so a name that slipped
    // through the filter would show up at the head of the result.
    std::vector<std::string> skippedNames = {"docker0", "br-1a2b", "veth0",     "virbr0",     "vmnet8", "vboxnet0",
                                             "tun0",    "tap1",    "wg0",       "tailscale0", "zt7",    "utun3",
                                             "lxcbr0",  "cni0",    "flannel.1", "podman1"};
    std::vector<NetInterface> ifs;
    for (const auto& n : skippedNames)
        ifs.push_back(iface(n, {"192.168.9.9"}));
    ifs.push_back(iface("eth-down", {"192.168.3.3"}, false));
    ifs.push_back(iface("lo", {"127.0.0.1"}, true, true));
    ifs.push_back(iface("loopish", {"10.9.9.9"}, true, true)); // a private address on a loopback interface
    // Prefixes are case-sensitive: Windows' Hyper-V switch is a real path to the LAN.
    ifs.push_back(iface("vEthernet (WSL)", {"172.28.0.1"}));
    // The capital D keeps this name from matching the docker prefix, so its address must be
    // offered.
    ifs.push_back(iface("Docker-like", {"10.2.2.2"}));
    EXPECT_EQ(lanAddresses(":9200", ifs).addrs, (std::vector<std::string>{"10.2.2.2:9200", "172.28.0.1:9200"}));
}

TEST(LANAddresses, OnlyPrivateIPv4)
{
    std::vector<NetInterface> ifs = {
        iface("eth0", {"8.8.8.8", "169.254.10.1", "172.15.0.1", "172.32.0.1", "192.169.0.1", "11.0.0.1", "fd00::1",
                       "2001:db8::1", "fe80::1", "::ffff:192.168.0.10", "172.31.255.255"})};
    EXPECT_EQ(lanAddresses("0.0.0.0:9200", ifs).addrs, (std::vector<std::string>{"192.168.0.10:9200", "172.31.255.255:9200"}));

    // With nothing to offer, addrs must still be written as an empty array, so a reader of the
    // JSON can loop over it without a special case.
    auto none = lanAddresses("0.0.0.0:9200", {iface("eth0", {"8.8.8.8"}), iface("lo", {"127.0.0.1"}, true, true)});
    EXPECT_EQ(json(none), R"({"addrs":[]})");
    EXPECT_EQ(json(lanAddresses("0.0.0.0:9200", {})), R"({"addrs":[]})");
}

TEST(LANAddresses, ListenAddressGivesPortAndLoopback)
{
    std::vector<NetInterface> ifs = {iface("eth0", {"192.168.1.2"})};
    struct Case
    {
        const char* listen;
        const char* addr;
        bool loopback;
    };
    // Covers the whole 127 range, the bracketed IPv6 forms and an empty host. Text that cannot be
    // split into host and port falls back to port 9200 and is not taken as loopback, even when it
    // starts like ::1.
    std::vector<Case> cases = {
        {"127.0.0.1:9300", "192.168.1.2:9300", true},
        {"127.1.2.3:9300", "192.168.1.2:9300", true},
        {"localhost:9201", "192.168.1.2:9201", true},
        {"[::1]:9202", "192.168.1.2:9202", true},
        {"LOCALHOST:9203", "192.168.1.2:9203", false}, // exactly "localhost"
        {":8080", "192.168.1.2:8080", false},
        {"0.0.0.0:9200", "192.168.1.2:9200", false},
        {"192.168.1.2:9204", "192.168.1.2:9204", false},
        {"[::]:9205", "192.168.1.2:9205", false},
        {"nonsense", "192.168.1.2:9200", false},
        {"::1:9300", "192.168.1.2:9200", false}, // not splittable: the default port
    };
    for (const auto& c : cases)
    {
        auto lan = lanAddresses(c.listen, ifs);
        EXPECT_EQ(lan.addrs, (std::vector<std::string>{c.addr})) << c.listen;
        EXPECT_EQ(lan.loopback, c.loopback) << c.listen;
    }
    EXPECT_EQ(json(lanAddresses("127.0.0.1:9300", ifs)), R"({"addrs":["192.168.1.2:9300"],"loopback":true})");
}

TEST(NetInterfaces, ParsesAndClassifiesAddresses)
{
    auto mapped = IPAddress::parse("::ffff:10.1.2.3");
    ASSERT_TRUE(mapped);
    EXPECT_FALSE(mapped->v4);
    ASSERT_TRUE(mapped->toV4());
    EXPECT_EQ(*mapped->toV4(), (std::array<std::uint8_t, 4>{10, 1, 2, 3}));
    EXPECT_FALSE(IPAddress::parse("2001:db8::1")->toV4());
    EXPECT_TRUE(IPAddress::parse("::ffff:127.0.0.1")->isLoopback());
    EXPECT_TRUE(IPAddress::parse("::1")->isLoopback());
    EXPECT_FALSE(IPAddress::parse("::2")->isLoopback());
    EXPECT_EQ(IPAddress::parse("192.168.0.1")->toString(), "192.168.0.1");
    EXPECT_EQ(IPAddress::fromV4(10, 0, 0, 1), *IPAddress::parse("10.0.0.1"));
    // Rejected input: too few or too many parts, a part above 255, a host name, an IPv6 zone
    // suffix and a prefix length.
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "localhost", "fe80::1%eth0", "10.0.0.0/8"})
        EXPECT_FALSE(IPAddress::parse(bad)) << bad;
}

TEST(NetInterfaces, ListsTheLoopbackInterface)
{
    auto ifs = nemra::net::listInterfaces();
    ASSERT_TRUE(ifs) << ifs.error().message;
    auto lo = std::ranges::find_if(*ifs, [](const NetInterface& i) { return i.loopback; });
    // Must stop the test here, since lo is dereferenced below.
    ASSERT_NE(lo, ifs->end()) << "no loopback interface listed";
    EXPECT_TRUE(lo->up);
    EXPECT_NE(std::ranges::find(lo->addrs, IPAddress::fromV4(127, 0, 0, 1)), lo->addrs.end());
    // Whatever this machine has, the ranking never offers its loopback.
    for (const auto& a : lanAddresses("0.0.0.0:9200", *ifs).addrs)
        EXPECT_FALSE(a.starts_with("127.")) << a;
}

TEST(LANEndpoint, RepliesJSONForTheConfiguredListenAddress)
{
    // No interface list is passed in, so the addresses depend on the machine. The loop therefore
    // checks only that each ends with the configured port, and an empty array passes too.
    Request req;
    req.method = "GET";
    req.target = req.path = "/api/lan";
    auto reply = lanReply(req, "127.0.0.1:9300");
    EXPECT_EQ(reply.status, 200);
    auto body = nlohmann::ordered_json::parse(reply.body);
    EXPECT_EQ(body["loopback"], true);
    ASSERT_TRUE(body["addrs"].is_array());
    for (const auto& a : body["addrs"])
        EXPECT_TRUE(a.get<std::string>().ends_with(":9300")) << a;
}
