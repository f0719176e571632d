#pragma once

#include "catalog/catalog.h"
#include "server/endpoints.h"
#include "state/store.h"

namespace nemra::server
{

// The viewer's state over HTTP: preferences and progress written by the window and the TV, and
// the row of titles to continue. The store and the catalog must outlive this object.
class StateEndpoints : public Endpoints
{
public:
    StateEndpoints(state::Store& store, const catalog::Catalog& catalog)
        : store_(store)
        , catalog_(catalog)
    {
    }

    // POST /api/title/{id}/prefs, POST /api/progress, GET /api/continue.
    void addRoutes(Router& router) override;

    // 204; 400 with the decoder's words for a body that does not decode; 500 with the database's
    // when the write fails. The id is stored as given, known to the catalog or not.
    Reply setPrefs(Request& req);
    // 204; 400 "bad progress" for a body that does not decode or has no "title_id"; 500 with
    // the database's words when the write fails.
    Reply setProgress(Request& req);
    // The continue list as a JSON array, [] when empty.
    Reply continueWatching(Request& req);

private:
    state::Store& store_;
    const catalog::Catalog& catalog_;
};

} // namespace nemra::server
