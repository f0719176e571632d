#pragma once

#include <functional>

#include "catalog/catalog.h"
#include "core/context.h"
#include "release/options.h"
#include "release/viewer.h"
#include "server/endpoints.h"
#include "trackers/client.h"

namespace nemra::server
{

// A title's releases and failed sites through the service's release cache.
using ReleasesFor = std::function<trackers::SearchResult(const Context& ctx, const catalog::Title& title)>;

// What the viewer can watch of a title and which release plays. The choice starts from the
// viewer's stored preferences, overridden by the request's "voice", "quality" and "season";
// the endpoint never stores it.
class WatchEndpoints : public Endpoints
{
public:
    // The catalog must outlive this object.
    WatchEndpoints(catalog::Catalog& catalog, ReleasesFor releasesFor, release::ViewerState viewer)
        : catalog_(catalog)
        , releasesFor_(std::move(releasesFor))
        , viewer_(std::move(viewer))
    {
    }

    // The watch routes: GET /api/title/{id}/options.
    void addRoutes(Router& router) override;

    // GET /api/title/{id}/options[?voice=&quality=&season=]; 404 "no such title".
    Reply options(Request& req);

    // The offer, the choice and the pick for the title; req serves only for its query keys.
    // Blocks on the tracker searches unless the title's cached releases are fresh.
    release::Options computeOptions(const Context& ctx, const Request& req, const catalog::Title& title) const;

private:
    catalog::Catalog& catalog_;
    ReleasesFor releasesFor_;
    release::ViewerState viewer_;
};

} // namespace nemra::server
