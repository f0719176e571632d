#include "server/service_endpoints.h"

#include "http/ip.h"
#include "server/lan.h"

namespace nemra::server
{

Reply statusReply(const StatusSnapshot& s)
{
    nlohmann::ordered_json j;
    j["torrents"] = s.torrents.is_array() ? s.torrents : nlohmann::ordered_json::array();
    j["cache_mb"] = s.cacheBytes / (1024 * 1024);
    return writeJSON(j);
}

void ServiceEndpoints::addRoutes(Router& router)
{
    router.add("GET", "/api/ping", handler(this, &ServiceEndpoints::ping));
    router.add("GET", "/api/status", handler(this, &ServiceEndpoints::status));
    router.add("POST", "/api/quit", handler(this, &ServiceEndpoints::quit));
    router.add("GET", "/api/lan", handler(this, &ServiceEndpoints::lan));
}

Reply ServiceEndpoints::ping(Request&)
{
    Reply r;
    r.body = "nemra";
    return r;
}

Reply ServiceEndpoints::status(Request&)
{
    return statusReply(status_ ? status_() : StatusSnapshot{});
}

// Only the window on this computer may end the program, and only the daemon can be ended: the
// peer address is the socket's, which a page in a browser can't fake.
Reply ServiceEndpoints::quit(Request& req)
{
    auto peer = http::parseIP(req.remoteAddr, true);
    if (!peer || !peer->isLoopback() || !quit_)
        return errorReply(403, "forbidden");
    Reply r;
    r.status = 204;
    r.afterSend = quit_;
    return r;
}

Reply ServiceEndpoints::lan(Request& req)
{
    return lanReply(req, listen_);
}

} // namespace nemra::server
