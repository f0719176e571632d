#pragma once

#include "catalog/catalog.h"
#include "server/endpoints.h"

namespace nemra::server
{

// The catalog's read endpoints. Each reads its query or path values, asks the catalog with the
// request's context and writes JSON. An unknown title is 404 "no such title"; a store that fails
// a read is 503 with the database's words, never an empty list. A request whose client has gone
// gets the empty form, which nobody reads. Malformed numbers read as 0.

// The title named by the path value "id", or the reply that ends the request: 404 "no such
// title", or 503 with the database's error when the catalog can't be read.
std::expected<catalog::Title, Reply> titleFromPath(const catalog::Catalog& catalog, Request& req);

class CatalogEndpoints : public Endpoints
{
public:
    // The catalog must outlive this object.
    explicit CatalogEndpoints(catalog::Catalog& catalog)
        : catalog_(catalog)
    {
    }

    void addRoutes(Router& router) override;

    // GET /api/home: the shelves with up to 30 titles each; null when no shelf has titles.
    Reply home(Request& req);
    // GET /api/catalog/search?q=: up to 60 titles, best first; [] when nothing matches.
    Reply catalogSearch(Request& req);
    // GET /api/catalog/browse?kind=&genre=&year=&rating=&sort=&limit=&offset=: never null; a
    // page holds at most catalog::kMaxPageSize titles.
    Reply browse(Request& req);
    // GET /api/catalog/genres?kind=: names, most used first; null when the client has gone.
    Reply genreList(Request& req);
    // GET /api/title/{id}: the title with its overview.
    Reply title(Request& req);

private:
    catalog::Catalog& catalog_;
};

} // namespace nemra::server
