#pragma once

#include <cstdint>
#include <functional>

#include <nlohmann/json.hpp>

#include "server/http.h"

namespace nemra::server
{

// What /api/status reports: the engine's status rows and the bytes its piece store holds.
struct StatusSnapshot
{
    nlohmann::ordered_json torrents = nlohmann::ordered_json::array();
    std::uint64_t cacheBytes = 0;
};

using StatusSource = std::function<StatusSnapshot()>;

// {"torrents": [...], "cache_mb": whole MiB held}; torrents is an array even when empty.
Reply statusReply(const StatusSnapshot& s);

} // namespace nemra::server
