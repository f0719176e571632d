/*
 * Sends requests through one sample route table and checks which handler answers and with which
 * path values. Each handler writes its own name and the values it was given into the reply body,
 * so a single string shows both the chosen route and the decoding. Further tables cover the
 * answers the router gives itself: 404 for no match, 400 for a bad escape, 405 with the allowed
 * methods, and 301 to the clean form of a path.
 */
#include <gtest/gtest.h>

#include "http/router.h"

using namespace nemra::http;

namespace
{

Handler named(std::string name)
{
    // Captures the name by copy, since the handler is kept by the router after this call returns.
    return [name](Request& req)
    {
        Reply r;
        r.body = name;
        // The values come out in order of their names, not of the pattern: {hash}/{file} gives
        // "file=3 hash=ABCDEF".
        for (const auto& [k, v] : req.pathValues)
            r.body += " " + k + "=" + v;
        return r;
    };
}

Router sampleRoutes()
{
    // No route is added for HEAD, so the HEAD rows below pass only because a GET route answers
    // them too.
    Router r;
    r.add("GET", "/api/ping", named("ping"));
    r.add("GET", "/api/title/{id}", named("title"));
    r.add("GET", "/api/title/{id}/releases", named("releases"));
    r.add("POST", "/api/title/{id}/prefs", named("prefs"));
    r.add("POST", "/api/preload/{hash}/{file}", named("preload"));
    r.add("GET", "/api/preload/{hash}/{file}", named("preloadStatus"));
    r.add("DELETE", "/api/preload/{hash}/{file}", named("cancel"));
    r.add("GET", "/stream/{hash}/{file}", named("stream"));
    // Both stream patterns share a handler name; only a name= value in the body tells them apart.
    r.add("GET", "/stream/{hash}/{file}/{name}", named("stream"));
    // {key...} takes the rest of the path with its slashes, but needs something to take: /img/w342
    // alone is a 404.
    r.add("GET", "/img/{size}/{key...}", named("image"));
    r.add("GET", "/img/logo", named("logo"));
    return r;
}

} // namespace

TEST(Router, MatchesPatternsAndDecodesValues)
{
    struct Case
    {
        std::string method;
        std::string target;
        int status;
        std::string body;
    };
    // The path is split before it is decoded, so a%2Fb stays one segment and arrives as "a/b". A
    // plus sign is left alone, as it means a space only in a query. Letter case counts, an empty
    // segment does not fill {id}, and a broken escape gives 400 even where the pattern would
    // match.
    const Case cases[] = {
        {"GET", "/api/ping", 200, "ping"},
        {"HEAD", "/api/ping", 200, "ping"},
        {"GET", "/api/ping?x=1", 200, "ping"},
        {"GET", "/api/title/m603", 200, "title id=m603"},
        {"HEAD", "/api/title/m603/releases", 200, "releases id=m603"},
        {"GET", "/api/title/%D0%B0%20b", 200, "title id=\xD0\xB0 b"},
        {"GET", "/api/title/a%2Fb", 200, "title id=a/b"},
        {"GET", "/api/title/a+b", 200, "title id=a+b"},
        {"POST", "/api/preload/ABCDEF/3", 200, "preload file=3 hash=ABCDEF"},
        {"DELETE", "/api/preload/ab/3", 200, "cancel file=3 hash=ab"},
        {"GET", "/stream/ab/1", 200, "stream file=1 hash=ab"},
        {"GET", "/stream/ab/1/Film%20(2020).mkv", 200, "stream file=1 hash=ab name=Film (2020).mkv"},
        {"GET", "/img/w342/abc.jpg", 200, "image key=abc.jpg size=w342"},
        {"GET", "/img/w342/shiki:/system/animes/original/1.jpg", 200,
         "image key=shiki:/system/animes/original/1.jpg size=w342"},
        {"GET", "/img/w342/shiki%3A%2Fx%20y.jpg", 200, "image key=shiki:/x y.jpg size=w342"},
        {"GET", "/img/w342/a/", 200, "image key=a/ size=w342"},
        {"GET", "/img/logo", 200, "logo"},
        {"GET", "/img/w342", 404, "404 page not found\n"},
        {"GET", "/api/title/", 404, "404 page not found\n"},
        {"GET", "/api/title/x/y", 404, "404 page not found\n"},
        {"GET", "/api/pingx", 404, "404 page not found\n"},
        {"GET", "/API/PING", 404, "404 page not found\n"},
        {"GET", "/", 404, "404 page not found\n"},
        {"GET", "*", 404, "404 page not found\n"},
        {"GET", "/api/title/%zz", 400, "bad request: invalid escape in path\n"},
    };
    Router r = sampleRoutes();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.method + " " + c.target);
        // Every row gets a fresh request, since the router fills in path values on the object it
        // serves.
        Request req = newRequest(c.method, c.target);
        Reply rep = r.serve(req);
        EXPECT_EQ(rep.status, c.status);
        EXPECT_EQ(rep.body, c.body);
    }
}

TEST(Router, OtherMethodsGet405WithAllow)
{
    struct Case
    {
        std::string method;
        std::string target;
        std::string allow;
    };
    // The list gathers the methods of all routes that match the path, in alphabetical order, with
    // HEAD added beside GET. The preload path has three routes and so lists four methods.
    const Case cases[] = {
        {"POST", "/api/ping", "GET, HEAD"},    {"OPTIONS", "/api/ping", "GET, HEAD"},
        {"GET", "/api/title/5/prefs", "POST"}, {"PUT", "/api/preload/ab/1", "DELETE, GET, HEAD, POST"},
        {"DELETE", "/img/logo", "GET, HEAD"},
    };
    Router r = sampleRoutes();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.method + " " + c.target);
        Request req = newRequest(c.method, c.target);
        Reply rep = r.serve(req);
        EXPECT_EQ(rep.status, 405);
        EXPECT_EQ(rep.header("Allow"), c.allow);
        EXPECT_EQ(rep.header("Content-Type"), "text/plain; charset=utf-8");
    }
}

TEST(Router, UncleanPathsRedirectToTheirCleanForm)
{
    // A ".." drops the segment before it and has no effect at the root; the query is kept.
    // /img/w342/../../api/status loses w342, then img. The clean path needs no route of its own:
    // /etc/passwd is redirected though nothing here serves it.
    const std::pair<std::string, std::string> cases[] = {
        {"/api//ping", "/api/ping"},
        {"/api/./ping", "/api/ping"},
        {"/api/title/../ping?a=1", "/api/ping?a=1"},
        {"/../../etc/passwd", "/etc/passwd"},
        {"/img/w342/../../api/status", "/api/status"},
    };
    Router r = sampleRoutes();
    for (const auto& [target, location] : cases)
    {
        SCOPED_TRACE(target);
        Request req = newRequest("GET", target);
        Reply rep = r.serve(req);
        EXPECT_EQ(rep.status, 301);
        EXPECT_EQ(rep.header("Location"), location);
    }
}
