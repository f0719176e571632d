#include "server/server.h"

#include "core/log.h"
#include "server/guard.h"
#include "server/lan.h"
#include "server/transport.h"

namespace nemra::server
{

Server::Server(config::Config cfg)
    : cfg_(std::move(cfg))
{
}

Server::~Server() = default;

Result<std::unique_ptr<Server>> Server::create(config::Config cfg)
{
    std::unique_ptr<Server> s(new Server(std::move(cfg)));
    s->addRoutes();
    return s;
}

// The whole route table; each component registers its endpoints here as it joins the service.
void Server::addRoutes()
{
    auto bind = [this](Reply (Server::*fn)(Request&))
    {
        return [this, fn](Request& req)
        {
            return (this->*fn)(req);
        };
    };
    router_.add("GET", "/api/ping", bind(&Server::ping));
    router_.add("GET", "/api/status", bind(&Server::status));
    router_.add("POST", "/api/quit", bind(&Server::quitRequest));
    router_.add("GET", "/api/lan", [this](Request& req) { return lan(req, cfg_.listen); });
}

Handler Server::handler()
{
    return guarded([this](Request& req) { return router_.serve(req); });
}

Error Server::run()
{
    log::info("listening", {{"addr", cfg_.listen}});
    auto l = Listener::bind(cfg_.listen);
    if (!l)
        return l.error();
    std::shared_ptr<Listener> listener = std::move(*l);
    {
        std::lock_guard lock(listenMu_);
        if (stopped_)
            return Error("http: Server closed");
        listener_ = listener;
    }
    port_.store(listener->port());
    return listener->serve(handler());
}

void Server::shutdown()
{
    std::lock_guard lock(listenMu_);
    stopped_ = true;
    if (listener_)
        listener_->close();
}

} // namespace nemra::server
