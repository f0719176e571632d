#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace nemra::test
{

// An https front for a local plain-HTTP server (usually a TestHttpServer): it listens on
// 127.0.0.1 and a free port, completes the TLS handshake with a certificate for 127.0.0.1 issued
// by an authority made for this process, and relays the bytes both ways. Clients that trust
// caFile() verify it like any public site. The destructor closes every connection.
class TestTlsFront
{
public:
    explicit TestTlsFront(unsigned short backendPort);
    ~TestTlsFront();
    TestTlsFront(const TestTlsFront&) = delete;
    TestTlsFront& operator=(const TestTlsFront&) = delete;

    // "https://127.0.0.1:PORT" followed by path.
    [[nodiscard]] std::string url(std::string_view path = {}) const;
    // The authority's certificate, PEM.
    [[nodiscard]] const std::filesystem::path& caFile() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace nemra::test
