#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "catalog/catalog.h"
#include "core/context.h"
#include "release/files_jobs.h"
#include "release/options.h"
#include "server/endpoints.h"
#include "state/store.h"
#include "tv/files_view.h"

namespace nemra::server
{

// What the TV pages ask of the rest of the service about a title. Both work from the viewer's
// stored preferences alone: a TV page stores a choice first and then computes everything from
// what is stored.
struct TvSources
{
    // The watch options (tracker searches unless the title's releases are cached).
    std::function<release::Options(const Context& ctx, const catalog::Title& title)> options;
    // The file listing after at most wait; nothing when the service has no listing to ask.
    std::function<std::optional<tv::FilesSoon>(const Context& ctx, const catalog::Title& title, std::chrono::milliseconds wait)>
        files;
};

// The listing's answer as the TV pages see it: a wait that ran out, or a requester that left,
// is "not ready"; only a finished job's error is a failure.
tv::FilesSoon tvFiles(const release::FilesSoon& soon);

// How long the title page waits for the file listing, and the choice panel.
inline constexpr std::chrono::seconds kTvTitleWait{6};
inline constexpr std::chrono::milliseconds kTvChooseWait{50};

// The TV app's documents under /msx/. Addresses in them start with the Host the TV sent. Query
// keys other than those a route reads (the app adds "v" and "t" to every request) are ignored.
class TvEndpoints : public Endpoints
{
public:
    // The catalog and the store must outlive this object.
    TvEndpoints(catalog::Catalog& catalog, state::Store& store, TvSources sources)
        : catalog_(catalog)
        , store_(store)
        , sources_(std::move(sources))
    {
    }

    void addRoutes(Router& router) override;

    // GET /msx/start.json and /msx/menu.json.
    Reply start(Request& req);
    Reply menu(Request& req);
    // GET /msx/home.json, /msx/browse/{kind}[?sort=], /msx/search?q=: never an error; what can't
    // be read is left out.
    Reply home(Request& req);
    Reply browse(Request& req);
    Reply search(Request& req);
    // GET /msx/title/{id}[?voice=&quality=&season=]: stores the choice given, then the page.
    // An unknown title gives the not-found document, a catalog that can't be read 503.
    Reply title(Request& req);
    // GET /msx/choose/{id}/{what}: the panel of one choice's values.
    Reply choose(Request& req);
    // GET /msx/play/{id}?hash=&file=&season=&episode=: records the start and redirects to the
    // stream; 404 "404 page not found" for an unknown title, a hash that is not 40 hexadecimal
    // digits or a file that is not an integer.
    Reply play(Request& req);

private:
    // The title of the path value "id": the title, nothing (not in the catalog), or the reply
    // for a catalog that can't be read.
    std::expected<std::optional<catalog::Title>, Reply> lookUp(Request& req) const;

    catalog::Catalog& catalog_;
    state::Store& store_;
    TvSources sources_;
};

} // namespace nemra::server
