#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "server/endpoints.h"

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

// The service's own endpoints: ping, status, quit and the home-network addresses.
class ServiceEndpoints : public Endpoints
{
public:
    // quit is read at each request, since the desktop daemon sets it after the service exists;
    // it must outlive this object.
    ServiceEndpoints(std::string listen, const std::function<void()>& quit)
        : listen_(std::move(listen))
        , quit_(quit)
    {
    }

    void addRoutes(Router& router) override;

    void setStatusSource(StatusSource source) { status_ = std::move(source); }

    Reply ping(Request& req);
    Reply status(Request& req);
    Reply quit(Request& req);
    Reply lan(Request& req);

private:
    std::string listen_;
    const std::function<void()>& quit_;
    StatusSource status_;
};

} // namespace nemra::server
