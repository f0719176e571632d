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
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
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
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v))
        return 0;
    return v;
}

} // namespace

Reply home(catalog::Catalog& catalog, Request& req)
{
    auto shelves = catalog.home(req.ctx, 30);
    if (shelves.empty())
        return writeJSON(nullptr);
    auto arr = nlohmann::ordered_json::array();
    for (const auto& s : shelves)
        arr.push_back(catalog::toJSON(s));
    return writeJSON(arr);
}

Reply catalogSearch(catalog::Catalog& catalog, Request& req)
{
    return writeJSON(catalog::toJSON(catalog.search(req.ctx, req.query("q"), 60)));
}

Reply browse(catalog::Catalog& catalog, Request& req)
{
    catalog::Filter f;
    f.kind = req.query("kind");
    f.genre = req.query("genre");
    f.year = intValue(req.query("year"));
    f.rating = floatValue(req.query("rating"));
    f.sort = req.query("sort");
    f.limit = intValue(req.query("limit"));
    f.offset = intValue(req.query("offset"));
    // SQLite reads a negative OFFSET as none; keep it explicit.
    if (f.offset < 0)
        f.offset = 0;
    return writeJSON(catalog::toJSON(catalog.browse(req.ctx, f)));
}

Reply genreList(catalog::Catalog& catalog, Request& req)
{
    auto names = catalog.genres(req.ctx, req.query("kind"));
    if (!names)
        return writeJSON(nullptr);
    return writeJSON(nlohmann::ordered_json(*names));
}

Reply title(catalog::Catalog& catalog, Request& req)
{
    auto t = catalog.get(req.ctx, req.pathValue("id"));
    if (!t)
        return errorReply(404, "no such title");
    return writeJSON(catalog::toJSON(*t));
}

} // namespace nemra::server
