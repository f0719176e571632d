/*
 * Reads fields out of requests and builds requests and replies. Header names match without regard
 * to case, by a scan in which the first match wins. newRequest splits a target into path and
 * query, while writeJSON and errorReply make replies whose bodies end in a newline.
 */
#include "http/message.h"

#include <strings.h>

#include "core/text.h"

namespace nemra::http
{
namespace
{

bool sameName(std::string_view a, std::string_view b)
{
    // Equal sizes are required first, as the views need not end in a NUL and strncasecmp must not
    // read past either.
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

std::string Request::header(std::string_view name) const
{
    for (const Header& h : headers)
        if (sameName(h.name, name))
            return h.value;
    // An absent header and an empty one look the same here; hasHeader tells them apart.
    return {};
}

bool Request::hasHeader(std::string_view name) const
{
    for (const Header& h : headers)
        if (sameName(h.name, name))
            return true;
    return false;
}

std::string Request::query(std::string_view key) const
{
    // The raw query is parsed anew at each call, and keys compare exactly, case included.
    for (auto& [k, v] : text::parseQuery(rawQuery))
        if (k == key)
            return v;
    return {};
}

std::string Request::pathValue(std::string_view name) const
{
    auto it = pathValues.find(name);
    return it == pathValues.end() ? std::string() : it->second;
}

void Reply::setHeader(std::string_view name, std::string value)
{
    for (Header& h : headers)
        if (sameName(h.name, name))
        {
            // The first header of that name keeps its place and spelling; only its value changes.
            h.value = std::move(value);
            return;
        }
    headers.push_back({std::string(name), std::move(value)});
}

std::optional<std::string> Reply::header(std::string_view name) const
{
    for (const Header& h : headers)
        if (sameName(h.name, name))
            return h.value;
    return std::nullopt;
}

Request newRequest(std::string method, std::string target)
{
    Request req;
    req.method = std::move(method);
    req.target = std::move(target);
    // Views req.target, since the parameter has been moved from.
    std::string_view t = req.target;
    auto q = t.find('?');
    if (q != std::string_view::npos)
        req.rawQuery = std::string(t.substr(q + 1));
    // Without a '?' q is npos and substr takes the whole target; "/a?b=1" gives "/a" here and
    // "b=1" as rawQuery.
    std::string_view raw = t.substr(0, q);
    // When unescape gives no value, the path stays as it was sent.
    req.path = text::unescape(raw, false).value_or(std::string(raw));
    return req;
}

Reply writeJSON(const nlohmann::ordered_json& value)
{
    Reply r;
    r.setHeader("Content-Type", "application/json");
    // Replacing bad UTF-8 keeps one odd byte in a tracker title from failing a whole page.
    r.body = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    r.body += '\n';
    return r;
}

Reply errorReply(int status, std::string_view message)
{
    Reply r;
    r.status = status;
    r.setHeader("Content-Type", "text/plain; charset=utf-8");
    r.setHeader("X-Content-Type-Options", "nosniff");
    r.body = std::string(message);
    r.body += '\n';
    return r;
}

} // namespace nemra::http
