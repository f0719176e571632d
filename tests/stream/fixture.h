#pragma once

#include <utility> // before any Boost.Asio header (g++ 12)

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/http_client.h"
#include "engine/engine.h"
#include "engine/preload.h"
#include "http/router.h"
#include "http/transport.h"
#include "server/stream_endpoints.h"
#include "swarm/file_seeder.h"

#include <libtorrent/torrent_info.hpp>

namespace nemra::test
{

// Engine settings for a swarm on loopback: no DHT, no uTP, quick to give up on metadata.
engine::Settings loopbackSettings();

// An engine with its preloader and the stream endpoints served over real HTTP on 127.0.0.1.
// The magnet resolver takes "magnet" sources as they are and fails every other kind with
// "no magnet for <kind>".
class StreamService
{
public:
    explicit StreamService(engine::Settings settings = loopbackSettings(), engine::Preloader::Options preload = {});
    ~StreamService();

    engine::Engine& engine() { return *engine_; }
    engine::Preloader& preloader() { return *preloader_; }
    server::StreamEndpoints& endpoints() { return *endpoints_; }
    [[nodiscard]] std::string base() const; // "http://127.0.0.1:port"

    // One request through the transport; fails the test on a transport error.
    net::Response call(const std::string& method, const std::string& path, std::vector<net::Header> headers = {},
                       std::string body = {});

private:
    std::unique_ptr<engine::Engine> engine_;
    std::unique_ptr<engine::Preloader> preloader_;
    std::unique_ptr<server::StreamEndpoints> endpoints_;
    http::Router router_;
    std::unique_ptr<http::Listener> listener_;
    std::thread serving_;
    net::Client client_;
};

} // namespace nemra::test
