#include "server/image_endpoints.h"

#include <memory>
#include <string>

#include "images/logo.h"

namespace nemra::server
{

namespace
{

// Pictures never change under their address, so clients keep them for a week.
constexpr std::string_view kCacheControl = "public, max-age=604800";

} // namespace

void ImageEndpoints::addRoutes(Router& router)
{
    router.add("GET", "/img/logo", handler(this, &ImageEndpoints::logo));
    router.add("GET", "/img/{size}/{key...}", handler(this, &ImageEndpoints::image));
}

Reply ImageEndpoints::image(Request& req)
{
    auto src = images::upstreamAddress(upstreams_, req.pathValue("size"), req.pathValue("key"));
    if (!src)
        return errorReply(400, "bad image");
    auto image = cache_.get(req.ctx, *src);
    if (!image)
        return errorReply(502, image.error().what());
    Reply r;
    r.setHeader("Content-Type", image->contentType);
    r.setHeader("Cache-Control", std::string(kCacheControl));
    r.sharedBody = image->body;
    return r;
}

Reply ImageEndpoints::logo(Request&)
{
    Reply r;
    r.setHeader("Content-Type", "image/png");
    r.setHeader("Cache-Control", std::string(kCacheControl));
    // The picture lives as long as the program: shared without an owner.
    r.sharedBody = std::shared_ptr<const std::string>(std::shared_ptr<void>(), &images::logoPng());
    return r;
}

} // namespace nemra::server
