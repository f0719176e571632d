#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "catalog/catalog.h"
#include "config/config.h"
#include "core/context.h"
#include "core/error.h"
#include "engine/engine.h"
#include "engine/preload.h"
#include "engine/settings.h"
#include "images/image_cache.h"
#include "images/image_key.h"
#include "release/cache.h"
#include "release/files_jobs.h"
#include "release/options.h"
#include "release/title_search.h"
#include "server/endpoints.h"
#include "server/job_tasks.h"
#include "server/service_endpoints.h"
#include "state/store.h"
#include "trackers/client.h"

namespace nemra::http
{
class Listener;
}

namespace nemra::server
{

class StreamEndpoints;
class CatalogEndpoints;
class StateEndpoints;
class ReleaseEndpoints;
class WatchEndpoints;
class ImageEndpoints;
class TvEndpoints;

// Where the service keeps its data and how its components are tuned; the defaults are the
// program's own, tests point everything at a sandbox and loopback.
struct ServerOptions
{
    // Empty: "catalog.db" in the user's cache directory.
    std::filesystem::path catalogPath;
    // Empty: "state.db" in the user's configuration directory.
    std::filesystem::path statePath;
    // Applied to the engine settings derived from the configuration (tests: loopback, no DHT).
    std::function<void(engine::Settings&)> tuneEngine;
    trackers::ClientOptions trackers;
    // The picture cache's folder and limits, and the hosts pictures come from.
    images::ImageCacheOptions images;
    images::Upstreams imageHosts;
    // The catalog updater and the poster warm-up; off in tests that must not reach out.
    bool backgroundTasks = true;
    // How much later each next-ranked release starts opening than the one before it.
    std::chrono::milliseconds openStagger{std::chrono::seconds(4)};
};

// The service: owns its components for the life of the process and answers every HTTP request
// through one guarded route table. Read-only after create(), apart from what each component
// locks for itself.
class Server
{
public:
    // Assembles the service from the configuration; the first component that fails to open
    // ends it with that error.
    static Result<std::unique_ptr<Server>> create(config::Config cfg, ServerOptions options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Ends the program; set by the desktop daemon, absent in the serve role (the quit endpoint
    // then refuses).
    std::function<void()> quit;

    // Binds the configured address, logs "listening" and serves until listening fails or
    // shutdown(); returns that error ("http: Server closed" after shutdown()).
    Error run();

    // The routes behind homeOnly, for run() and for tests that skip the sockets.
    [[nodiscard]] http::Handler handler();

    [[nodiscard]] const config::Config& config() const { return cfg_; }

    // The bound port once run() is listening, 0 before (a listen value with port 0 picks one).
    [[nodiscard]] std::uint16_t port() const { return port_.load(); }
    // Stops listening and ends the open connections (their requests' contexts are cancelled);
    // run() returns once they are done. The serve role does this on SIGTERM and SIGINT.
    void shutdown();

    // Where /api/status reads the open torrents and the piece store's size; set once the
    // engine exists.
    void setStatusSource(StatusSource source) { service_->setStatusSource(std::move(source)); }

    [[nodiscard]] engine::Engine& engine() { return *engine_; }
    [[nodiscard]] catalog::Catalog& catalog() { return *catalog_; }
    [[nodiscard]] state::Store& state() { return *state_; }
    [[nodiscard]] trackers::Client& trackers() { return *trackers_; }
    [[nodiscard]] images::ImageCache& images() { return *images_; }
    // The tracker sites a release search asks, as the configuration switches them.
    [[nodiscard]] const trackers::Sites& sites() const { return sites_; }

    // The title's releases and the sites that failed, searched afresh only when the cached
    // list is stale (see release::releasesFor). Never an error.
    trackers::SearchResult releasesFor(const Context& ctx, const catalog::Title& title);
    // The title's watch options as GET /api/title/{id}/options computes them, with the ranked
    // releases, for the file listing and the TV pages; req serves only for its query keys.
    release::Options computeOptions(const Context& ctx, const Request& req, const catalog::Title& title) const;
    // The title's playable files under the request's choice, computed now on ctx (tracker
    // searches unless cached, then the best releases opened in the engine).
    Result<release::Files> computeFiles(const Context& ctx, const Request& req, const catalog::Title& title) const;
    // The file listing's shared job for the title and the request's choice, waited on for at
    // most wait (GET /api/title/{id}/files waits 100 s, the TV pages much less).
    release::FilesSoon filesSoon(const Request& req, std::chrono::milliseconds wait, const catalog::Title& title);

private:
    explicit Server(config::Config cfg);
    void addRoutes();
    void startBackgroundTasks();
    // The small posters of the home shelves, into the picture cache.
    void warmPosters();

    config::Config cfg_;
    std::unique_ptr<engine::Engine> engine_;
    std::unique_ptr<engine::Preloader> preloader_;
    std::unique_ptr<catalog::Catalog> catalog_;
    std::unique_ptr<state::Store> state_;
    std::unique_ptr<trackers::Client> trackers_;
    trackers::Sites sites_;
    std::unique_ptr<images::ImageCache> images_;
    images::Upstreams imageHosts_;
    // Both sites with the configured switches.
    release::SiteSearch siteSearch_;
    // Guards relCache_ and jobs_; never held during network work.
    std::mutex relMu_;
    release::RelCache relCache_;
    release::FilesJobs jobs_;
    // Every endpoint of the service, by group; addRoutes() registers them all.
    std::unique_ptr<ServiceEndpoints> service_;
    std::unique_ptr<StreamEndpoints> streams_;
    std::unique_ptr<CatalogEndpoints> catalogRoutes_;
    std::unique_ptr<StateEndpoints> stateRoutes_;
    std::unique_ptr<ReleaseEndpoints> releaseRoutes_;
    std::unique_ptr<WatchEndpoints> watch_;
    std::unique_ptr<ImageEndpoints> imageRoutes_;
    std::unique_ptr<TvEndpoints> tv_;
    Router router_;

    // Ends the background tasks when the service object goes (tests; the program never stops it).
    Context background_ = Context::background().withCancel();
    std::vector<std::thread> tasks_;
    // The file listings' jobs; they run on background_ and are waited for before the parts
    // they use go away.
    JobTasks jobTasks_;

    std::mutex listenMu_;
    std::shared_ptr<http::Listener> listener_;
    bool stopped_ = false;
    std::atomic<std::uint16_t> port_{0};
};

} // namespace nemra::server
