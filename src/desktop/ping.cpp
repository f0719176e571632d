/*
 * Probes the service over HTTP: ping compares the whole body with the program's name, and waitGone
 * polls it until the first ping that fails or until its tries run out, returning either way.
 */
#include "desktop/ping.h"

#include <thread>

#include "core/http_client.h"

namespace nemra::desktop
{

bool ping(const std::string& base)
{
    static net::Client client(net::ClientOptions{.timeout = std::chrono::seconds(1)});
    net::Request req;
    req.url = base + "/api/ping";
    req.maxBodyBytes = 16;
    req.truncateBody = true;
    auto res = client.send(Context::background(), std::move(req));
    return res && res->body == "nemra";
}

void waitGone(const std::string& base, int tries, std::chrono::milliseconds pause)
{
    for (int i = 0; i < tries; ++i)
    {
        if (!ping(base))
            return;
        std::this_thread::sleep_for(pause);
    }
}

} // namespace nemra::desktop
