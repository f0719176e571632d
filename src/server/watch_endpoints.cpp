/*
 * Turns a title and the viewer's choice into watch options and a file listing for the JSON API.
 * computeOptions is the common base: options returns its result directly, and computeFiles uses it
 * to decide which releases to open. files does not call computeFiles itself but has filesSoon run
 * it as a job and wait for it within a limit.
 */
#include "server/watch_endpoints.h"

#include "core/text.h"
#include "release/choice.h"
#include "server/catalog_endpoints.h"

namespace nemra::server
{

// Has no error path of its own: sites that failed travel in found.failed beside the releases that
// were found.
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

Result<release::Files> WatchEndpoints::computeFiles(const Context& ctx, const Request& req, const catalog::Title& title) const
{
    const auto& openers = listing_.openers;
    return release::computeFiles(ctx, title, computeOptions(ctx, req, title),
                                 [&openers](const Context& c, std::span<const trackers::Release> releases)
                                 { return release::openFirst(c, releases, openers); });
}

release::FilesSoon WatchEndpoints::filesSoon(const Request& req, std::chrono::milliseconds wait, const catalog::Title& title)
{
    // A default FileListing leaves these unset, so an object built without one can still serve
    // options.
    if (!listing_.relMu || !listing_.jobs || !listing_.start)
        return {.err = Error("file listing is not set up")};
    auto query = text::parseQuery(req.rawQuery);
    // The key uses the choice after the query has overridden the stored preferences, not the raw
    // query text.
    auto key = release::filesJobKey(title.id, release::choiceFrom(query, viewer_.prefsOf(req.ctx, title.id)));
    // The job works on its own copy of the request, whose context is not the client's.
    Request detached = req;
    detached.ctx = listing_.jobCtx;
    // title is captured by value because the job may outlast the handler that owns it. this is
    // captured as a pointer, so the object must outlive its jobs too.
    auto work = [this, detached = std::move(detached), title]()
    {
        return computeFiles(detached.ctx, detached, title);
    };
    return release::filesSoon(req.ctx, key, wait, *listing_.relMu, *listing_.jobs, std::move(work), listing_.start,
                              listing_.now);
}

Reply WatchEndpoints::files(Request& req)
{
    auto title = titleFromPath(catalog_, req);
    if (!title)
        return std::move(title.error());
    auto soon = filesSoon(req, kFilesWait, *title);
    // Tested before ready, because the "not set up" answer carries an error without setting ready
    // and would otherwise be taken for a timeout.
    if (soon.err)
        return errorReply(502, soon.err->message);
    if (!soon.ready)
        return errorReply(502, "the release did not open in time");
    return writeJSON(soon.files);
}

void WatchEndpoints::addRoutes(Router& router)
{
    router.add("GET", "/api/title/{id}/options", handler(this, &WatchEndpoints::options));
    router.add("GET", "/api/title/{id}/files", handler(this, &WatchEndpoints::files));
}

} // namespace nemra::server
