#pragma once

#include <string_view>

#include "tv/pieces.h"

namespace nemra::tv
{

// The app's own text-input page, which lets the viewer type a search and then loads our
// search address with the text in it.
inline constexpr std::string_view kInputPlugin = "http://msx.benzac.de/interaction/input.html";

// What the app loads first: it names the menu document.
json startDocument(std::string_view base);
// The menu: search, home (chosen first), films, series, anime.
json menuDocument(std::string_view base);
// The menu's search entry: opens the input page, which submits from two typed characters.
std::string searchRequest(std::string_view base);

} // namespace nemra::tv
