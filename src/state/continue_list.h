#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "catalog/types.h"
#include "core/context.h"
#include "state/store.h"
#include "state/types.h"

namespace nemra::state
{

// How many of the most recent progress rows the continue list looks at.
inline constexpr int kContinueRows = 20;

// The catalog title of an id, or nothing when the catalog has no such title: Catalog::get in
// the service.
using TitleLookup = std::function<std::optional<catalog::Title>(const Context& ctx, std::string_view id)>;

// The titles to continue watching, most recent first: of the kContinueRows most recently
// written progress rows, those the catalog still has, less the films (and unnumbered files)
// watched to the end. A finished episode stays, so a series remains in the row between
// episodes. The list may thus be shorter than kContinueRows while more titles have progress.
std::vector<ContinueItem> continueList(const Context& ctx, const Store& store, const TitleLookup& lookup);

} // namespace nemra::state
