/*
 * Runs a small blocking HTTP server: one thread accepts connections, and each connection has its
 * own thread that reads a request, logs it, picks a handler and writes the answer until either
 * side ends the connection. Routes, log, connection list and the stopping flag are shared under
 * one mutex, which is released while handlers run and bytes are written. Stopping sets the flag,
 * wakes whatever is blocked, then joins the accept thread before the connection threads.
 */
#include "support/test_http_server.h"

#include <utility>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <fmt/format.h>

namespace nemra::test
{

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace
{

// Folds ASCII letters by hand, so the result doesn't depend on the locale.
bool equalFold(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y)
                                              {
                                                  auto lower = [](char c)
                                                  {
                                                      return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
                                                  };
                                                  return lower(x) == lower(y);
                                              });
}

bool hasHeader(const HeaderList& headers, std::string_view name)
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return equalFold(h.first, name); });
}

struct Route
{
    std::string method;
    std::string path;
    HttpHandler handler;

    [[nodiscard]] bool matches(const std::string& m, const std::string& p) const
    {
        // A GET route answers HEAD too; the body is dropped when writing.
        if (method != "*" && method != m && !(method == "GET" && m == "HEAD"))
            return false;
        if (!path.empty() && path.back() == '*')
            return p.compare(0, path.size() - 1, path, 0, path.size() - 1) == 0;
        return p == path;
    }
};

// Held through a pointer in the list, so its address stays fixed while its thread uses it. The
// thread sets finished as its last step, after which joining it is brief.
struct Connection
{
    tcp::socket socket;
    std::thread thread;
    std::atomic<bool> finished{false};

    explicit Connection(tcp::socket s)
        : socket(std::move(s))
    {
    }
};

} // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const
{
    for (const auto& [k, v] : headers)
        if (equalFold(k, name))
            return v;
    return std::nullopt;
}

std::string HttpRequest::path() const
{
    // Without a '?' find() gives npos, and substr() then returns the whole target.
    return target.substr(0, target.find('?'));
}

std::string HttpRequest::query() const
{
    auto q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
}

HttpResponse HttpResponse::text(int status, std::string body, std::string contentType)
{
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(contentType));
    return r;
}

HttpResponse HttpResponse::redirect(int status, std::string location)
{
    HttpResponse r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

struct TestHttpServer::Impl
{
    asio::io_context io;
    tcp::acceptor acceptor{io};
    unsigned short port = 0;
    std::thread acceptThread;

    // Guards the fields from stopping down to connections; the port is written before the accept
    // thread starts and needs no lock.
    mutable std::mutex mu;
    std::condition_variable stopCv;
    bool stopping = false;
    std::vector<Route> routes;
    HttpHandler fallbackHandler;
    std::vector<HttpRequest> log;
    std::size_t accepted = 0;
    std::list<std::unique_ptr<Connection>> connections;

    void acceptLoop();
    void serve(Connection& conn, std::size_t id);
    HttpResponse answer(const HttpRequest& req);
    // Waits d unless the server stops first; false when it stopped.
    bool pause(std::chrono::milliseconds d);
    // The caller must hold mu.
    void reapFinished();
};

TestHttpServer::TestHttpServer()
    : impl_(std::make_unique<Impl>())
{
    // Port 0 lets the system choose a free port, read back below once the socket is bound.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->fallbackHandler = [](const HttpRequest&)
    {
        return HttpResponse::text(404, "not found");
    };
    // Started last, so the port and the default handler are in place before the first connection
    // is served.
    impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

TestHttpServer::~TestHttpServer()
{
    stop();
}

// The order matters: once the accept thread is joined nothing adds connections, so the list taken
// afterwards is complete.
void TestHttpServer::stop()
{
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->stopping)
            return;
        // Set under mu so that a thread entering pause() either sees the flag or is already
        // waiting when the notification comes.
        impl_->stopping = true;
        for (auto& c : impl_->connections)
        {
            // Unblocks a connection thread waiting for its next request; the socket itself is
            // closed by its own thread.
            boost::system::error_code ec;
            c->socket.shutdown(tcp::socket::shutdown_both, ec);
        }
    }
    impl_->stopCv.notify_all();

    // A blocking accept can't be cancelled portably; a connection of our own wakes it.
    {
        boost::system::error_code ec;
        asio::io_context io;
        tcp::socket wake(io);
        wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), impl_->port), ec);
    }
    if (impl_->acceptThread.joinable())
        impl_->acceptThread.join();

    std::list<std::unique_ptr<Connection>> conns;
    {
        std::lock_guard lock(impl_->mu);
        // The list is moved out and joined without the lock, because serve() needs mu to close its
        // socket; joining under it would deadlock.
        conns.swap(impl_->connections);
    }
    for (auto& c : conns)
        if (c->thread.joinable())
            c->thread.join();
    boost::system::error_code ec;
    // Closed after the join, since the accept thread was using the acceptor until then.
    impl_->acceptor.close(ec);
}

