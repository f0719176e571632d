#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace nemra::net
{

struct Header
{
    std::string name;
    std::string value;
};

struct Response;

struct Request
{
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::string body;
    // Zero means the client's default.
    std::chrono::milliseconds timeout{0};
    std::size_t maxBodyBytes = 0;
    // With a body cap: keep the first maxBodyBytes and stop reading instead of failing.
    bool truncateBody = false;
    // Takes the body piece by piece as it arrives instead of collecting it in Response::body,
    // so a large download never sits in memory; no body cap applies then. `head` holds the
    // status and headers of the answer the piece belongs to. An error it returns ends the
    // transfer, and send gives that error. Runs on the client's worker thread.
    std::function<Result<void>(const Response& head, std::string_view piece)> onBody;
};

struct Response
{
    int status = 0;
    // The status line's code and reason, "404 Not Found", for error messages.
    std::string statusText;
    std::vector<Header> headers;
    std::string body;
    // The address after redirects.
    std::string url;

    // Case-insensitive; the last header of that name.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct ClientOptions
{
    // Total time per request, redirects and body included; zero: no limit.
    std::chrono::milliseconds timeout{0};
    // Bodies longer than this fail the request.
    std::size_t maxBodyBytes = 64u << 20;
    std::string userAgent;
    // PEM file of the authorities trusted for https instead of the system's (tests with their
    // own authority); peers and host names are verified either way.
    std::string caFile;
};

// An HTTP client on libcurl's multi interface. One worker thread drives every transfer, so
// connections are reused across requests and a cancelled Context stops its transfer at once.
// Thread-safe: any number of threads may call send at the same time.
class Client
{
public:
    explicit Client(ClientOptions options = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Follows up to 10 redirects. A non-2xx status is not an error: the caller reads status.
    // Errors: transport failures, the time limit, the body cap, and the context's own error.
    Result<Response> send(const Context& ctx, Request request);
    Result<Response> get(const Context& ctx, std::string url, std::vector<Header> headers = {});

    [[nodiscard]] const ClientOptions& options() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace nemra::net
