#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nemra::http
{

// An IPv4 or IPv6 address; IPv4-mapped IPv6 addresses are kept as IPv4 so that a dual-stack
// listener classifies its IPv4 peers as such.
struct IpAddr
{
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{}; // IPv4 uses the first four

    [[nodiscard]] bool isLoopback() const;
    // 10/8, 172.16/12, 192.168/16, fc00::/7
    [[nodiscard]] bool isPrivate() const;
    // 169.254/16, fe80::/10
    [[nodiscard]] bool isLinkLocalUnicast() const;
};

// Dotted quad or RFC 4291 text, nothing else (no brackets, no leading zeros in IPv4).
// A zone ("fe80::1%eth0") is accepted only when allowZone is set: peers carry one, the Host
// header must not.
std::optional<IpAddr> parseIP(std::string_view s, bool allowZone = false);

// Loopback, private or link-local: an address of this computer or of the home network. Peers
// carry a zone ("fe80::1%eth0"), which is allowed here.
bool isHomeAddress(std::string_view addr);

struct HostPort
{
    std::string_view host; // without brackets
    std::string_view port;
};

// "host:port", "[v6]:port" or ":port" as Go's net.SplitHostPort reads them; nullopt when the
// value has no well-formed port part.
std::optional<HostPort> splitHostPort(std::string_view hp);

} // namespace nemra::http
