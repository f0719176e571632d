#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "trackers/html.h"
#include "trackers/release.h"

// Reading the two sites' pages. These work on parsed documents only, so they are tested on
// saved pages without any network.
namespace nemra::trackers
{

// RuTor's category sections searched for a title kind ("movie", "tv", "anime", anything else).
std::span<const int> rutorSections(std::string_view kind);
// The section's name, which becomes the release's category; empty for an unknown number.
std::string_view rutorSectionName(int section);

// The releases of a RuTor search page, in page order, with no category set.
std::vector<Release> parseRutor(const html::Document& doc);

// The releases of an NNM-Club tracker.php page, in page order.
std::vector<Release> parseNNM(const html::Document& doc);

// Compiles the category patterns now rather than on the first search.
void warmUpCategories();

// Whether an NNM-Club release of this category belongs to a search for the kind: never for a
// non-video category, and for a known kind only when the category fits it.
bool keepNNMCategory(std::string_view category, std::string_view kind);

// The magnet link of an NNM-Club topic page.
Result<std::string> topicMagnet(const html::Document& doc, std::string_view topic);

} // namespace nemra::trackers
