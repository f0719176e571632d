/*
 * Builds the service and runs it. create() opens the engine, the catalog and the state store in
 * turn, then wires the endpoint groups to them through callbacks, registers the routes and starts
 * the background threads last. A request passes from run()'s listener through the guard to the
 * router and on to a group, which may call back into the Server for release lists. Those callbacks
 * hold plain pointers, so the Server must outlive its handlers, and its destructor waits for
 * threads and jobs before any component goes.
 */
#include "server/server.h"

#include "catalog/update.h"
#include "core/log.h"
#include "http/guard.h"
#include "http/transport.h"
#include "images/logo.h"
#include "images/warm.h"
#include "release/relevance.h"
#include "server/catalog_endpoints.h"
#include "server/image_endpoints.h"
#include "server/release_endpoints.h"
#include "server/state_endpoints.h"
#include "server/stream_endpoints.h"
#include "server/tv_endpoints.h"
#include "server/watch_endpoints.h"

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

trackers::Sites trackerSites(const config::Trackers& switches)
{
    return trackers::Sites{.rutor = switches.rutor, .nnm = switches.nnm};
}

} // namespace

// sites_ is built from cfg_, not from the parameter, which is moved from by then; this relies on
// cfg_ being declared before sites_ in the class.
Server::Server(config::Config cfg)
    : cfg_(std::move(cfg))
    , sites_(trackerSites(cfg_.trackers))
{
}

Server::~Server()
{
    // Cancelling first means the waits last only until the work notices it. Both waits belong in
    // this body: threads and jobs use the components through this object, and the members are
    // destroyed right after it. A std::thread destroyed while still joinable would also end the
    // process.
    background_.cancel();
    for (auto& t : tasks_)
        t.join();
    jobTasks_.waitAll();
}

Result<std::unique_ptr<Server>> Server::create(config::Config cfg, ServerOptions options)
{
    // The constructor is private, so make_unique can't reach it. An early return below destroys
    // the half-built object, whose destructor then finds no thread or job to wait for.
    std::unique_ptr<Server> s(new Server(std::move(cfg)));

    auto settings = engineSettings(s->cfg_);
    if (options.tuneEngine)
        options.tuneEngine(settings);
    auto engine = engine::Engine::create(settings);
    if (!engine)
        return fail(engine.error());
    s->engine_ = std::move(*engine);
    // A plain pointer for the callbacks below: engine_ is declared before the endpoint groups, so
    // it is destroyed after them.
    engine::Engine* eng = s->engine_.get();
    s->preloader_ = std::make_unique<engine::Preloader>(*eng);

    auto catalog = catalog::Catalog::open(Context::background(), {.path = options.catalogPath});
    if (!catalog)
        return fail(catalog.error());
    s->catalog_ = std::move(*catalog);

    auto store = state::Store::open(Context::background(), {.path = options.statePath});
    if (!store)
        return fail(store.error());
    s->state_ = std::move(*store);

    s->trackers_ = std::make_unique<trackers::Client>(options.trackers);
    trackers::Client* sites = s->trackers_.get();
    s->streams_ = std::make_unique<StreamEndpoints>(*s->engine_, *s->preloader_,
                                                    [sites](const Context& ctx, std::string_view kind, std::string_view value)
                                                    { return sites->magnet(ctx, kind, value); });

    s->images_ = std::make_unique<images::ImageCache>(options.images);
    s->imageHosts_ = options.imageHosts;

    release::warmUp();
    const trackers::Sites switches = s->sites_;
    s->siteSearch_ = [sites, switches](const Context& ctx, std::string_view query, std::string_view kind)
    {
        return sites->search(ctx, switches, query, kind);
    };

    s->service_ = std::make_unique<ServiceEndpoints>(s->cfg_.listen, s->quit);
    s->catalogRoutes_ = std::make_unique<CatalogEndpoints>(*s->catalog_);
    s->stateRoutes_ = std::make_unique<StateEndpoints>(*s->state_, *s->catalog_);
    s->releaseRoutes_ = std::make_unique<ReleaseEndpoints>(*s->catalog_, s->siteSearch_);
    // s is moved out to the caller on return, but the object it points to stays where it is, so
    // the callbacks may keep this address.
    Server* self = s.get();
    s->watch_ = std::make_unique<WatchEndpoints>(
        *s->catalog_, [self](const Context& ctx, const catalog::Title& title) { return self->releasesFor(ctx, title); },
        release::ViewerState{.prefs = [self](const Context& ctx, std::string_view id) { return self->state_->prefs(ctx, id); },
                             .progress =
                                 [self](const Context& ctx, std::string_view id)
                             {
                                 return self->state_->progress(ctx, id);
                             }},
        FileListing{.relMu = &s->relMu_,
                    .jobs = &s->jobs_,
                    .openers = {.magnet = [sites](const Context& ctx, const trackers::Release& rel)
                                { return sites->magnet(ctx, rel.source.kind, rel.source.value); },
                                .open = [eng](const Context& ctx, const std::string& magnet) { return eng->open(ctx, magnet); },
                                .close = [eng](const std::string& hash) { eng->close(hash); },
                                .stagger = options.openStagger},
                    .start = [self](std::function<void()> task) { self->jobTasks_.start(std::move(task)); },
                    .jobCtx = s->background_});
    s->imageRoutes_ = std::make_unique<ImageEndpoints>(*s->images_, s->imageHosts_);
    // The TV pages start from the stored choice alone: they store a choice before they ask.
    s->tv_ = std::make_unique<TvEndpoints>(
        *s->catalog_, *s->state_,
        TvSources{.options =
                      [self](const Context& ctx, const catalog::Title& title)
                  {
                      Request bare = newRequest("GET", "/");
                      bare.ctx = ctx;
                      return self->computeOptions(ctx, bare, title);
                  },
                  .files =
                      [self](const Context& ctx, const catalog::Title& title, std::chrono::milliseconds wait)
                  {
                      // filesSoon() has no context parameter, so the caller's travels inside the
                      // request, which carries no query keys.
                      Request bare = newRequest("GET", "/");
                      bare.ctx = ctx;
                      return std::optional<tv::FilesSoon>(tvFiles(self->filesSoon(bare, wait, title)));
                  }});
    s->service_->setStatusSource(
        [eng]
        {
            StatusSnapshot snap;
            for (const auto& row : eng->status())
                snap.torrents.push_back(engine::toJson(row));
            // Clamped before the cast: -1 would become 18446744073709551615 and show as a cache_mb
            // of 17592186044415.
            snap.cacheBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, eng->cacheBytes()));
            return snap;
        });

    // Every group must exist by now, since each pointer is dereferenced. The threads start after
    // the last step that can return an error, when the members they read are set.
    s->addRoutes();
    if (options.backgroundTasks)
        s->startBackgroundTasks();
    return s;
}

