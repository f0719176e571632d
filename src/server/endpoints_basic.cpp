#include "server/ip.h"
#include "server/server.h"
#include "server/status.h"

namespace nemra::server
{

Reply statusReply(const StatusSnapshot& s)
{
    nlohmann::ordered_json j;
    j["torrents"] = s.torrents.is_array() ? s.torrents : nlohmann::ordered_json::array();
    j["cache_mb"] = s.cacheBytes / (1024 * 1024);
    return writeJSON(j);
}

Reply Server::ping(Request&)
{
    Reply r;
    r.body = "nemra";
    return r;
}

Reply Server::status(Request&)
{
    return statusReply(status_ ? status_() : StatusSnapshot{});
}

// Only the window on this computer may end the program, and only the daemon can be ended: the
// peer address is the socket's, which a page in a browser can't fake.
Reply Server::quitRequest(Request& req)
{
    auto peer = parseIP(req.remoteAddr, true);
    if (!peer || !peer->isLoopback() || !quit)
        return errorReply(403, "forbidden");
    Reply r;
    r.status = 204;
    r.afterSend = quit;
    return r;
}

} // namespace nemra::server
