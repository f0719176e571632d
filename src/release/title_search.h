#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "catalog/types.h"
#include "core/context.h"
#include "trackers/client.h"

namespace nemra::release
{

// One search of both tracker sites for a query and a title kind (empty for any): the tracker
// client's search with the service's site switches, a stub in tests.
using SiteSearch = std::function<trackers::SearchResult(const Context& ctx, std::string_view query, std::string_view kind)>;

// The releases that are the title, found under each of its search names at once: duplicates
// (the same source) kept once, the first seen, then the most seeded first. failed names each
// site that failed in any of the searches, in byte order.
trackers::SearchResult searchTitle(const Context& ctx, const catalog::Title& title, const SiteSearch& sites);

// A free-text search of every video category: only junk is dropped, and the order and the
// failed sites are the sites' own.
trackers::SearchResult searchText(const Context& ctx, std::string_view query, const SiteSearch& sites);

// The reply of the release endpoints: "releases" (an array, never null), then "failed" when a
// site failed.
nlohmann::ordered_json releasesResponse(const trackers::SearchResult& found);

} // namespace nemra::release