void Server::startBackgroundTasks()
{
    tasks_.emplace_back([this] { catalog::updateCatalog(background_, *catalog_, {.url = cfg_.updateURL}); });
    tasks_.emplace_back([this] { warmPosters(); });
}

void Server::warmPosters()
{
    // Drawing the logo takes a tenth of a second or more on a busy machine: done here, the TV's
    // start page never waits for it.
    (void)images::logoPng();
    constexpr int kPerShelf = 30;
    auto shelves = catalog_->home(background_, kPerShelf);
    if (!shelves)
        return;
    std::vector<std::string> addresses;
    for (const auto& shelf : *shelves)
        for (const auto& title : shelf.titles)
            if (!title.poster.empty())
                addresses.push_back(images::posterAddress(imageHosts_, title.poster));
    images::warmPosters(background_, *images_, std::move(addresses));
}

void Server::addRoutes()
{
    for (Endpoints* group :
         std::initializer_list<Endpoints*>{service_.get(), streams_.get(), catalogRoutes_.get(), stateRoutes_.get(),
                                           releaseRoutes_.get(), watch_.get(), imageRoutes_.get(), tv_.get()})
        group->addRoutes(router_);
}

// relMu_ goes along with the cache it guards; the file jobs share the same mutex. The steady clock
// keeps a list's age right when the system time is changed.
trackers::SearchResult Server::releasesFor(const Context& ctx, const catalog::Title& title)
{
    return release::releasesFor(ctx, title, relMu_, relCache_, siteSearch_, [] { return std::chrono::steady_clock::now(); });
}

release::Options Server::computeOptions(const Context& ctx, const Request& req, const catalog::Title& title) const
{
    return watch_->computeOptions(ctx, req, title);
}

Result<release::Files> Server::computeFiles(const Context& ctx, const Request& req, const catalog::Title& title) const
{
    return watch_->computeFiles(ctx, req, title);
}

release::FilesSoon Server::filesSoon(const Request& req, std::chrono::milliseconds wait, const catalog::Title& title)
{
    return watch_->filesSoon(req, wait, title);
}

Handler Server::handler()
{
    return http::guarded([this](Request& req) { return router_.serve(req); });
}

Error Server::run()
{
    auto l = http::Listener::bind(cfg_.listen);
    if (!l)
        return l.error();
    // Only once bound: a line saying so before a failed bind would mislead whoever reads the log.
    log::info("listening", {{"addr", cfg_.listen}});
    std::shared_ptr<http::Listener> listener = std::move(*l);
    {
        // stopped_ is checked and the listener published under one lock. A shutdown() that came
        // first is seen here by its flag; one that comes later finds listener_ and closes it. With
        // two separate locks, a shutdown() in between would find nothing to close and serve()
        // would run on.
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
    // Before run() has published a listener this only leaves the flag. Nothing clears it, so a
    // later run() that binds returns "http: Server closed" without serving.
    std::lock_guard lock(listenMu_);
    stopped_ = true;
    if (listener_)
        listener_->close();
}

} // namespace nemra::server
