#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/net_interfaces.h"
#include "server/endpoints.h"

namespace nemra::server
{

// The home-network addresses a TV can use to reach the service, best guess first.
struct LAN
{
    std::vector<std::string> addrs; // "a.b.c.d:port"
    bool loopback = false;          // the service listens on the loopback interface only
};

void to_json(nlohmann::ordered_json& j, const LAN& lan);

// Ranks the private IPv4 addresses of the real, running interfaces for the listen address.
LAN lanAddresses(std::string_view listen, const std::vector<net::NetInterface>& interfaces);

// GET /api/lan, for the configured listen address. Never fails: an interface listing error
// just gives no addresses.
Reply lanReply(Request& req, std::string_view listen);

} // namespace nemra::server
