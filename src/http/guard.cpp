#include "http/guard.h"

#include "http/ip.h"

namespace nemra::http
{
namespace
{

bool homePeer(std::string_view remoteAddr)
{
    auto ip = parseIP(remoteAddr, true);
    return ip && (ip->isLoopback() || ip->isPrivate() || ip->isLinkLocalUnicast());
}

bool safeMethod(std::string_view m)
{
    return m == "GET" || m == "HEAD" || m == "OPTIONS";
}

Reply forbidden()
{
    return errorReply(403, "forbidden");
}

} // namespace

std::string hostOnly(std::string_view host)
{
    if (auto hp = splitHostPort(host))
        return std::string(hp->host);
    auto first = host.find_first_not_of("[]");
    if (first == std::string_view::npos)
        return {};
    auto last = host.find_last_not_of("[]");
    return std::string(host.substr(first, last - first + 1));
}

GuardOutcome homeOnly(const Request& req)
{
    GuardOutcome out;
    if (!homePeer(req.remoteAddr))
    {
        out.reply = forbidden();
        return out;
    }
    std::string host = hostOnly(req.header("Host"));
    if (host != "localhost" && !parseIP(host))
    {
        out.reply = forbidden();
        return out;
    }
    const bool tv = req.path.starts_with("/msx/");
    if (!safeMethod(req.method) && !tv && req.header("X-Nemra").empty())
    {
        out.reply = forbidden();
        return out;
    }
    if (tv || req.path.starts_with("/img/"))
    {
        out.headers.push_back({"Access-Control-Allow-Origin", "*"});
        if (req.method == "OPTIONS")
        {
            Reply r;
            r.status = 204;
            r.headers = std::move(out.headers);
            r.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
            r.setHeader("Access-Control-Allow-Headers", "*");
            r.setHeader("Access-Control-Allow-Private-Network", "true");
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
        for (Header& h : g.headers)
            r.setHeader(h.name, std::move(h.value));
        return r;
    };
}

} // namespace nemra::http
