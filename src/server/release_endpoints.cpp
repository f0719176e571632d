/*
 * Answers both release requests by passing the text or the title to the injected site search, on
 * the request's own context, and wrapping what comes back as JSON.
 */
#include "server/release_endpoints.h"

#include "core/text.h"
#include "server/catalog_endpoints.h"

namespace nemra::server
{

Reply ReleaseEndpoints::search(Request& req)
{
    std::string q(text::trimSpace(req.query("q")));
    // Checked after trimming, so a q of spaces is refused before any site is asked.
    if (q.empty())
        return errorReply(400, "empty query");
    return writeJSON(release::releasesResponse(release::searchText(req.ctx, q, sites_)));
}

Reply ReleaseEndpoints::releases(Request& req)
{
    auto title = titleFromPath(catalog_, req);
    if (!title)
        return std::move(title.error());
    return writeJSON(release::releasesResponse(release::searchTitle(req.ctx, *title, sites_)));
}

void ReleaseEndpoints::addRoutes(Router& router)
{
    router.add("GET", "/api/search", handler(this, &ReleaseEndpoints::search));
    router.add("GET", "/api/title/{id}/releases", handler(this, &ReleaseEndpoints::releases));
}

} // namespace nemra::server
