/*
 * Shows the catalog titles of one kind as a scrolling grid of cards, with selects for order, genre
 * and year. Changing a select asks for the first page and scrolling near the end asks for the next
 * one. Both go through fetch, where loading_ keeps a second request from starting while one is
 * under way, and offset_ and more_ carry the position from page to page. Answers reach the page
 * through a QPointer, because it can be destroyed while a request runs. Genres arrive separately
 * and refill their select without starting a request.
 */
#include "desktop/browse_page.h"

#include <array>
#include <memory>
#include <vector>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "desktop/cards.h"
#include "desktop/cell_grid.h"
#include "desktop/loader.h"
#include "desktop/theme.h"
#include "desktop/title_page.h"
#include "desktop/ui.h"
#include "desktop/widgets.h"

namespace nemra::desktop
{
namespace
{

// Doubles as a marker: fetch compares the select's text with it and sends an empty genre when they
// match.
const QString kAllGenres = "Все жанры";
// How near the end a scroll asks for more: two rows of cards.
constexpr int kNearEnd = 2 * kGridCellHeight;

struct SortChoice
{
    const char* label;
    const char* key;
};
// The select is filled in this order, so its index is also an index here, and the first entry is
// the default.
constexpr std::array<SortChoice, 3> kSortChoices = {{
    {"Популярные", "pop"},
    {"С высоким рейтингом", "rating"},
    {"Новые", "year"},
}};

struct YearChoice
{
    const char* label;
    int year;
};
constexpr std::array<YearChoice, 5> kYearChoices = {{
    {"Любой год", 0},
    {"С 2020", 2020},
    {"С 2010", 2010},
    {"С 2000", 2000},
    {"С 1990", 1990},
}};

QComboBox* select(const QStringList& options, int width)
{
    auto* s = new QComboBox;
    s->setPlaceholderText("—");
    s->addItems(options);
    // A box with a placeholder can stay at index -1 after items are added, so the first option is
    // chosen explicitly.
    s->setCurrentIndex(0);
    s->setFixedWidth(width);
    return s;
}

} // namespace

BrowsePage::BrowsePage(Ui& ui, std::string kind, const QString& label)
    : u_(ui)
    , kind_(std::move(kind))
{
    QStringList sorts, years;
    for (const auto& c : kSortChoices)
        sorts << c.label;
    for (const auto& c : kYearChoices)
        years << c.label;
    sort_ = select(sorts, 210);
    genre_ = select({kAllGenres}, 210);
    year_ = select(years, 150);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 8, 20, 12);
    header->setSpacing(10);
    header->addWidget(heading(label, 22));
    header->addStretch(1);
    header->addWidget(sort_);
    header->addWidget(genre_);
    header->addWidget(year_);
    col->addLayout(header);

    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    theme::styleScrollBars(scroll_);
    gridBox_ = new QWidget;
    grid_ = new CellGrid(kGridCellWidth, kGridCellHeight, gridBox_);
    grid_->setContentsMargins(20, 4, 0, 0);
    scroll_->setWidget(gridBox_);
    col->addWidget(scroll_, 1);

    // Connected after the selects are filled, since choosing their first options would otherwise
    // start a fetch from the constructor.
    for (QComboBox* s : {sort_, genre_, year_})
        connect(s, &QComboBox::currentIndexChanged, this, [this] { fetch(true); });
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scrolled(); });
}

// Runs the request through spawn and hands the result back through post. The task holds its own
// client pointer and a copy of the kind, so it reads nothing from a page that may be gone. A
// failed or empty answer leaves the select as it was.
void BrowsePage::loadGenres()
{
    QPointer<BrowsePage> self(this);
    std::shared_ptr<Client> client = u_.clientPtr();
    Ui* ui = &u_;
    u_.spawn(
        [self, client, ui, kind = kind_]
        {
            auto genres = std::make_shared<Result<std::vector<std::string>>>(client->genres(kind));
            ui->post(
                [self, genres]
                {
                    if (self == nullptr || !*genres || (*genres)->empty())
                        return;
                    // Clearing and refilling change the current index, which would start a fetch;
                    // the blocker keeps that quiet until the end of this block.
                    QSignalBlocker quiet(self->genre_);
                    QString shown = self->genre_->currentText();
                    self->genre_->clear();
                    self->genre_->addItem(kAllGenres);
                    for (const auto& g : **genres)
                        self->genre_->addItem(QString::fromStdString(g));
                    // findText gives -1 when the genre shown before is not in the new list, and
                    // max turns that into entry 0, the one for all genres.
                    self->genre_->setCurrentIndex(std::max(0, static_cast<int>(self->genre_->findText(shown))));
                });
        });
}

// The filters are read at the moment of the call and copied into the request. A reset rewinds
// offset_ at once, but the old cards stay on screen until the new titles arrive.
void BrowsePage::fetch(bool reset)
{
    if (loading_)
        return;
    if (reset)
    {
        offset_ = 0;
        more_ = true;
    }
    else if (!more_)
        return;
    std::string genre = genre_->currentText() == kAllGenres ? "" : genre_->currentText().toStdString();
    // currentIndex is -1 when nothing is selected; max falls back to the first choice, so at()
    // stays within the array.
    std::string sort = kSortChoices.at(std::max(0, sort_->currentIndex())).key;
    int year = kYearChoices.at(std::max(0, year_->currentIndex())).year;
    loading_ = true;
    QPointer<BrowsePage> self(this);
    load<std::vector<catalog::Title>>(
        u_, "",
        [kind = kind_, genre, sort, year, offset = offset_](Client& c) { return c.browse(kind, genre, sort, year, offset); },
        [self, reset](std::vector<catalog::Title> titles)
        {
            if (self == nullptr)
                return;
            if (reset)
            {
                self->grid_->clear();
                self->scroll_->verticalScrollBar()->setValue(0);
            }
            Ui* ui = &self->u_;
            for (const auto& t : titles)
                self->grid_->addWidget(gridCard(ui->pictures(), t, [ui, id = t.id] { openTitle(*ui, id); }));
            self->offset_ += static_cast<int>(titles.size());
            // A full page means there may be more. With answers of 60 and then 25 titles, offset_
            // goes to 60 and 85 and more_ ends false. If the last page is exactly full, one
            // further request returns nothing and ends it.
            self->more_ = titles.size() == kBrowsePage;
        },
        [self]
        {
            if (self != nullptr)
                self->loading_ = false;
        });
}

void BrowsePage::scrolled()
{
    // Compares the lower edge of the visible part with the grid's height less two rows. For a grid
    // 2924 high and a viewport of 800, the next page is asked for from a scroll value of 1540, as
    // 2924 - 584 - 800 = 1540.
    QScrollBar* bar = scroll_->verticalScrollBar();
    if (bar->value() + scroll_->viewport()->height() >= gridBox_->height() - kNearEnd)
        fetch(false);
}

void showBrowse(Ui& ui, const std::string& kind, const QString& label)
{
    auto* page = new BrowsePage(ui, kind, label);
    ui.showOnly(page);
    ui.cacheSection(ui.section(), page);
    page->fetch(true);
    // Asked after the first page so that its answer never waits behind the genres.
    page->loadGenres();
}

} // namespace nemra::desktop
