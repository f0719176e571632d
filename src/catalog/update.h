#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "catalog/catalog.h"
#include "catalog/types.h"
#include "core/context.h"
#include "core/error.h"
#include "core/http_client.h"

namespace nemra::catalog
{

struct UpdateOptions
{
    // The update site's catalog address; empty turns updates off. Trailing '/' are dropped.
    std::string url;
    std::chrono::seconds period{12 * 60 * 60};
    // Bounds both downloads and the database work of one attempt.
    std::chrono::seconds attemptTimeout{120};
};

// The update loop: one attempt at once, then one per period, until ctx ends. Failures are
// logged ("catalog update") and wait for the next period. Returns at once when the address is
// empty.
void updateCatalog(const Context& ctx, Catalog& catalog, const UpdateOptions& options);

// One attempt: the index, then, when it names a newer version, the delta for the catalog's
// built-in base, applied in one savepoint.
Result<void> updateOnce(const Context& ctx, Catalog& catalog, net::Client& client, const UpdateOptions& options);

// Downloads one JSON document (gzip-compressed when gzipped) into the target.
Result<void> fetchJSON(const Context& ctx, net::Client& client, const std::string& url, bool gzipped, UpdateIndex& target);
Result<void> fetchJSON(const Context& ctx, net::Client& client, const std::string& url, bool gzipped, Delta& target);

} // namespace nemra::catalog
