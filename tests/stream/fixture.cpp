/*
 * Builds the streaming stack on loopback for the tests: engine, preloader, endpoints, router and a
 * listener served from its own thread. Requests made with call() cross a real socket to that
 * thread, and the router hands them to the endpoints. The parts refer to one another, so they are
 * built in dependency order and taken down in reverse once the thread has ended.
 */
#include "stream/fixture.h"

#include "swarm/swarm.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>

namespace nemra::test
{

namespace lt = libtorrent;

engine::Settings loopbackSettings()
{
    engine::Settings s;
    s.cacheMB = 256;
    s.readaheadMB = 16;
    s.uploadKiB = 0;
    s.metadataTimeout = std::chrono::seconds(20);
    // Port 0 lets the system pick a free port, so several engines can run at once.
    s.listenInterfaces = "127.0.0.1:0";
    s.dht = false;
    s.utp = false;
    // Peers on loopback share one address and would otherwise count as the same host.
    s.multipleConnectionsPerIp = true;
    return s;
}

StreamService::StreamService(engine::Settings settings, engine::Preloader::Options preload)
{
    auto e = engine::Engine::create(settings);
    if (!e)
        throw std::runtime_error("engine: " + e.error().message);
    engine_ = std::move(*e);
    preloader_ = std::make_unique<engine::Preloader>(*engine_, std::move(preload));
    endpoints_ = std::make_unique<server::StreamEndpoints>(
        *engine_, *preloader_,
        [](const Context&, std::string_view kind, std::string_view value) -> Result<std::string>
        {
            if (kind == "magnet")
                return std::string(value);
            return failf("no magnet for {}", kind);
        });
    endpoints_->addRoutes(router_);
    auto l = http::Listener::bind("127.0.0.1:0");
    if (!l)
        throw std::runtime_error("listen: " + l.error().message);
    listener_ = std::move(*l);
    // Started last, when the routes are in place; a throw in an earlier step leaves no thread
    // running.
    serving_ = std::thread([this] { listener_->serve([this](http::Request& r) { return router_.serve(r); }); });
}

StreamService::~StreamService()
{
    // Closing ends serve(), without which join() would wait forever. The endpoints refer to the
    // preloader and the engine, and the preloader to the engine, hence the order of the resets.
    listener_->close();
    serving_.join();
    endpoints_.reset();
    preloader_.reset();
    engine_.reset();
}

std::string StreamService::base() const
{
    return "http://127.0.0.1:" + std::to_string(listener_->port());
}

net::Response StreamService::call(const std::string& method, const std::string& path, std::vector<net::Header> headers,
                                  std::string body)
{
    net::Request req;
    req.method = method;
    req.url = base() + path;
    req.headers = std::move(headers);
    req.body = std::move(body);
    req.timeout = std::chrono::seconds(60);
    req.maxBodyBytes = 256u << 20;
    auto r = client_.send(Context::background(), std::move(req));
    // Reached on transport errors; an HTTP error status comes back as a normal response for the
    // test to check.
    if (!r)
    {
        ADD_FAILURE() << method << " " << path << ": " << r.error().message;
        return {};
    }
    return *r;
}

} // namespace nemra::test
