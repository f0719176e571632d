/*
 * Screens requests by peer address, Host value and, for changing methods, a required header,
 * before the routes see them. In guarded, homeOnly runs first: either its reply goes out and the
 * handler isn't called, or the handler's reply gets the headers homeOnly collected.
 */
#include "http/guard.h"

#include <string>

#include <strings.h>

#include "http/ip.h"

namespace nemra::http
{
namespace
{

bool safeMethod(std::string_view m)
{
    // Compared exactly, as HTTP methods are case-sensitive: "get" counts as a changing method.
    return m == "GET" || m == "HEAD" || m == "OPTIONS";
}

Reply forbidden()
{
    return errorReply(403, "forbidden");
}

} // namespace

std::optional<std::string> hostOnly(std::string_view value)
{
    std::string_view host = value;
    std::optional<std::string_view> port;
    bool bracketed = value.starts_with('[');
    if (bracketed)
    {
        auto end = value.find(']');
        if (end == std::string_view::npos)
            return std::nullopt;
        host = value.substr(1, end - 1);
        std::string_view rest = value.substr(end + 1);
        if (!rest.empty())
        {
            if (rest[0] != ':')
                return std::nullopt;
            port = rest.substr(1);
        }
    }
    else if (auto colon = value.find(':'); colon != std::string_view::npos)
    {
        // Splitting at the first colon refuses IPv6 without brackets: "::1" leaves ":1" as the
        // port, which fails the digit check below.
        host = value.substr(0, colon);
        port = value.substr(colon + 1);
    }
    if (port)
    {
        // The length and digit checks come before stoul, so it can neither throw nor overflow;
        // "65536" passes them and fails the range test.
        if (port->empty() || port->size() > 5 || port->find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoul(std::string(*port)) > 65535)
            return std::nullopt;
    }

    auto ip = parseIP(host);
    if (bracketed)
    {
        // Only IPv6 goes in brackets; "[127.0.0.1]" is no literal a browser sends.
        if (!ip || host.find(':') == std::string_view::npos)
            return std::nullopt;
        return std::string(host);
    }
    if (ip)
        return std::string(host);
    // Names compare without regard to case, and a trailing dot names the same host.
    if (host.ends_with('.'))
        host.remove_suffix(1);
    if (host.size() == 9 && ::strncasecmp(host.data(), "localhost", 9) == 0)
        return std::string("localhost");
    return std::nullopt;
}

GuardOutcome homeOnly(const Request& req)
{
    GuardOutcome out;
    if (!isHomeAddress(req.remoteAddr))
    {
        out.reply = forbidden();
        return out;
    }
    if (!hostOnly(req.header("Host")))
    {
        out.reply = forbidden();
        return out;
    }
    // Paths under /msx/ are spared the X-Nemra rule, but not the address and Host checks above.
    const bool tv = req.path.starts_with("/msx/");
    if (!safeMethod(req.method) && !tv && req.header("X-Nemra").empty())
    {
        out.reply = forbidden();
        return out;
    }
    if (tv || req.path.starts_with("/img/"))
    {
        out.headers.push_back({"Access-Control-Allow-Origin", "*"});
        // A preflight is answered here and doesn't reach the routes. Its reply takes over the
        // collected headers.
        if (req.method == "OPTIONS")
        {
            Reply r;
            r.status = 204;
            r.headers = std::move(out.headers);
            r.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
            r.setHeader("Access-Control-Allow-Headers", "*");
            r.setHeader("Access-Control-Allow-Private-Network", "true");
            // A moved-from vector has unspecified contents, so it is emptied explicitly.
            out.headers.clear();
            out.reply = std::move(r);
        }
    }
    return out;
}

Handler guarded(Handler next)
{
    return [next = std::move(next)](Request& req) -> Reply
    {
        GuardOutcome g = homeOnly(req);
        if (g.reply)
            return std::move(*g.reply);
        Reply r = next(req);
        // setHeader replaces, so the guard's value wins over a header of the same name set by the
        // route.
        for (Header& h : g.headers)
            r.setHeader(h.name, std::move(h.value));
        return r;
    };
}

} // namespace nemra::http
