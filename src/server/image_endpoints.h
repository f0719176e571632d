#pragma once

#include "images/image_cache.h"
#include "images/image_key.h"
#include "server/endpoints.h"

namespace nemra::server
{

// Pictures of the catalog, fetched by the service so that neither the window nor the TV talks
// to the image hosts, and the program's logo.
class ImageEndpoints : public Endpoints
{
public:
    // The cache must outlive this object.
    ImageEndpoints(images::ImageCache& cache, images::Upstreams upstreams)
        : cache_(cache)
        , upstreams_(std::move(upstreams))
    {
    }

    void addRoutes(Router& router) override;

    // GET /img/{size}/{key...}: the picture with a week-long client cache lifetime; 400 "bad
    // image" for a size or key this service does not fetch, 502 with the upstream's failure.
    Reply image(Request& req);
    // GET /img/logo: the program's emblem, a PNG.
    Reply logo(Request& req);

private:
    images::ImageCache& cache_;
    images::Upstreams upstreams_;
};

} // namespace nemra::server
