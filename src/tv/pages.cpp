/*
 * Assembles the home, browse and search documents from titles the caller has already fetched. Home
 * and browse collect pages made by shelf() and grid() and pass them through pagesDocument(), which
 * adds the poster template and the page limit. Search returns one flat list of items instead, in
 * the shape the input page accepts. Each document keeps something selectable even when there are
 * no titles.
 */
#include "tv/pages.h"

#include <fmt/format.h>

#include "core/text.h"
#include "tv/markup.h"

namespace nemra::tv
{

namespace
{

constexpr std::size_t kContinueTiles = 6;

struct SortButton
{
    std::string_view key;
    std::string_view label;
};

constexpr SortButton kSorts[] = {{"pop", "Популярные"}, {"rating", "С высоким рейтингом"}, {"year", "Новые"}};

std::string_view browseHeadline(std::string_view kind)
{
    if (kind == "movie")
        return "Фильмы";
    if (kind == "tv")
        return "Сериалы";
    if (kind == "anime")
        return "Аниме";
    return {};
}

// Pages past the limit are cut from the end, so on the home page the last shelves go first and the
// titles to continue stay.
json pagesDocument(std::string_view headline, std::vector<json> pages)
{
    if (pages.size() > kMaxPages)
        pages.resize(kMaxPages);
    return json{{"type", "pages"}, {"headline", headline}, {"template", pageTemplate()}, {"pages", std::move(pages)}};
}

} // namespace

json homeDocument(std::string_view base, const std::vector<state::ContinueItem>& continueItems,
                  const std::vector<catalog::ShelfView>& shelves)
{
    std::vector<json> pages;
    if (!continueItems.empty())
    {
        std::vector<json> tiles;
        for (std::size_t i = 0; i < continueItems.size() && i < kContinueTiles; ++i)
        {
            const auto& [title, progress] = continueItems[i];
            // An unknown length gives 0, for which posterItem() draws no bar; position 600 of 2400
            // gives 0.25.
            double fraction = progress.duration > 0 ? progress.position / progress.duration : 0;
            json tile = posterItem(base, fraction, title);
            // An episode number takes the place of the year and kind that posterItem() wrote.
            if (progress.episode > 0)
                tile["titleFooter"] = fmt::format("Серия {}", progress.episode);
            tiles.push_back(std::move(tile));
        }
        pages.push_back(shelf({heading("Продолжить просмотр")}, std::move(tiles)));
    }
    for (const auto& s : shelves)
    {
        // A heading alone would be a page with nothing to select.
        if (s.titles.empty())
            continue;
        // A shelf of twelve titles gives two pages, and only the first bears its name.
        for (json& page : grid(base, {heading(s.name)}, s.titles))
            pages.push_back(std::move(page));
    }
    if (pages.empty())
    {
        // The app shows no page without something to select: offer to look again.
        pages.push_back(json{{"items",
                              {heading("Здесь пока пусто"), json{{"type", "button"},
                                                                 {"layout", "0,1,4,1"},
                                                                 {"label", "{ico:refresh} Обновить"},
                                                                 {"action", "reload:content"}}}}});
    }
    return pagesDocument("Главная", std::move(pages));
}

json browseDocument(std::string_view base, std::string_view kind, std::string_view sort,
                    const std::vector<catalog::Title>& titles)
{
    // A sort that matches no key in kSorts leaves all the labels unmarked.
    std::string_view active = sort.empty() ? std::string_view("pop") : sort;
    std::vector<json> buttons;
    for (std::size_t i = 0; i < std::size(kSorts); ++i)
    {
        const SortButton& b = kSorts[i];
        // The app ignores a button's colour, so the active sort is told by a check mark.
        std::string label = b.key == active ? fmt::format("{{ico:check}} {}", b.label) : std::string(b.label);
        // The buttons start at columns 0, 4 and 8 and so fill the twelve columns. The action names
        // kBrowseFlag, which must also be the flag set on the document below, or the app would not
        // replace the page.
        buttons.push_back(json{{"type", "button"},
                               {"layout", fmt::format("{},0,4,1", 4 * i)},
                               {"label", std::move(label)},
                               {"action", fmt::format("replace:content:{}:{}/msx/browse/{}?sort={}", kBrowseFlag, base,
                                                      text::pathEscape(kind), b.key)}});
    }
    // grid() yields a page even without titles, so the sort buttons remain in an empty list.
    json doc = pagesDocument(browseHeadline(kind), grid(base, buttons, titles));
    doc["flag"] = kBrowseFlag;
    return doc;
}

json searchDocument(std::string_view base, std::string_view query, const std::vector<catalog::Title>& titles)
{
    // The viewer's words are echoed in the headline and the hint, where typed braces would act as
    // markup.
    std::string q = plainText(query);
    json doc{{"headline", fmt::format("Поиск: «{}»", q)}};
    if (titles.empty())
    {
        doc["hint"] = fmt::format("По запросу «{}» ничего не нашлось. Попробуйте написать иначе.", q);
        doc["template"] = json{{"type", "button"}, {"layout", "0,0,4,1"}};
        doc["items"] = json::array({json{{"label", "{ico:arrow-back} Назад"}, {"action", "back"}}});
        return doc;
    }
    doc["hint"] = fmt::format("Найдено: {}", titles.size());
    doc["template"] = pageTemplate();
    // Unlike the tiles from shelf(), these get no layout of their own and depend on the template
    // for it.
    json items = json::array();
    for (const auto& t : titles)
        items.push_back(posterItem(base, 0, t));
    doc["items"] = std::move(items);
    return doc;
}

} // namespace nemra::tv
