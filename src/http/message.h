#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/error.h"

namespace nemra::http
{

struct Header
{
    std::string name;
    std::string value;
};

// One HTTP request as the endpoints see it: no sockets, so endpoints are plain functions that
// tests call directly.
struct Request
{
    std::string method;
    std::string target;   // as sent: path and query, still escaped
    std::string path;     // percent-decoded
    std::string rawQuery; // after '?', still escaped
    std::vector<Header> headers;
    std::string body;
    std::string remoteAddr;              // the peer's IP address, without the port
    Context ctx = Context::background(); // ends when the client goes away
    std::map<std::string, std::string, std::less<>> pathValues;

    // Case-insensitive; empty when absent.
    [[nodiscard]] std::string header(std::string_view name) const;
    [[nodiscard]] bool hasHeader(std::string_view name) const;
    // The first value of a query key, percent-decoded; empty when absent.
    [[nodiscard]] std::string query(std::string_view key) const;
    [[nodiscard]] std::string pathValue(std::string_view name) const;
};

// A body produced while it is sent (streams, multipart ranges). The transport pulls from it in
// chunks and writes each before asking for the next, so a slow client slows the source.
class BodySource
{
public:
    virtual ~BodySource() = default;
    // Fills up to n bytes; 0 means the body is complete.
    virtual Result<std::size_t> read(char* buf, std::size_t n) = 0;
};

struct Reply
{
    int status = 200;
    std::vector<Header> headers;
    std::string body;
    // Bytes owned elsewhere and never changed (a cache's entry), sent instead of body without a
    // copy: copying every cached picture into each reply made many concurrent clients wait on
    // the allocator.
    std::shared_ptr<const std::string> sharedBody;
    // When set, the body comes from here and contentLength gives its size (without one the
    // body is sent chunked). Without a stream, contentLength is only used for the Content-Length
    // of a HEAD reply whose body was left empty.
    std::shared_ptr<BodySource> stream;
    std::optional<std::uint64_t> contentLength;
    // Runs on its own thread once the reply has been written (the quit endpoint).
    std::function<void()> afterSend;

    // The whole body to send when there is no stream: sharedBody's bytes when set, else body.
    [[nodiscard]] std::string_view bodyBytes() const { return sharedBody ? std::string_view(*sharedBody) : body; }
    void setHeader(std::string_view name, std::string value);
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

using Handler = std::function<Reply(Request&)>;

// The request the transport would build for this method and target ("/path?query"), with no
// headers and no peer: for tests and for calling one endpoint from another.
Request newRequest(std::string method, std::string target);

// 200, "application/json", the JSON text and a line feed.
Reply writeJSON(const nlohmann::ordered_json& value);
// The status, "text/plain; charset=utf-8", "nosniff", the message and a line feed.
Reply errorReply(int status, std::string_view message);

} // namespace nemra::http
