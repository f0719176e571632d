#pragma once

#include "catalog/catalog.h"
#include "release/title_search.h"
#include "server/endpoints.h"

namespace nemra::server
{

// Release lists straight from the tracker sites, never from the service's cache: the window's
// release list of a title, and a free-text search. A failing site is named in "failed" beside
// what the other site gave, never an error status.
class ReleaseEndpoints : public Endpoints
{
public:
    // The catalog must outlive this object.
    ReleaseEndpoints(catalog::Catalog& catalog, release::SiteSearch sites)
        : catalog_(catalog)
        , sites_(std::move(sites))
    {
    }

    // GET /api/search, GET /api/title/{id}/releases.
    void addRoutes(Router& router) override;

    // GET /api/search?q=: every video category of both sites, only junk dropped; 400 "empty
    // query" for a missing or blank q.
    Reply search(Request& req);
    // GET /api/title/{id}/releases: the releases that are the title; 404 "no such title".
    Reply releases(Request& req);

private:
    catalog::Catalog& catalog_;
    release::SiteSearch sites_;
};

} // namespace nemra::server
