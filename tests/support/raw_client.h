#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace nemra::test
{

struct RawResponse
{
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    [[nodiscard]] std::string header(const std::string& lowerName) const
    {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

// A plain TCP client on 127.0.0.1 that sends whatever bytes a test gives it, to reach the
// server's handling of broken and slow clients as well as ordinary requests.
class RawConn
{
public:
    explicit RawConn(std::uint16_t port);
    ~RawConn();
    RawConn(const RawConn&) = delete;
    RawConn& operator=(const RawConn&) = delete;

    [[nodiscard]] bool connected() const { return fd_ >= 0; }
    bool send(const std::string& bytes);
    // Reads one response; for HEAD (headOnly) no body is read. nullopt on EOF or timeout.
    std::optional<RawResponse> read(bool headOnly = false, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads exactly n body bytes after a response's header, or fewer if the connection ends.
    std::string readUpTo(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True when the server closes (EOF or reset) within the timeout; pending bytes are dropped.
    bool closedWithin(std::chrono::milliseconds timeout);
    // Closes with a reset instead of an orderly close.
    void reset();
    void close();

private:
    bool fill(std::chrono::steady_clock::time_point until);
    std::optional<std::string> line(std::chrono::steady_clock::time_point until);

    int fd_ = -1;
    std::string buf_;
    bool eof_ = false;
};

// One request and its response on a fresh connection.
std::optional<RawResponse> fetch(std::uint16_t port, const std::string& method, const std::string& target,
                                 const std::string& extraHeaders = "");

// A socket listening on a free loopback port, so that binding the same address fails.
class TakenPort
{
public:
    TakenPort();
    ~TakenPort();
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;

    // "127.0.0.1:PORT"
    [[nodiscard]] const std::string& address() const { return address_; }

private:
    int fd_ = -1;
    std::string address_;
};

} // namespace nemra::test
