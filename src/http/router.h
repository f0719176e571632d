#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace nemra::http
{

// Method-and-path routing. A pattern is a path whose segments are literals, "{name}" (exactly
// one non-empty segment) or, last, "{name...}" (the rest of the path, slashes included). Values
// are percent-decoded segment by segment, so an escaped slash stays inside its segment.
// A GET route answers HEAD as well. No sockets here: tests call serve() with plain requests.
class Router
{
public:
    void add(std::string_view method, std::string_view pattern, Handler handler);

    // The matching route's reply; 405 with "Allow" when only other methods match the path,
    // 404 when nothing does, and a redirect to the clean form of a path with "." or ".."
    // segments or doubled slashes.
    Reply serve(Request& req) const;

    // The methods that would accept this path, "HEAD" included for GET; empty when none.
    [[nodiscard]] std::vector<std::string> allowed(std::string_view rawPath) const;

private:
    enum class Kind
    {
        Literal,
        Param,
        Rest,
    };
    struct Segment
    {
        Kind kind;
        std::string text; // the literal, or the value's name
    };
    struct Route
    {
        std::string method;
        std::string pattern;
        std::vector<Segment> segments;
        Handler handler;
    };

    // Fills values and returns true when the decoded path segments fit the route.
    static bool match(const Route& r, const std::vector<std::string>& segs,
                      std::map<std::string, std::string, std::less<>>* values);
    static bool moreSpecific(const Route& a, const Route& b);

    std::vector<Route> routes_;
};

// The clean form of an escaped path: no empty, "." or ".." segments, a trailing slash kept.
std::string cleanPath(std::string_view rawPath);

} // namespace nemra::http
