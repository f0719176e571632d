/*
 * Builds the bytes that go before a reply's body and decides how the body is delimited. frameReply
 * copies the handler's headers, adds the framing ones itself, and picks a length, chunks or the
 * closing of the connection to mark the body's end. keepAlive starts from the request's wish and
 * can only be turned off, so the Connection header is written last.
 */
#include "http/reply_framing.h"

#include <strings.h>

#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

namespace nemra::http
{
namespace
{

std::string reasonPhrase(int status)
{
    auto r = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    if (r == "<unknown-status>")
        return fmt::format("status code {}", status);
    return std::string(r);
}

bool iequals(std::string_view a, std::string_view b)
{
    // The sizes are compared first because strncasecmp gets a single count for both views, which
    // need not be null-terminated.
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool headerSafe(const Header& h)
{
    if (h.name.empty())
        return false;
    for (char c : h.name)
        if (c <= ' ' || c == ':' || c == 0x7f)
            return false;
    // A CR or LF in a value would end the line early and let the rest pass as another header.
    for (char c : h.value)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

} // namespace

ReplyFrame frameReply(const Reply& reply, const FramingRequest& req, std::string_view date)
{
    ReplyFrame f;
    f.keepAlive = req.keepAlive;
    // The status line needs three digits, so a status such as 0 or 1000 goes out as 500.
    int status = reply.status;
    if (status < 100 || status > 999)
        status = 500;
    const bool bodyAllowed = !(status < 200 || status == 204 || status == 304);

    std::string& head = f.head;
    head = fmt::format("HTTP/1.1 {} {}\r\n", status, reasonPhrase(status));
    for (const Header& h : reply.headers)
    {
        if (iequals(h.name, "Content-Length") || iequals(h.name, "Transfer-Encoding") || iequals(h.name, "Date"))
            continue;
        if (iequals(h.name, "Connection"))
        {
            if (h.value.find("close") != std::string::npos)
                f.keepAlive = false;
            continue;
        }
        // A header that fails the check is left out alone; the rest of the reply is still sent.
        if (!headerSafe(h))
            continue;
        head += h.name;
        head += ": ";
        head += h.value;
        head += "\r\n";
    }
    head += "Date: ";
    head += date;
    head += "\r\n";

    f.body = BodyKind::Whole;
    if (!bodyAllowed)
        f.body = BodyKind::None;
    else if (reply.stream && reply.contentLength)
    {
        head += fmt::format("Content-Length: {}\r\n", *reply.contentLength);
        f.body = BodyKind::Stream;
    }
    else if (reply.stream && req.http11)
    {
        head += "Transfer-Encoding: chunked\r\n";
        f.body = BodyKind::Chunked;
    }
    else if (reply.stream)
    {
        f.keepAlive = false; // HTTP/1.0 without a length: the close ends the body
        f.body = BodyKind::Stream;
    }
    else if (req.head && reply.bodyBytes().empty() && reply.contentLength)
        head += fmt::format("Content-Length: {}\r\n", *reply.contentLength);
    else
        head += fmt::format("Content-Length: {}\r\n", reply.bodyBytes().size());
    // Done after the length is chosen, so a HEAD reply keeps the framing headers computed above
    // but sends no body.
    if (req.head)
        f.body = BodyKind::None;

    // HTTP/1.1 connections persist by default, so only closing is announced; an HTTP/1.0 client
    // has to be told that the connection stays open.
    if (!f.keepAlive)
        head += "Connection: close\r\n";
    else if (!req.http11)
        head += "Connection: keep-alive\r\n";
    head += "\r\n";
    return f;
}

std::string httpDate(std::time_t t)
{
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
}

std::string chunkHeader(std::size_t n)
{
    // n must not be 0: a chunk of size zero marks the end of a chunked body.
    return fmt::format("{:x}\r\n", n);
}

} // namespace nemra::http
