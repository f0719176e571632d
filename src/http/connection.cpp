/*
 * Serves one accepted connection on the calling thread, one request after another, until either
 * side ends it. For each request the header is read first, then the peer is checked, then the body
 * is read, and only then is a Request built for the handler. Requests that fail before that point
 * are answered here, if at all, and end the connection. While the handler runs and its reply is
 * written, the connection registry and the disconnect watcher both hold the request's context. The
 * read buffer and the stream are shared by all requests of the connection.
 */
#include <utility> // Boost 1.74's Asio needs it ahead of itself under C++20 and later

#include "http/connection.h"

#include <exception>
#include <optional>
#include <thread>

#include <strings.h>
#include <unistd.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "core/log.h"
#include "core/text.h"
#include "http/disconnect_watcher.h"
#include "http/reply_writer.h"
#include "http/socket_io.h"

namespace nemra::http
{
namespace
{

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

std::string_view sv(beast::string_view s)
{
    return {s.data(), s.size()};
}

// Sizes are compared first, as strncasecmp gets only one length and the views need not end in a
// null byte.
bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Answers a request that never reached a handler, then the connection ends.
void refuse(int fd, Reply reply)
{
    writeReply(fd, reply, {.head = false, .http11 = true, .keepAlive = false}, 0, Context::background());
    lingerClose(fd);
}

void refuse(int fd, int status, std::string_view text)
{
    Reply r;
    r.status = status;
    r.setHeader("Content-Type", "text/plain; charset=utf-8");
    r.body = fmt::format("{} {}", status, text);
    refuse(fd, std::move(r));
}

// Request targets arrive in origin form ("/path?q"); a proxy-style absolute form is reduced
// to it. Anything else is no target we serve.
std::optional<std::string> originForm(std::string_view target)
{
    if (target.starts_with('/'))
        return std::string(target);
    if (target == "*")
        return std::string(target);
    for (std::string_view scheme : {"http://", "https://"})
        if (target.size() > scheme.size() && iequals(target.substr(0, scheme.size()), scheme))
        {
            std::string_view rest = target.substr(scheme.size());
            auto slash = rest.find_first_of("/?");
            if (slash == std::string_view::npos)
                return std::string("/");
            if (rest[slash] == '?')
                return "/" + std::string(rest.substr(slash));
            return std::string(rest.substr(slash));
        }
    return std::nullopt;
}

// True for input that is malformed as HTTP. The three codes left out share the category but only
// say that the data ended or more is needed.
bool isParseError(const error_code& ec)
{
    static const auto& httpCategory = bhttp::make_error_code(bhttp::error::bad_method).category();
    return ec.category() == httpCategory && ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message &&
           ec != bhttp::error::need_more;
}

void refuseUnreadable(int fd, const error_code& ec)
{
    // The two limit codes belong to the same category as parse errors, so they must be tested
    // before the general 400.
    if (ec == bhttp::error::header_limit)
        refuse(fd, 431, "Request Header Fields Too Large");
    else if (ec == bhttp::error::body_limit) // a declared length over the limit, or a body that grew past it
        refuse(fd, 413, "Request Entity Too Large");
    else if (isParseError(ec))
        refuse(fd, 400, "Bad Request");
    // A timeout or a peer that went away: nobody is waiting for an answer.
}

Reply runHandler(const Handler& handler, Request& req, bool& keepAlive)
{
    try
    {
        return handler(req);
    }
    catch (const std::exception& e)
    {
        log::error("handler failed", {{"path", req.path}, {"err", e.what()}});
    }
    catch (...)
    {
        log::error("handler failed", {{"path", req.path}, {"err", "unknown exception"}});
    }
    // Passed by reference from the framing, so the 500 reply is written as the last one on this
    // connection.
    keepAlive = false;
    return errorReply(500, "internal server error");
}

// One request on the connection; false when the connection ends after it.
bool serveOne(const ConnectionShared& shared, SocketStream& stream, beast::flat_buffer& buf, const std::string& remote)
{
    const TransportOptions& opt = shared.options;
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(opt.headerLimit));
    parser.body_limit(opt.bodyLimit);

