/*
 * Connects the window's sections and search field to the code that builds their pages, then opens
 * the home page. The stored actions refer to the Ui, so it must outlive them.
 */
#include "desktop/section_pages.h"

#include "desktop/browse_page.h"
#include "desktop/home_page.h"
#include "desktop/search_pages.h"
#include "desktop/tv_page.h"
#include "desktop/ui.h"

namespace nemra::desktop
{

void installSections(Ui& ui)
{
    ui.setSectionAction(0, [&ui] { showHome(ui); });
    ui.setSectionAction(1, [&ui] { showBrowse(ui, "movie", "Фильмы"); });
    ui.setSectionAction(2, [&ui] { showBrowse(ui, "tv", "Сериалы"); });
    ui.setSectionAction(3, [&ui] { showBrowse(ui, "anime", "Аниме"); });
    ui.setSectionAction(4, [&ui] { showTV(ui); });
    // The Ui owns it as parent, so the callbacks can hold a plain pointer.
    auto* search = new Search(ui);
    ui.onSearchTyped = [search](const QString& text)
    {
        search->typed(text);
    };
    ui.onSearchNow = [search]
    {
        search->now();
    };
    showHome(ui);
}

} // namespace nemra::desktop
