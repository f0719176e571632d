#include "desktop/section_pages.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "desktop/browse_page.h"
#include "desktop/home_page.h"
#include "desktop/search_pages.h"
#include "desktop/ui.h"
#include "desktop/widgets.h"

namespace nemra::desktop
{
namespace
{

// The TV page gets its contents in a later version of the window; until then it shows its name.
QWidget* namedPage(const QString& label)
{
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(20, 8, 20, 24);
    col->addWidget(heading(label, 22));
    col->addStretch(1);
    return page;
}

} // namespace

void installSections(Ui& ui)
{
    ui.setSectionAction(0, [&ui] { showHome(ui); });
    ui.setSectionAction(1, [&ui] { showBrowse(ui, "movie", "Фильмы"); });
    ui.setSectionAction(2, [&ui] { showBrowse(ui, "tv", "Сериалы"); });
    ui.setSectionAction(3, [&ui] { showBrowse(ui, "anime", "Аниме"); });
    ui.setSectionAction(4, [&ui] { ui.showOnly(namedPage("На телевизоре")); });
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
