#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalog/types.h"

namespace nemra::tv
{

using json = nlohmann::ordered_json;

// Every address in a TV document starts with "http://" and the Host the TV sent, so the TV
// reaches the service by the very address the viewer typed into the app.
std::string baseAddress(std::string_view host);

// base + "/img/{size}" + key; a "shiki:" key gets a "/" of its own so the image route sees it
// as one path.
std::string imageURL(std::string_view base, std::string_view size, std::string_view key);
// base + "/msx/title/" + the id as one path segment.
std::string titleURL(std::string_view base, std::string_view id);

// The defaults of every poster page's items: a tile two cells wide and four high.
json pageTemplate();
// A line of text above a row of posters.
json heading(std::string_view text);
// A button that goes back to where the viewer came from: the one selectable item of pages
// that would otherwise have nothing to focus (the app refuses to show those).
json backButton(std::string_view layout);

// "1998 · фильм", or "фильм" without a year.
std::string yearAndKind(const catalog::Title& t);
// The tile of one title; progress in 0..1 draws a bar when above 0.
json posterItem(std::string_view base, double progress, const catalog::Title& t);
// One page: the header items, then at most six tiles side by side under them.
json shelf(const std::vector<json>& header, std::vector<json> tiles);
// Pages of six tiles each, the header on the first; one page even without titles.
std::vector<json> grid(std::string_view base, const std::vector<json>& header, const std::vector<catalog::Title>& titles);

// The most pages the app shows of a "pages" document; it drops the rest with a warning.
inline constexpr std::size_t kMaxPages = 56;

} // namespace nemra::tv
