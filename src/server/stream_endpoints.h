#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "engine/engine.h"
#include "engine/preload.h"
#include "server/endpoints.h"

namespace nemra::server
{

// Turns a release's source ("magnet" or "nnm_topic" and its value) into a magnet link: the
// tracker client's magnet() in the service, a stub in tests.
using MagnetResolver = std::function<Result<std::string>(const Context& ctx, std::string_view kind, std::string_view value)>;

// The engine over HTTP: open a release, look at an open torrent, preload a file's head and
// tail, stream a file with byte ranges, and list a Matroska file's audio tracks. A {file} that
// parseFileIndex can't read is 400 "bad file id" on every route. The engine and the preloader
// must outlive this object and every reply it gave.
class StreamEndpoints : public Endpoints
{
public:
    StreamEndpoints(engine::Engine& engine, engine::Preloader& preloader, MagnetResolver resolver);

    // POST /api/open, GET /api/torrent/{hash}, POST/GET/DELETE /api/preload/{hash}/{file},
    // GET /stream/{hash}/{file}[/{name}], GET /api/tracks/{hash}/{file}.
    void addRoutes(Router& router) override;

    Reply open(Request& req);
    Reply torrent(Request& req);
    Reply preload(Request& req);
    Reply preloadStatus(Request& req);
    Reply cancelPreload(Request& req);
    Reply stream(Request& req);
    Reply tracks(Request& req);

private:
    engine::Engine& engine_;
    engine::Preloader& preloader_;
    MagnetResolver resolver_;
};

// A file index as a decimal integer with an optional sign; nullopt for anything else,
// including values outside int.
std::optional<int> parseFileIndex(std::string_view text);

} // namespace nemra::server
