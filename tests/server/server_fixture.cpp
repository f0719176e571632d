#include "server_fixture.h"

#include "support/sandbox.h"

namespace nemra::test
{

server::ServerOptions testServerOptions()
{
    static Sandbox data; // removed when the test process exits
    server::ServerOptions o;
    o.catalogPath = data / "catalog.db";
    o.statePath = data / "state.db";
    o.tuneEngine = [](engine::Settings& s)
    {
        s.listenInterfaces = "127.0.0.1:0";
        s.dht = false;
    };
    o.trackers.rutorBase = "http://127.0.0.1:9";
    o.trackers.nnmBase = "http://127.0.0.1:9";
    o.images.dir = data / "img";
    // Nothing listens on the discard port: a picture that is not cached fails at once.
    o.imageHosts = {.tmdb = "https://127.0.0.1:9/t/p/", .shikimori = "https://127.0.0.1:9"};
    o.backgroundTasks = false;
    return o;
}

} // namespace nemra::test
