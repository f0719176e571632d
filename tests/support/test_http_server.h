#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nemra::test
{

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the test server received it.
struct HttpRequest
{
    std::string method;
    // As sent: path and query, "/search?q=1".
    std::string target;
    HeaderList headers;
    std::string body;
    // Which accepted connection carried it, counting from 0: equal numbers mean a reused connection.
    std::size_t connection = 0;

    // Case-insensitive; the first header of that name.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
    // The target before '?'.
    [[nodiscard]] std::string path() const;
    // The target after '?', or "".
    [[nodiscard]] std::string query() const;
};

struct HttpResponse
{
    int status = 200;
    // Empty: the standard reason phrase of the status.
    std::string reason;
    HeaderList headers;
    std::string body;
    // Waits this long before answering; the wait ends early when the server stops.
    std::chrono::milliseconds delay{0};
    // Closes the connection after the delay without writing anything.
    bool closeWithoutAnswer = false;
    // Announces the whole body's Content-Length but writes only this many bytes of it, then closes.
    std::optional<std::size_t> truncateBodyAt;
    // Written to the socket as they are instead of a status line, headers and body (after the delay).
    std::optional<std::string> raw;
    // Closes the connection after this response even when the client asked to keep it.
    bool close = false;

    static HttpResponse text(int status, std::string body, std::string contentType = "text/plain; charset=utf-8");
    static HttpResponse redirect(int status, std::string location);
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// A real HTTP/1.1 server on 127.0.0.1 and a free port, for tests. Every connection gets its own
// thread and may carry many requests (keep-alive). A response without Content-Length or
// Transfer-Encoding gets a Content-Length; HEAD requests get the headers only. Handlers run on
// the connection threads, so they must be thread-safe. The destructor stops the server: it
// closes the listener and every connection, interrupts delays and joins all threads (a handler
// that is running is awaited).
class TestHttpServer
{
public:
    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // "http://127.0.0.1:PORT", without a trailing slash; url("/a") appends the path.
    [[nodiscard]] std::string url(std::string_view path = {}) const;
    // "127.0.0.1:PORT".
    [[nodiscard]] std::string hostPort() const;
    [[nodiscard]] unsigned short port() const;

    // Answers requests whose method (or "*" for any) and path (the target before '?') match.
    // A "GET" route answers HEAD as well. A path ending in '*' matches every path with that prefix. Routes added later win over
    // earlier ones that also match.
    void route(std::string method, std::string path, HttpHandler handler);
    // Answers requests that no route matches (by default 404 "not found").
    void fallback(HttpHandler handler);

    // Every request received so far, in order of arrival.
    [[nodiscard]] std::vector<HttpRequest> requests() const;
    [[nodiscard]] std::size_t requestCount() const;
    // How many connections were accepted so far.
    [[nodiscard]] std::size_t connectionCount() const;

    // Stops serving, as the destructor does; later calls do nothing.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace nemra::test
