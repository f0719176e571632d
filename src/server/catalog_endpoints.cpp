/*
 * Answers the catalog's GET routes. Each handler turns query or path text into arguments, calls
 * the catalog and then sorts the outcome three ways: a store error becomes a 503, a cancelled or
 * timed-out request falls through to an empty reply, and a result is written as JSON. The error
 * test has to come before the empty fallback, or a broken store would look like an empty catalog.
 * titleFromPath does the same for a single title, handing back either the title or the finished
 * error reply.
 */
#include "server/catalog_endpoints.h"

#include <charconv>
#include <cmath>

#include "catalog/json.h"

namespace nemra::server
{

namespace
{

// Absent, empty or malformed numbers read as 0, as do out-of-range ones.
std::int64_t intValue(std::string_view s)
{
    // from_chars doesn't accept a leading plus sign, so it is removed here: "+7" reads as 7.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The number must use up the whole text: "12abc" stops at "a" and gives 0, not 12.
    if (ec != std::errc() || end != s.data() + s.size())
        return 0;
    return v;
}

double floatValue(std::string_view s)
{
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars also parses "inf" and "nan" without an error, so the finite check is what turns
    // them into 0.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v))
        return 0;
    return v;
}

// A caller that went away never reads the reply, so its empty answer costs nothing; anything
// else is the store failing, which an empty list would hide for good.
bool callerGone(const Error& e)
{
    return e.is(Errc::Canceled) || e.is(Errc::DeadlineExceeded);
}

Reply storeFailed(const Error& e)
{
    return errorReply(503, e.message);
}

} // namespace

Reply CatalogEndpoints::home(Request& req)
{
    auto shelves = catalog_.home(req.ctx, 30);
    if (!shelves && !callerGone(shelves.error()))
        return storeFailed(shelves.error());
    // A cancelled request and a catalog without shelves share the null reply; past this line
    // shelves holds at least one entry.
    if (!shelves || shelves->empty())
        return writeJSON(nullptr);
    auto arr = nlohmann::ordered_json::array();
    for (const auto& s : *shelves)
        arr.push_back(catalog::toJSON(s));
    return writeJSON(arr);
}

Reply CatalogEndpoints::catalogSearch(Request& req)
{
    auto found = catalog_.search(req.ctx, req.query("q"), 60);
    if (!found && !callerGone(found.error()))
        return storeFailed(found.error());
    // The fallback list is reached just when the caller has gone, since other errors returned
    // above.
    return writeJSON(catalog::toJSON(found.value_or(std::vector<catalog::Title>())));
}

Reply CatalogEndpoints::browse(Request& req)
{
    catalog::Filter f;
    f.kind = req.query("kind");
    f.genre = req.query("genre");
    f.year = intValue(req.query("year"));
    f.rating = floatValue(req.query("rating"));
    f.sort = req.query("sort");
    // An absent or malformed limit arrives as 0 and a negative one unchanged; the catalog decides
    // what they mean.
    f.limit = intValue(req.query("limit"));
    f.offset = intValue(req.query("offset"));
    // SQLite reads a negative OFFSET as none; keep it explicit.
    if (f.offset < 0)
        f.offset = 0;
    auto found = catalog_.browse(req.ctx, f);
    if (!found && !callerGone(found.error()))
        return storeFailed(found.error());
    return writeJSON(catalog::toJSON(found.value_or(std::vector<catalog::Title>())));
}

Reply CatalogEndpoints::genreList(Request& req)
{
    auto names = catalog_.genres(req.ctx, req.query("kind"));
    if (!names && !callerGone(names.error()))
        return storeFailed(names.error());
    // Null stands for a cancelled read here; a successful read with no names still goes out as an
    // empty array.
    if (!names)
        return writeJSON(nullptr);
    return writeJSON(nlohmann::ordered_json(*names));
}

std::expected<catalog::Title, Reply> titleFromPath(const catalog::Catalog& catalog, Request& req)
{
    auto t = catalog.get(req.ctx, req.pathValue("id"));
    if (!t && !callerGone(t.error()))
        return std::unexpected(storeFailed(t.error()));
    // The result has two layers: the outer one fails on a read error, the inner one is empty when
    // the id is unknown. A cancelled read ends here too, as a 404 nobody is waiting for.
    if (!t || !*t)
        return std::unexpected(errorReply(404, "no such title"));
    return std::move(**t);
}

Reply CatalogEndpoints::title(Request& req)
{
    auto t = titleFromPath(catalog_, req);
    if (!t)
        return std::move(t.error());
    return writeJSON(catalog::toJSON(*t));
}

void CatalogEndpoints::addRoutes(Router& router)
{
    router.add("GET", "/api/home", handler(this, &CatalogEndpoints::home));
    router.add("GET", "/api/catalog/search", handler(this, &CatalogEndpoints::catalogSearch));
    router.add("GET", "/api/catalog/browse", handler(this, &CatalogEndpoints::browse));
    router.add("GET", "/api/catalog/genres", handler(this, &CatalogEndpoints::genreList));
    router.add("GET", "/api/title/{id}", handler(this, &CatalogEndpoints::title));
}

} // namespace nemra::server
