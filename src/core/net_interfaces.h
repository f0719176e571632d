#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace nemra::net
{

// An IP address of either family; IPv4 addresses are kept as 4 bytes, never in mapped form.
struct IPAddress
{
    bool v4 = false;
    std::array<std::uint8_t, 16> bytes{}; // the first 4 bytes for IPv4

    // Dotted IPv4 or IPv6 text; nullopt for anything else (no zones, no prefixes).
    static std::optional<IPAddress> parse(std::string_view text);
    static IPAddress fromV4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);

    // The IPv4 address itself, or the one held in an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
    [[nodiscard]] std::optional<std::array<std::uint8_t, 4>> toV4() const;
    [[nodiscard]] bool isLoopback() const;
    [[nodiscard]] std::string toString() const;

    bool operator==(const IPAddress&) const = default;
};

struct NetInterface
{
    std::string name;
    bool up = false;
    bool loopback = false;
    std::vector<IPAddress> addrs; // in the system's order
};

// The machine's network interfaces with their IP addresses, in the system's interface order.
Result<std::vector<NetInterface>> listInterfaces();

} // namespace nemra::net
