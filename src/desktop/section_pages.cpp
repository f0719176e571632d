#include "desktop/section_pages.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "desktop/home_page.h"
#include "desktop/tv_page.h"
#include "desktop/ui.h"
#include "desktop/widgets.h"

namespace nemra::desktop
{
namespace
{

// The catalog sections get their contents in a later version of the window;
// until then a section shows its name.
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
    const QString labels[] = {"Фильмы", "Сериалы", "Аниме"};
    for (int i = 1; i <= 3; ++i)
    {
        ui.setSectionAction(i,
                            [&ui, i, label = labels[i - 1]]
                            {
                                QWidget* page = namedPage(label);
                                ui.showOnly(page);
                                ui.cacheSection(i, page);
                            });
    }
    ui.setSectionAction(4, [&ui] { showTV(ui); });
    showHome(ui);
}

} // namespace nemra::desktop
