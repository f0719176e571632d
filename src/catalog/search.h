#pragma once

#include <cstdint>
#include <string>

namespace nemra::catalog
{

// Titles per browse page when the caller names no size.
inline constexpr std::int64_t kDefaultPageSize = 60;
// The most a single browse page may hold. A page of the whole catalog is several megabytes of
// JSON, built in memory per request, and a handful of such requests at once would take the
// service's memory from tens to hundreds of megabytes; clients page through with offset.
inline constexpr std::int64_t kMaxPageSize = 500;

// What Browse filters and how it orders. Zero and empty fields mean "any".
struct Filter
{
    std::string kind;
    std::string genre;
    std::int64_t year = 0;  // the earliest year
    double rating = 0;      // the lowest rating
    std::string sort;       // "rating", "year", anything else: popularity
    std::int64_t limit = 0; // 0 or less: kDefaultPageSize; at most kMaxPageSize
    std::int64_t offset = 0;
};

} // namespace nemra::catalog
