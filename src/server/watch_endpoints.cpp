#include "server/watch_endpoints.h"

#include "core/text.h"
#include "release/choice.h"
#include "server/catalog_endpoints.h"

namespace nemra::server
{

release::Options WatchEndpoints::computeOptions(const Context& ctx, const Request& req, const catalog::Title& title) const
{
    auto found = releasesFor_(ctx, title);
    auto query = text::parseQuery(req.rawQuery);
    auto choice = release::choiceFrom(query, viewer_.prefsOf(ctx, title.id));
    return release::computeOptions(title.kind, found.releases, std::move(found.failed), std::move(choice),
                                   viewer_.progressOf(ctx, title.id));
}

Reply WatchEndpoints::options(Request& req)
{
    auto title = titleFromPath(catalog_, req);
    if (!title)
        return std::move(title.error());
    return writeJSON(computeOptions(req.ctx, req, *title));
}

void WatchEndpoints::addRoutes(Router& router)
{
    router.add("GET", "/api/title/{id}/options", handler(this, &WatchEndpoints::options));
}

} // namespace nemra::server