std::string TestHttpServer::url(std::string_view path) const
{
    return fmt::format("http://127.0.0.1:{}{}", impl_->port, path);
}

std::string TestHttpServer::hostPort() const
{
    return fmt::format("127.0.0.1:{}", impl_->port);
}

unsigned short TestHttpServer::port() const
{
    return impl_->port;
}

void TestHttpServer::route(std::string method, std::string path, HttpHandler handler)
{
    std::lock_guard lock(impl_->mu);
    impl_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

void TestHttpServer::fallback(HttpHandler handler)
{
    std::lock_guard lock(impl_->mu);
    impl_->fallbackHandler = std::move(handler);
}

std::vector<HttpRequest> TestHttpServer::requests() const
{
    std::lock_guard lock(impl_->mu);
    return impl_->log;
}

std::size_t TestHttpServer::requestCount() const
{
    std::lock_guard lock(impl_->mu);
    return impl_->log.size();
}

std::size_t TestHttpServer::connectionCount() const
{
    std::lock_guard lock(impl_->mu);
    return impl_->accepted;
}

void TestHttpServer::Impl::acceptLoop()
{
    for (;;)
    {
        boost::system::error_code ec;
        tcp::socket sock(io);
        acceptor.accept(sock, ec);
        // Held until the connection is listed and its thread started. Thus stop() either finds the
        // connection in the list and shuts it down, or this loop sees stopping; the waking
        // connection from stop() is dropped before it is counted.
        std::lock_guard lock(mu);
        if (stopping)
            return;
        if (ec)
            continue;
        // Clears ended connections at each new one, so their threads don't pile up over a long
        // test.
        reapFinished();
        auto id = accepted++;
        auto conn = std::make_unique<Connection>(std::move(sock));
        Connection& ref = *conn;
        connections.push_back(std::move(conn));
        ref.thread = std::thread(
            [this, &ref, id]
            {
                serve(ref, id);
                ref.finished = true;
            });
    }
}

void TestHttpServer::Impl::reapFinished()
{
    for (auto it = connections.begin(); it != connections.end();)
    {
        if ((*it)->finished)
        {
            (*it)->thread.join();
            // A finished thread has already released mu, so joining it with the lock held can't
            // deadlock.
            it = connections.erase(it);
        }
        else
            ++it;
    }
}

bool TestHttpServer::Impl::pause(std::chrono::milliseconds d)
{
    std::unique_lock lock(mu);
    // The wait gives up mu, so other connections go on meanwhile. The predicate ignores spurious
    // wakeups and returns at once when the server has already stopped.
    return !stopCv.wait_for(lock, d, [this] { return stopping; });
}

// Copies the chosen handler under the lock and calls it outside, so a handler may itself call
// route() or requests(), and a slow one doesn't hold up other connections.
HttpResponse TestHttpServer::Impl::answer(const HttpRequest& req)
{
    HttpHandler handler;
    {
        std::lock_guard lock(mu);
        handler = fallbackHandler;
        auto path = req.path();
        // Walking backwards makes the latest matching route win, which lets a test override an
        // earlier answer.
        for (auto it = routes.rbegin(); it != routes.rend(); ++it)
        {
            if (it->matches(req.method, path))
            {
                handler = it->handler;
                break;
            }
        }
    }
    // An exception leaving a connection thread would terminate the whole test program; here it
    // becomes a 500 whose body carries the message.
    try
    {
        return handler(req);
    }
    catch (const std::exception& e)
    {
        return HttpResponse::text(500, fmt::format("handler threw: {}", e.what()));
    }
}

void TestHttpServer::Impl::serve(Connection& conn, std::size_t id)
{
    auto& sock = conn.socket;
    // Lives outside the loop because a read may already take in the start of the next request.
    beast::flat_buffer buffer;
    for (;;)
    {
        // A parser handles one message, so each request needs a new one.
        beast::http::request_parser<beast::http::string_body> parser;
        // The limits are 256 MiB for the body and 1 MiB for the header; beyond them the read fails
        // and the connection closes unanswered.
        parser.body_limit(256u << 20);
        parser.header_limit(1u << 20);
        boost::system::error_code ec;
        beast::http::read(sock, buffer, parser, ec);
        // The client's close, a malformed request and the shutdown from stop() all end the loop
        // here.
        if (ec)
            break;
        const auto& msg = parser.get();

        HttpRequest req;
        req.method = std::string(msg.method_string());
        req.target = std::string(msg.target());
        for (const auto& field : msg)
            req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        req.body = msg.body();
        req.connection = id;
        bool keepAlive = msg.keep_alive();
        {
            // Logging comes before the handler and the delay, so a test can see a request whose
            // answer is still pending.
            std::lock_guard lock(mu);
            if (stopping)
                break;
            log.push_back(req);
        }

        HttpResponse res = answer(req);
        if (res.delay.count() > 0 && !pause(res.delay))
            break;
        if (res.closeWithoutAnswer)
            break;
        if (res.raw)
        {
            // Raw bytes get no added headers; unless close is set the connection stays open, so
            // they must themselves show the client where the response ends.
            asio::write(sock, asio::buffer(*res.raw), ec);
            if (ec || res.close)
                break;
            continue;
        }

        std::string reason = res.reason;
        if (reason.empty())
            reason = std::string(beast::http::obsolete_reason(beast::http::int_to_status(static_cast<unsigned>(res.status))));
        std::string head = fmt::format("HTTP/1.1 {} {}\r\n", res.status, reason);
        for (const auto& [k, v] : res.headers)
            head += fmt::format("{}: {}\r\n", k, v);
        // Uses the full body size even for HEAD and cut bodies: with 100 bytes and truncateBodyAt
        // 40 the header says 100, 40 are written, and the close leaves the client short.
        if (!hasHeader(res.headers, "Content-Length") && !hasHeader(res.headers, "Transfer-Encoding"))
            head += fmt::format("Content-Length: {}\r\n", res.body.size());
        // A cut body forces the close, as the client would otherwise wait for the rest.
        bool close = res.close || !keepAlive || res.truncateBodyAt.has_value();
        if (close && !hasHeader(res.headers, "Connection"))
            head += "Connection: close\r\n";
        head += "\r\n";

        std::string_view body = res.body;
        if (req.method == "HEAD")
            body = {};
        else if (res.truncateBodyAt)
            body = body.substr(0, std::min(*res.truncateBodyAt, body.size()));
        // Sends head and body together without copying the body; both outlive the blocking write.
        std::array<asio::const_buffer, 2> out{asio::buffer(head), asio::buffer(body.data(), body.size())};
        asio::write(sock, out, ec);
        if (ec || close)
            break;
    }
    boost::system::error_code ec;
    sock.shutdown(tcp::socket::shutdown_both, ec);
    std::lock_guard lock(mu);
    // Closing under the lock keeps stop() from shutting down a descriptor that was already reused.
    sock.close(ec);
}

} // namespace nemra::test
