/*
 * Keeps a catalog current from a remote site. The loop runs one attempt, logs its failure if any,
 * then sleeps for the period and repeats until its context ends. An attempt reads a small plain
 * index, compares its newest version with the catalog's own, and only when that is newer downloads
 * a gzipped delta and hands it to the catalog to apply. Both downloads and the catalog calls that
 * take a context share one time limit per attempt.
 */
#include "catalog/update.h"

#include <algorithm>

#include "catalog/json.h"
#include "core/log.h"
#include "core/text.h"

namespace nemra::catalog
{

namespace
{

// "a/b//" becomes "a/b" and "///" becomes empty, which callers treat as updates switched off. The
// result points into the caller's text.
std::string_view trimSlashes(std::string_view url)
{
    while (!url.empty() && url.back() == '/')
        url.remove_suffix(1);
    return url;
}

Result<std::string> fetchBody(const Context& ctx, net::Client& client, const std::string& url, bool gzipped)
{
    auto resp = client.get(ctx, url);
    if (!resp)
        return fail(resp.error());
    // Only 200 counts as success, so an error page never reaches the decoders.
    if (resp->status != 200)
        return failf("{}: {}", url, resp->statusText);
    if (!gzipped)
        return std::move(resp->body);
    return gunzip(resp->body);
}

} // namespace

Result<void> fetchJSON(const Context& ctx, net::Client& client, const std::string& url, bool gzipped, UpdateIndex& target)
{
    auto body = fetchBody(ctx, client, url, gzipped);
    if (!body)
        return fail(body.error());
    auto doc = decodeIndex(*body);
    if (!doc)
        return fail(doc.error());
    // Assigned only after decoding succeeds, so a failed call leaves the caller's target as it
    // was.
    target = std::move(*doc);
    return {};
}

Result<void> fetchJSON(const Context& ctx, net::Client& client, const std::string& url, bool gzipped, Delta& target)
{
    auto body = fetchBody(ctx, client, url, gzipped);
    if (!body)
        return fail(body.error());
    auto doc = decodeDelta(*body);
    if (!doc)
        return fail(doc.error());
    target = std::move(*doc);
    return {};
}

Result<void> updateOnce(const Context& parent, Catalog& catalog, net::Client& client, const UpdateOptions& options)
{
    std::string base(trimSlashes(options.url));
    if (base.empty())
        return {};
    auto ctx = parent.withTimeout(options.attemptTimeout);

    UpdateIndex index;
    if (auto r = fetchJSON(ctx, client, base + "/index.json", false, index); !r)
        return r;
    auto current = catalog.version(ctx);
    if (!current)
        return fail(current.error().wrap("reading the catalog version"));
    // Versions are written so that string order is time order.
    if (index.latest.empty() || index.latest <= *current)
        return {};

    // The delta is picked by the catalog's base, not by its current version.
    auto it = std::find_if(index.deltas.begin(), index.deltas.end(), [&](const auto& d) { return d.first == catalog.base(); });
    if (it == index.deltas.end())
        return failf("no delta for base {} (a newer release is needed)", catalog.base());

    Delta delta;
    if (auto r = fetchJSON(ctx, client, base + "/" + text::pathEscape(it->second), true, delta); !r)
        return r;
    if (auto r = catalog.apply(ctx, delta.base, delta.version, delta.upsert, delta.remove, delta.shelves); !r)
        return r;
    log::info("catalog updated", {{"version", delta.version}, {"titles", delta.upsert.size()}});
    return {};
}

void updateCatalog(const Context& ctx, Catalog& catalog, const UpdateOptions& options)
{
    // The same test as in updateOnce; without it the loop would keep waking to do nothing.
    if (trimSlashes(options.url).empty())
        return;
    // No time limit of its own: each attempt's context bounds it.
    net::Client client(net::ClientOptions{});
    for (;;)
    {
        if (auto r = updateOnce(ctx, catalog, client, options); !r)
            log::warn("catalog update", {{"err", r.error().message}});
        // False means the context ended, also when that happened during the attempt above, so
        // shutdown doesn't wait out the period.
        if (!ctx.sleepFor(options.period))
            return;
    }
}

} // namespace nemra::catalog
