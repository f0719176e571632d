/*
 * Runs the real server inside the test process on a loopback port. The constructor builds it,
 * starts it on its own thread and returns once a port is known, so url() works at once. Tests that
 * can share a server take the one from sharedService(), made on first use.
 */
#include "live_service.h"

#include <stdexcept>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config/config.h"
#include "server/server_fixture.h"
#include "support/sandbox.h"

using namespace std::chrono_literals;

namespace nemra::test
{

std::uint16_t freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // The port stays 0, so the system picks one and getsockname reads it back.
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

LiveService& sharedService()
{
    static LiveService s;
    return s;
}

LiveService::LiveService(std::uint16_t port, const std::function<void(server::ServerOptions&)>& tune)
{
    auto cfg = config::defaultConfig();
    cfg.listen = "127.0.0.1:" + std::to_string(port);
    auto options = testServerOptions();
    if (tune)
        tune(options);
    auto s = server::Server::create(cfg, std::move(options));
    if (!s)
        throw std::runtime_error(s.error().what());
    server_ = std::move(*s);
    thread_ = std::thread([s = server_.get()] { s->run(); });
    if (!waitFor([this] { return server_->port() != 0; }, 20s))
        throw std::runtime_error("the service did not start listening");
}

LiveService::~LiveService()
{
    // Shutdown comes first, since the join waits until run() returns.
    server_->shutdown();
    thread_.join();
}

std::string LiveService::url() const
{
    return "http://127.0.0.1:" + std::to_string(server_->port());
}

} // namespace nemra::test
