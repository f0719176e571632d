#pragma once

#include <string>
#include <string_view>

#include "catalog/types.h"
#include "core/sqlite.h"

namespace nemra::catalog
{

// The columns every list read selects, in the order scan reads them.
inline constexpr std::string_view kListColumns =
    "id, kind, title, original, year, poster, backdrop, rating, votes, genres, pop";

// "a, b" with the prefix "t" gives "t.a, t.b".
std::string prefixed(std::string_view columns, std::string_view prefix);

// Turns a row of the list columns into a Title (no overview).
Title scan(const sqlite::Statement& st);

} // namespace nemra::catalog
