/*
 * Picks the handler for a request by comparing its path, segment by segment, with the patterns
 * added earlier. serve redirects unclean paths first, then decodes the segments, scans the routes
 * for the most specific one that accepts the method, and runs its handler with the path values
 * filled in. Paths are split while still escaped and decoded afterwards, so the order of those two
 * steps matters. serve and allowed only read the route table, which add extends.
 */
#include "http/router.h"

#include <algorithm>
#include <stdexcept>

#include "core/text.h"

namespace nemra::http
{
namespace
{

// The target is preferred because it is still escaped; path is used only when the target is empty.
// The view points into req.
std::string_view pathOf(const Request& req)
{
    std::string_view t = req.target;
    if (t.empty())
        return req.path;
    return t.substr(0, t.find('?'));
}

// Empty segments are kept: "/a/" gives "a" and "", and "/" gives a single "". The result thus has
// at least one element, and a trailing slash makes a different path to match.
std::vector<std::string_view> splitRaw(std::string_view rawPath)
{
    std::vector<std::string_view> out;
    if (rawPath.starts_with('/'))
        rawPath.remove_prefix(1);
    for (;;)
    {
        auto slash = rawPath.find('/');
        out.push_back(rawPath.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        rawPath.remove_prefix(slash + 1);
    }
    return out;
}

std::optional<std::vector<std::string>> decodeSegments(std::string_view rawPath)
{
    std::vector<std::string> out;
    for (std::string_view s : splitRaw(rawPath))
    {
        auto d = text::unescape(s, false);
        if (!d)
            return std::nullopt;
        out.push_back(std::move(*d));
    }
    return out;
}

} // namespace

std::string cleanPath(std::string_view rawPath)
{
    std::vector<std::string_view> kept;
    for (std::string_view s : splitRaw(rawPath))
    {
        if (s.empty() || s == ".")
            continue;
        // A ".." at the root has nothing to remove and is dropped: "/../a" becomes "/a".
        if (s == "..")
        {
            if (!kept.empty())
                kept.pop_back();
            continue;
        }
        kept.push_back(s);
    }
    std::string out = "/";
    for (std::size_t i = 0; i < kept.size(); ++i)
    {
        if (i > 0)
            out += '/';
        out += kept[i];
    }
    // A path ending in a dot segment names a directory, so "/a/b/.." becomes "/a/". The test
    // against "/" below avoids a doubled slash.
    bool trailing = rawPath.ends_with('/') || rawPath.ends_with("/.") || rawPath.ends_with("/..");
    if (trailing && out != "/")
        out += '/';
    return out;
}

void Router::add(std::string_view method, std::string_view pattern, Handler handler)
{
    // Literals are stored as written but compared with decoded segments, so a pattern must spell
    // them unescaped.
    Route r{std::string(method), std::string(pattern), {}, std::move(handler)};
    for (std::string_view s : splitRaw(pattern))
    {
        if (s.size() >= 2 && s.front() == '{' && s.back() == '}')
        {
            std::string_view name = s.substr(1, s.size() - 2);
            if (name.ends_with("..."))
                r.segments.push_back({Kind::Rest, std::string(name.substr(0, name.size() - 3))});
            else
                r.segments.push_back({Kind::Param, std::string(name)});
        }
        else
            r.segments.push_back({Kind::Literal, std::string(s)});
    }
    // match stops at a Rest segment, so anything after it would never be compared.
    for (std::size_t i = 0; i + 1 < r.segments.size(); ++i)
        if (r.segments[i].kind == Kind::Rest)
            throw std::invalid_argument("a {name...} segment must come last: " + r.pattern);
    routes_.push_back(std::move(r));
}

bool Router::match(const Route& r, const std::vector<std::string>& segs,
                   std::map<std::string, std::string, std::less<>>* values)
{
    for (std::size_t i = 0; i < r.segments.size(); ++i)
    {
        const Segment& p = r.segments[i];
        if (p.kind == Kind::Rest)
        {
            // The rest may be empty but must be there: "/files/{p...}" matches "/files/" with ""
            // and "/files/a/b" with "a/b", but not "/files".
            if (i >= segs.size())
                return false;
            if (values)
            {
                std::string rest;
                for (std::size_t j = i; j < segs.size(); ++j)
                {
                    if (j > i)
                        rest += '/';
                    rest += segs[j];
                }
                (*values)[p.text] = std::move(rest);
            }
            return true;
        }
        if (i >= segs.size())
            return false;
        // A parameter refuses an empty segment, so "/users/" doesn't fit "/users/{id}". A literal
        // may be empty, which is how the pattern "/" matches the root.
        if (p.kind == Kind::Literal ? segs[i] != p.text : segs[i].empty())
            return false;
        if (values && p.kind == Kind::Param)
            (*values)[p.text] = segs[i];
    }
    return segs.size() == r.segments.size();
}

// Literals beat "{name}", which beats "{name...}", comparing segment by segment.
bool Router::moreSpecific(const Route& a, const Route& b)
{
    // Relies on the order of Kind's values. For "/users/me", the literal route beats "/users/{id}"
    // at the second segment. Routes with the same kinds and length are equal, so neither beats the
    // other.
    std::size_t n = std::min(a.segments.size(), b.segments.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a.segments[i].kind != b.segments[i].kind)
            return a.segments[i].kind < b.segments[i].kind;
    return a.segments.size() > b.segments.size();
}

std::vector<std::string> Router::allowed(std::string_view rawPath) const
{
    std::vector<std::string> methods;
    auto segs = decodeSegments(rawPath);
    if (!segs)
        return methods;
    for (const Route& r : routes_)
        if (match(r, *segs, nullptr))
        {
            methods.push_back(r.method);
            if (r.method == "GET")
                methods.emplace_back("HEAD");
        }
    // Several routes can fit one path with the same method; unique removes only neighbours, hence
    // the sort.
    std::sort(methods.begin(), methods.end());
    methods.erase(std::unique(methods.begin(), methods.end()), methods.end());
    return methods;
}

Reply Router::serve(Request& req) const
{
    std::string_view raw = pathOf(req);
    if (!raw.starts_with('/'))
        return errorReply(404, "404 page not found");
    // Runs before any route is looked at, so handlers are reached only by clean paths. The query
    // is carried over: "/a/../b?x=1" redirects to "/b?x=1".
    if (std::string clean = cleanPath(raw); clean != raw)
    {
        Reply r;
        r.status = 301;
        std::string location = clean;
        if (auto q = req.target.find('?'); q != std::string::npos)
            location += req.target.substr(q);
        r.setHeader("Location", std::move(location));
        return r;
    }
    auto segs = decodeSegments(raw);
    if (!segs)
        return errorReply(400, "bad request: invalid escape in path");

    const Route* best = nullptr;
    bool pathKnown = false;
    for (const Route& r : routes_)
    {
        if (!match(r, *segs, nullptr))
            continue;
        // Set whatever the method, to tell a 405 from a 404 below.
        pathKnown = true;
        bool methodOK = r.method == req.method || (r.method == "GET" && req.method == "HEAD");
        // A tie keeps the route found first, so among equal patterns the one added earlier wins.
        if (methodOK && (!best || moreSpecific(r, *best)))
            best = &r;
    }
    if (!best)
    {
        if (!pathKnown)
            return errorReply(404, "404 page not found");
        Reply r = errorReply(405, "method not allowed");
        std::string allow;
        for (const std::string& m : allowed(raw))
        {
            if (!allow.empty())
                allow += ", ";
            allow += m;
        }
        r.setHeader("Allow", std::move(allow));
        return r;
    }
    // The scan passed no map, so only the chosen route fills in values; clearing first drops those
    // left from an earlier routing of the same request.
    req.pathValues.clear();
    match(*best, *segs, &req.pathValues);
    return best->handler(req);
}

} // namespace nemra::http
