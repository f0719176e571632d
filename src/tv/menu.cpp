/*
 * Builds the documents the TV app starts from: the start document points at the menu, and the menu
 * points at the home, browse and search addresses. The service's own links are base plus a path
 * that begins with a slash, so base must not end in one.
 */
#include "tv/menu.h"

#include <fmt/format.h>

namespace nemra::tv
{

json startDocument(std::string_view base)
{
    return json{{"name", "nemra"}, {"version", "1.0"}, {"parameter", fmt::format("menu:{}/msx/menu.json", base)}};
}

// The doubled braces are fmt's escape for a literal {INPUT}, left for the input page to fill in.
// Background and extension are empty but keep their bars; without them the hint and placeholder
// would shift.
std::string searchRequest(std::string_view base)
{
    // The input page reads its arguments by position: type, keyboard, headline, background,
    // extension, hint, placeholder.
    return fmt::format("request:interaction:{}/msx/search?q={{INPUT}}|search:2|ru|Поиск|||Фильм, сериал или аниме|Название@{}",
                       base, kInputPlugin);
}

json menuDocument(std::string_view base)
{
    json menu = json::array();
    menu.push_back(json{{"icon", "search"}, {"label", "Поиск"}, {"data", searchRequest(base)}});
    menu.push_back(
        json{{"icon", "home"}, {"label", "Главная"}, {"data", fmt::format("{}/msx/home.json", base)}, {"focus", true}});
    menu.push_back(json{{"icon", "movie"}, {"label", "Фильмы"}, {"data", fmt::format("{}/msx/browse/movie", base)}});
    menu.push_back(json{{"icon", "tv"}, {"label", "Сериалы"}, {"data", fmt::format("{}/msx/browse/tv", base)}});
    menu.push_back(json{{"icon", "animation"}, {"label", "Аниме"}, {"data", fmt::format("{}/msx/browse/anime", base)}});
    return json{{"headline", "nemra"}, {"logo", fmt::format("{}/img/logo", base)}, {"menu", std::move(menu)}};
}

} // namespace nemra::tv
