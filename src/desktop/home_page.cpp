/*
 * Builds the home page: a vertical scroll area of rows, each a strip of cards that scrolls
 * sideways. showHome fetches both lists on a background thread and builds the widgets in the done
 * callback on the event thread, where the page is shown and cached as section 0. Widgets are made
 * without a parent and pass to the layout or scroll area that takes them in, so deleting the page
 * deletes its rows and cards.
 */
#include "desktop/home_page.h"

#include <algorithm>
#include <cstdlib>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "desktop/cards.h"
#include "desktop/loader.h"
#include "desktop/theme.h"
#include "desktop/title_page.h"
#include "desktop/ui.h"
#include "desktop/widgets.h"

namespace nemra::desktop
{
namespace
{

// Pixels by which one click on a row's arrow moves the strip.
constexpr int kShelfStep = 680;

// One row of cards: sideways gestures scroll the row, the mouse wheel scrolls the page.
class ShelfScroll : public QScrollArea
{
public:
    explicit ShelfScroll(QScrollArea* page)
        : page_(page)
    {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(true);
        theme::styleScrollBars(this);
    }

    void scrollBy(int dx)
    {
        // The maximum is 0 when all cards fit, so the arrows then do nothing.
        QScrollBar* bar = horizontalScrollBar();
        bar->setValue(std::clamp(bar->value() + dx, 0, bar->maximum()));
    }

protected:
    void wheelEvent(QWheelEvent* e) override
    {
        QPoint d = e->angleDelta();
        if (std::abs(d.y()) > std::abs(d.x()))
        {
            // A wheel notch of 120 moves the page by 60 pixels; accepting the event keeps it from
            // being handled again by the page.
            page_->verticalScrollBar()->setValue(page_->verticalScrollBar()->value() - d.y() / 2);
            e->accept();
            return;
        }
        QScrollArea::wheelEvent(e);
    }

private:
    // The page that holds this row; being its ancestor, it outlives the row.
    QScrollArea* page_;
};

QWidget* row(QScrollArea* page, const QString& name, const std::vector<QWidget*>& cards)
{
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout;
    header->addWidget(heading(name, 19));
    header->addStretch(1);
    auto* left = new QPushButton(theme::icon("arrowBack"), "");
    auto* right = new QPushButton(theme::icon("arrowForward"), "");
    theme::setImportance(left, theme::Importance::Low);
    theme::setImportance(right, theme::Importance::Low);
    header->addWidget(left);
    header->addWidget(right);
    col->addLayout(header);

    auto* scroll = new ShelfScroll(page);
    auto* strip = new QWidget;
    auto* line = new QHBoxLayout(strip);
    line->setContentsMargins(0, 0, 0, 14);
    line->setSpacing(20);
    for (QWidget* c : cards)
        line->addWidget(c);
    line->addStretch(1);
    scroll->setWidget(strip);
    // Leaves room for the horizontal bar, so that its appearance does not cover the cards' lower
    // edge.
    scroll->setFixedHeight(strip->sizeHint().height() + scroll->horizontalScrollBar()->sizeHint().height());
    // With scroll as the context object, the connection ends when the row is deleted.
    QObject::connect(left, &QPushButton::clicked, scroll, [scroll] { scroll->scrollBy(-kShelfStep); });
    QObject::connect(right, &QPushButton::clicked, scroll, [scroll] { scroll->scrollBy(kShelfStep); });
    col->addWidget(scroll);
    return box;
}

QWidget* homePage(Ui& ui, const HomeData& data)
{
    auto* page = new QScrollArea;
    page->setWidgetResizable(true);
    page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    theme::styleScrollBars(page);
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(12, 8, 12, 12);
    rows->setSpacing(30);
    Ui* u = &ui;
    // Each handler copies its id, because the data is gone once the page is built.
    auto opener = [u](const std::string& id)
    {
        return [u, id]
        {
            openTitle(*u, id);
        };
    };
    // With nothing to continue, or when that request failed, the heading is left out too.
    if (!data.cont.empty())
    {
        std::vector<QWidget*> cards;
        for (const auto& item : data.cont)
            cards.push_back(continueCard(ui.pictures(), item, opener(item.title.id)));
        rows->addWidget(row(page, "Продолжить просмотр", cards));
    }
    for (const auto& shelf : data.shelves)
    {
        std::vector<QWidget*> cards;
        for (const auto& t : shelf.titles)
            cards.push_back(card(ui.pictures(), t, opener(t.id)));
        rows->addWidget(row(page, QString::fromStdString(shelf.name), cards));
    }
    rows->addStretch(1);
    page->setWidget(content);
    return page;
}

} // namespace

void showHome(Ui& ui)
{
    load<HomeData>(
        ui, "",
        [](Client& c) -> Result<HomeData>
        {
            HomeData d;
            // Without the row to continue the page is still worth showing.
            if (auto cont = c.continueWatching())
                d.cont = std::move(*cont);
            // A failure here fails the whole load, unlike the row above.
            auto shelves = c.home();
            if (!shelves)
                return fail(shelves.error());
            d.shelves = std::move(*shelves);
            return d;
        },
        [&ui](HomeData d)
        {
            QWidget* page = homePage(ui, d);
            ui.showOnly(page);
            ui.cacheSection(0, page);
        });
}

} // namespace nemra::desktop