    error_code ec;
    // A fixed point in time, so a peer sending byte by byte cannot extend it. On a kept-alive
    // connection the idle wait for the next request counts too.
    stream.deadline = Clock::now() + opt.headerTimeout;
    bhttp::read_header(stream, buf, parser, ec);
    if (ec)
    {
        refuseUnreadable(stream.fd, ec);
        return false;
    }

    // Nothing beyond the header is read from a peer that may not talk to us: its body would
    // hold this thread for as long as the peer cares to send it.
    if (opt.allowPeer && !opt.allowPeer(remote))
    {
        refuse(stream.fd, errorReply(403, "forbidden"));
        return false;
    }

    auto& msg = parser.get();
    const bool http11 = msg.version() >= 11;
    if (!parser.is_done())
    {
        // Such a client may hold its body back until it sees this line, so it must go out before
        // the read.
        if (http11 && iequals(sv(msg[bhttp::field::expect]), "100-continue"))
            sendAll(stream.fd, "HTTP/1.1 100 Continue\r\n\r\n");
        stream.deadline = Clock::now() + opt.bodyTimeout;
        bhttp::read(stream, buf, parser, ec);
        if (ec)
        {
            refuseUnreadable(stream.fd, ec);
            return false;
        }
    }
    stream.deadline.reset();

    auto target = originForm(sv(msg.target()));
    if (!target || msg.count(bhttp::field::host) > 1)
    {
        refuse(stream.fd, 400, "Bad Request");
        return false;
    }
    Request req = newRequest(std::string(msg.method_string()), std::move(*target));
    // Only the path is checked here. Without a '?' find returns npos and substr takes the whole
    // target.
    if (text::unescape(std::string_view(req.target).substr(0, req.target.find('?')), false) == std::nullopt)
    {
        refuse(stream.fd, 400, "Bad Request");
        return false;
    }
    req.headers.reserve(static_cast<std::size_t>(std::distance(msg.begin(), msg.end())));
    for (const auto& f : msg)
        req.headers.push_back({std::string(f.name_string()), std::string(f.value())});
    // Moved, not copied, since a body can be large; the parser is dropped after this request
    // anyway.
    req.body = std::move(msg.body());
    req.remoteAddr = remote;
    Context ctx = Context::background().withCancel();
    req.ctx = ctx;

    FramingRequest framing{.head = req.method == "HEAD", .http11 = http11, .keepAlive = msg.keep_alive()};
    // Both registrations come before the handler starts, so it is covered from its first step, and
    // both stay until the reply is written.
    shared.connections->beginRequest(stream.fd, ctx);
    auto& watcher = DisconnectWatcher::instance();
    std::uint64_t watch = watcher.watch(stream.fd, ctx);

    Reply reply = runHandler(shared.handler, req, framing.keepAlive);
    bool more = writeReply(stream.fd, reply, framing, opt.chunkSize, ctx);
    // Ended before the next request is read or the descriptor is closed, so the watch does not
    // outlast its request.
    watcher.unwatch(stream.fd, watch);
    ctx.cancel();
    shared.connections->endRequest(stream.fd);
    // Runs on its own thread so that it cannot delay the next request. It starts even if the reply
    // could not be written, and it may outlive the connection, so it must own what it uses.
    if (reply.afterSend)
        std::thread(std::move(reply.afterSend)).detach();
    return more;
}

} // namespace

void serveConnection(const std::shared_ptr<const ConnectionShared>& shared, int fd, const std::string& remote)
{
    SocketStream stream{fd, std::nullopt};
    // Kept across requests: bytes read beyond the end of one request are the start of the next.
    beast::flat_buffer buf;
    try
    {
        while (!shared->connections->closed() && serveOne(*shared, stream, buf, remote))
        {
        }
    }
    catch (const std::exception& e)
    {
        log::error("connection failed", {{"remote", remote}, {"err", e.what()}});
    }
    catch (...)
    {
        log::error("connection failed", {{"remote", remote}, {"err", "unknown exception"}});
    }
    // Released before the close, because the kernel may give the same number to a new connection
    // as soon as it is closed.
    shared->connections->release(fd);
    ::close(fd);
}

} // namespace nemra::http
