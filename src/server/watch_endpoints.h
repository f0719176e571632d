#pragma once

#include <chrono>
#include <functional>
#include <mutex>

#include "catalog/catalog.h"
#include "core/context.h"
#include "release/compute_files.h"
#include "release/files_jobs.h"
#include "release/open_first.h"
#include "release/options.h"
#include "release/viewer.h"
#include "server/endpoints.h"
#include "trackers/client.h"

namespace nemra::server
{

// A title's releases and failed sites through the service's release cache.
using ReleasesFor = std::function<trackers::SearchResult(const Context& ctx, const catalog::Title& title)>;

// What the file listings share with the service: its release mutex and the job map it guards,
// how releases open, and where jobs run. Jobs run on jobCtx, never on a request's context, so
// that a listing goes on when its requester leaves.
struct FileListing
{
    std::mutex* relMu = nullptr;
    release::FilesJobs* jobs = nullptr;
    release::Openers openers;
    release::StartTask start;
    Context jobCtx = Context::background();
    release::Clock now = []
    {
        return std::chrono::steady_clock::now();
    };
};

// How long GET /api/title/{id}/files waits for its listing.
inline constexpr std::chrono::seconds kFilesWait{100};

// What the viewer can watch of a title, which release plays and its playable files. The choice
// starts from the viewer's stored preferences, overridden by the request's "voice", "quality"
// and "season"; the endpoints never store it.
class WatchEndpoints : public Endpoints
{
public:
    // The catalog and the listing's mutex and job map must outlive this object.
    WatchEndpoints(catalog::Catalog& catalog, ReleasesFor releasesFor, release::ViewerState viewer, FileListing listing = {})
        : catalog_(catalog)
        , releasesFor_(std::move(releasesFor))
        , viewer_(std::move(viewer))
        , listing_(std::move(listing))
    {
    }

    // The watch routes: GET /api/title/{id}/options and /api/title/{id}/files.
    void addRoutes(Router& router) override;

    // GET /api/title/{id}/options[?voice=&quality=&season=]; 404 "no such title".
    Reply options(Request& req);

    // GET /api/title/{id}/files[?voice=&quality=&season=]; 404 "no such title", 502 with the
    // job's error or "the release did not open in time".
    Reply files(Request& req);

    // The offer, the choice and the pick for the title; req serves only for its query keys.
    // Blocks on the tracker searches unless the title's cached releases are fresh.
    release::Options computeOptions(const Context& ctx, const Request& req, const catalog::Title& title) const;

    // The playable files of the title's best releases under the request's choice, opened now.
    Result<release::Files> computeFiles(const Context& ctx, const Request& req, const catalog::Title& title) const;

    // The listing of the title's job for the request's choice, if it ends within wait.
    release::FilesSoon filesSoon(const Request& req, std::chrono::milliseconds wait, const catalog::Title& title);

private:
    catalog::Catalog& catalog_;
    ReleasesFor releasesFor_;
    release::ViewerState viewer_;
    FileListing listing_;
};

} // namespace nemra::server
