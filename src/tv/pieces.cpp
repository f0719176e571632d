/*
 * Holds the building blocks the TV pages are made of: addresses under the base the TV used, and
 * the JSON for headings, buttons, poster tiles and whole pages. grid() turns titles into tiles
 * with posterItem() and hands them to shelf() in groups of six, which places them side by side.
 * The functions only build values, so they can be called in any order.
 */
#include "tv/pieces.h"

#include <fmt/format.h>

#include "core/text.h"
#include "tv/markup.h"

namespace nemra::tv
{

namespace
{

constexpr std::size_t kShelfTiles = 6;

} // namespace

std::string baseAddress(std::string_view host)
{
    return "http://" + std::string(host);
}

// A key without the "shiki:" prefix follows the size with no separator, so it has to bring its own
// leading slash.
std::string imageURL(std::string_view base, std::string_view size, std::string_view key)
{
    std::string url = fmt::format("{}/img/{}", base, size);
    if (key.starts_with("shiki:"))
        url += '/';
    url += key;
    return url;
}

std::string titleURL(std::string_view base, std::string_view id)
{
    return fmt::format("{}/msx/title/{}", base, text::pathEscape(id));
}

json pageTemplate()
{
    return json{{"type", "separate"},
                {"layout", "0,0,2,4"},
                {"color", "msx-glass"},
                {"imageFiller", "cover"},
                {"truncation", "title|titleFooter"}};
}

json heading(std::string_view text)
{
    return json{{"type", "space"}, {"layout", "0,0,12,1"}, {"title", plainText(text)}, {"offset", "0,0.3,0,0"}};
}

json backButton(std::string_view layout)
{
    return json{{"type", "button"}, {"layout", layout}, {"label", "{ico:arrow-back} Назад"}, {"action", "back"}};
}

// The space is added in either case and trimmed at the end: year 0 gives " фильм" first, then
// "фильм".
std::string yearAndKind(const catalog::Title& t)
{
    std::string s;
    if (t.year != 0)
        s = fmt::format("{} ·", t.year);
    s += ' ';
    s += kindWord(t.kind);
    return std::string(text::trimSpace(s));
}

json posterItem(std::string_view base, double progress, const catalog::Title& t)
{
    json item{{"title", plainText(t.title)},
              {"titleFooter", yearAndKind(t)},
              {"action", "content:" + titleURL(base, t.id)},
              {"imageFiller", "cover"}};
    if (!t.poster.empty())
        item["image"] = imageURL(base, "w342", t.poster);
    else
        item["icon"] = "movie";
    // A rating of 0 gets no badge. The colour is chosen from the unrounded rating: 8.1 is green,
    // 6.2 yellow, 5.9 gray.
    if (t.rating > 0)
    {
        item["badge"] = fmt::format("{:.1f}", t.rating);
        item["badgeColor"] = t.rating >= 7.5 ? "msx-green" : t.rating >= 6 ? "msx-yellow" : "msx-gray";
    }
    if (progress > 0)
    {
        item["progress"] = progress;
        item["progressColor"] = kAccent;
    }
    return item;
}

json shelf(const std::vector<json>& header, std::vector<json> tiles)
{
    static const json templ = pageTemplate();
    json items = header;
    if (!items.is_array())
        items = json::array();
    for (std::size_t i = 0; i < tiles.size() && i < kShelfTiles; ++i)
    {
        json& tile = tiles[i];
        // Only missing keys are filled in, so whatever the tile already says wins over the
        // template.
        for (const auto& [key, value] : templ.items())
        {
            if (!tile.contains(key))
                tile[key] = value;
        }
        // Set after the fill, because the template's layout would put every tile at 0,0. The third
        // tile gets "4,1,2,4": column 4, below the header's row.
        tile["layout"] = fmt::format("{},1,2,4", 2 * i);
        items.push_back(std::move(tile));
    }
    return json{{"items", std::move(items)}};
}

std::vector<json> grid(std::string_view base, const std::vector<json>& header, const std::vector<catalog::Title>& titles)
{
    std::vector<json> pages;
    // The second condition runs the loop once when there are no titles. The step equals the cap in
    // shelf(), so no title falls between pages: 13 titles give 6, 6 and 1.
    for (std::size_t start = 0; start < titles.size() || pages.empty(); start += kShelfTiles)
    {
        std::vector<json> tiles;
        for (std::size_t i = start; i < titles.size() && i < start + kShelfTiles; ++i)
            tiles.push_back(posterItem(base, 0, titles[i]));
        pages.push_back(shelf(pages.empty() ? header : std::vector<json>{}, std::move(tiles)));
    }
    return pages;
}

} // namespace nemra::tv
