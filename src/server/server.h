#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "config/config.h"
#include "core/error.h"
#include "server/http.h"
#include "server/router.h"
#include "server/status.h"

namespace nemra::server
{

class Listener;

// The service: owns its components for the life of the process and answers every HTTP request
// through one guarded route table. Read-only after create(), apart from what each component
// locks for itself.
class Server
{
public:
    // Assembles the service from the configuration; the first component that fails to open
    // ends it with that error.
    static Result<std::unique_ptr<Server>> create(config::Config cfg);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Ends the program; set by the desktop daemon, absent in the serve role (the quit endpoint
    // then refuses).
    std::function<void()> quit;

    // Logs "listening" and serves on the configured address until listening fails; returns
    // that error.
    Error run();

    // The routes behind homeOnly, for run() and for tests that skip the sockets.
    [[nodiscard]] Handler handler();

    [[nodiscard]] const config::Config& config() const { return cfg_; }

    // The bound port once run() is listening, 0 before (a listen value with port 0 picks one).
    [[nodiscard]] std::uint16_t port() const { return port_.load(); }
    // Stops listening, making run() return; the program itself never stops the service this
    // way, but tests and embedders do.
    void shutdown();

    // Where /api/status reads the open torrents and the piece store's size; set once the
    // engine exists.
    void setStatusSource(StatusSource source) { status_ = std::move(source); }

private:
    explicit Server(config::Config cfg);
    void addRoutes();

    Reply ping(Request& req);
    Reply status(Request& req);
    Reply quitRequest(Request& req);

    config::Config cfg_;
    StatusSource status_;
    Router router_;

    std::mutex listenMu_;
    std::shared_ptr<Listener> listener_;
    bool stopped_ = false;
    std::atomic<std::uint16_t> port_{0};
};

} // namespace nemra::server
