#pragma once

#include <string_view>
#include <vector>

#include "catalog/types.h"
#include "state/types.h"
#include "tv/pieces.h"

namespace nemra::tv
{

// Content flags: the app replaces a page in place ("replace:content:{flag}:…") only when the
// page shown carries that flag.
inline constexpr std::string_view kBrowseFlag = "browse";
inline constexpr std::string_view kTitleFlag = "title";

// Titles on the TV home page per shelf, and the most a browse page lists.
inline constexpr int kHomeShelfTitles = 12;
inline constexpr int kBrowseTitles = 120;
inline constexpr int kSearchTitles = 60;

// The home page: a page of up to six titles to continue (with their progress), then the shelves
// six posters a page. With nothing at all, one page that offers to reload.
json homeDocument(std::string_view base, const std::vector<state::ContinueItem>& continueItems,
                  const std::vector<catalog::ShelfView>& shelves);

// One kind's posters under three sort buttons, which reload the page in place; the active
// sort's label carries a check mark ("pop" when sort is empty).
json browseDocument(std::string_view base, std::string_view kind, std::string_view sort,
                    const std::vector<catalog::Title>& titles);

// The search results as the input page wants them: "template" and "items" (it refuses
// anything else), a headline with the query and a hint with the count or the nothing-found
// text. No results still leave one item to select.
json searchDocument(std::string_view base, std::string_view query, const std::vector<catalog::Title>& titles);

} // namespace nemra::tv
