/*
 * Passes preferences and progress from request bodies to the state store, and builds the continue
 * row from the store and the catalog together. Both writes decode the body before they touch the
 * store, so a 400 means nothing was written. For the row, state::continueList() calls back into
 * the catalog to turn ids into titles.
 */
#include "server/state_endpoints.h"

#include "state/continue_list.h"
#include "state/json.h"

namespace nemra::server
{

namespace
{

Reply noContent()
{
    Reply r;
    r.status = 204;
    return r;
}

} // namespace

void StateEndpoints::addRoutes(Router& router)
{
    router.add("POST", "/api/title/{id}/prefs", handler(this, &StateEndpoints::setPrefs));
    router.add("POST", "/api/progress", handler(this, &StateEndpoints::setProgress));
    router.add("GET", "/api/continue", handler(this, &StateEndpoints::continueWatching));
}

Reply StateEndpoints::setPrefs(Request& req)
{
    auto prefs = state::decodePrefs(req.body);
    if (!prefs)
        return errorReply(400, prefs.error().message);
    // The title comes from the path here, while setProgress() takes it from the body.
    if (auto r = store_.setPrefs(req.ctx, req.pathValue("id"), *prefs); !r)
        return errorReply(500, r.error().message);
    return noContent();
}

Reply StateEndpoints::setProgress(Request& req)
{
    auto p = state::decodeProgress(req.body);
    if (!p || p->titleId.empty())
        return errorReply(400, "bad progress");
    if (auto r = store_.setProgress(req.ctx, *p); !r)
        return errorReply(500, r.error().message);
    return noContent();
}

Reply StateEndpoints::continueWatching(Request& req)
{
    const catalog::Catalog& catalog = catalog_;
    std::optional<Error> failed;
    auto items = state::continueList(req.ctx, store_,
                                     [&](const Context& ctx, std::string_view id) -> std::optional<catalog::Title>
                                     {
                                         auto t = catalog.get(ctx, id);
                                         if (t)
                                             return *t;
                                         // The callback can only answer "no title", so the error
                                         // is kept on the side for the check after the list is
                                         // built. The first one is enough for the reply.
                                         if (!failed)
                                             failed = t.error();
                                         return std::nullopt;
                                     });
    // A broken catalog would quietly empty the row; a client gone away reads nothing anyway.
    if (failed && !req.ctx.done())
        return errorReply(503, failed->message);
    return writeJSON(state::toJSON(items));
}

} // namespace nemra::server
