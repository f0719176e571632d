#include "server/server.h"

#include "catalog/update.h"
#include "core/log.h"
#include "server/catalog_endpoints.h"
#include "server/guard.h"
#include "server/lan.h"
#include "server/stream_endpoints.h"
#include "server/transport.h"

namespace nemra::server
{

namespace
{

engine::Settings engineSettings(const config::Config& cfg)
{
    engine::Settings s;
    s.cacheMB = cfg.cacheMB;
    s.readaheadMB = cfg.readaheadMB;
    s.uploadKiB = static_cast<int>(cfg.uploadKiB);
    s.idleDropSecs = static_cast<int>(cfg.idleDropSecs);
    s.extraTrackers = cfg.extraTrackers;
    return s;
}

} // namespace

Server::Server(config::Config cfg)
    : cfg_(std::move(cfg))
{
}

Server::~Server()
{
    background_.cancel();
    for (auto& t : tasks_)
        t.join();
}

Result<std::unique_ptr<Server>> Server::create(config::Config cfg, ServerOptions options)
{
    std::unique_ptr<Server> s(new Server(std::move(cfg)));

    auto settings = engineSettings(s->cfg_);
    if (options.tuneEngine)
        options.tuneEngine(settings);
    auto engine = engine::Engine::create(settings);
    if (!engine)
        return fail(engine.error());
    s->engine_ = std::move(*engine);
    engine::Engine* eng = s->engine_.get();
    s->preloader_ = std::make_unique<engine::Preloader>(*eng);

    auto catalog = catalog::Catalog::open(Context::background(), {.path = options.catalogPath});
    if (!catalog)
        return fail(catalog.error());
    s->catalog_ = std::move(*catalog);

    s->trackers_ = std::make_unique<trackers::Client>(options.trackers);
    trackers::Client* sites = s->trackers_.get();
    s->streams_ = std::make_unique<StreamEndpoints>(*s->engine_, *s->preloader_,
                                                    [sites](const Context& ctx, std::string_view kind, std::string_view value)
                                                    { return sites->magnet(ctx, kind, value); });

    s->status_ = [eng]
    {
        StatusSnapshot snap;
        for (const auto& row : eng->status())
            snap.torrents.push_back(engine::toJson(row));
        snap.cacheBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, eng->cacheBytes()));
        return snap;
    };

    s->addRoutes();
    if (options.backgroundTasks)
        s->startBackgroundTasks();
    return s;
}

void Server::startBackgroundTasks()
{
    tasks_.emplace_back([this] { catalog::updateCatalog(background_, *catalog_, {.url = cfg_.updateURL}); });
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
    auto withCatalog = [this](Reply (*fn)(catalog::Catalog&, Request&))
    {
        return [this, fn](Request& req)
        {
            return fn(*catalog_, req);
        };
    };
    router_.add("GET", "/api/ping", bind(&Server::ping));
    router_.add("GET", "/api/status", bind(&Server::status));
    router_.add("POST", "/api/quit", bind(&Server::quitRequest));
    router_.add("GET", "/api/lan", [this](Request& req) { return lan(req, cfg_.listen); });
    streams_->addRoutes(router_);
    router_.add("GET", "/api/home", withCatalog(&home));
    router_.add("GET", "/api/catalog/search", withCatalog(&catalogSearch));
    router_.add("GET", "/api/catalog/browse", withCatalog(&browse));
    router_.add("GET", "/api/catalog/genres", withCatalog(&genreList));
    router_.add("GET", "/api/title/{id}", withCatalog(&title));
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
