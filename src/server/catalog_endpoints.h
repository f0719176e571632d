#pragma once

#include "catalog/catalog.h"
#include "server/http.h"

namespace nemra::server
{

// The catalog's read endpoints. Each reads its query or path values, asks the catalog with the
// request's context and writes JSON; only an unknown title is an error (404 "no such title").
// Malformed numbers read as 0.

// GET /api/home: the shelves with up to 30 titles each; null when no shelf has titles.
Reply home(catalog::Catalog& catalog, Request& req);
// GET /api/catalog/search?q=: up to 60 titles, best first; [] when nothing matches.
Reply catalogSearch(catalog::Catalog& catalog, Request& req);
// GET /api/catalog/browse?kind=&genre=&year=&rating=&sort=&limit=&offset=: never null.
Reply browse(catalog::Catalog& catalog, Request& req);
// GET /api/catalog/genres?kind=: names, most used first; null when the store can't be reached.
Reply genreList(catalog::Catalog& catalog, Request& req);
// GET /api/title/{id}: the title with its overview.
Reply title(catalog::Catalog& catalog, Request& req);

} // namespace nemra::server
