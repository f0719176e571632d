#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "server/server.h"

namespace nemra::test
{

// The real service, assembled as the program does and listening on loopback in this process;
// stopped and joined when the object goes.
class LiveService
{
public:
    // port 0 picks a free one; tune adjusts the test options before the service is made.
    explicit LiveService(std::uint16_t port = 0, const std::function<void(server::ServerOptions&)>& tune = {});
    ~LiveService();
    LiveService(const LiveService&) = delete;
    LiveService& operator=(const LiveService&) = delete;

    // "http://127.0.0.1:PORT".
    [[nodiscard]] std::string url() const;
    [[nodiscard]] server::Server& server() { return *server_; }

private:
    std::unique_ptr<server::Server> server_;
    std::thread thread_;
};

// One service for the whole test process: laying out its catalog is the slow part.
LiveService& sharedService();

// A port nothing listens on right now.
std::uint16_t freePort();

} // namespace nemra::test
