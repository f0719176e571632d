/*
 * Runs the catalog search behind the search field and shows its outcome. typed() restarts a timer
 * that ends in now(), which sends the request through spawn() and brings the answer back through
 * post() to showResults(). The counter seq_ ties an answer to its request, so only the latest
 * search may change the screen. An empty result offers rawSearch(), which asks the trackers and
 * pushes a filled ReleaseList.
 */
#include "desktop/search_pages.h"

#include <memory>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "desktop/cards.h"
#include "desktop/cell_grid.h"
#include "desktop/loader.h"
#include "desktop/release_list.h"
#include "desktop/theme.h"
#include "desktop/title_page.h"
#include "desktop/ui.h"
#include "desktop/widgets.h"

namespace nemra::desktop
{
namespace
{

// Resizable content follows the width of the view, which is why the horizontal bar can be off. The
// scroll area takes ownership of the content.
QScrollArea* scrolling(QWidget* content)
{
    auto* page = new QScrollArea;
    page->setWidgetResizable(true);
    page->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    theme::styleScrollBars(page);
    page->setWidget(content);
    return page;
}

} // namespace

// Being a child of the Ui, the object is destroyed with it and needs no other owner.
Search::Search(Ui& ui)
    : QObject(&ui)
    , u_(ui)
    , timer_(new QTimer(this))
{
    timer_->setSingleShot(true);
    timer_->setInterval(kDebounceMs);
    connect(timer_, &QTimer::timeout, this, [this] { now(); });
}

// The text argument is ignored because now() reads the field itself when the timer fires.
void Search::typed(const QString&)
{
    // Restarting drops the pending expiry: one search after the last key.
    timer_->start();
}

void Search::now()
{
    QString query = u_.query()->text().trimmed();
    // Counts code points, not UTF-16 units, so a single emoji is one character and starts no
    // search.
    if (query.toUcs4().size() < 2)
        return;
    // If search 1 is still running when search 2 starts, seq_ is 2 and the late answer 1 is
    // dropped below, its error included.
    int seq = ++seq_;
    // The shared pointer keeps the client alive until the request has finished.
    std::shared_ptr<Client> client = u_.clientPtr();
    QPointer<Search> self(this);
    u_.spawn(
        [self, client, ui = &u_, seq, query]
        {
            auto titles = std::make_shared<Result<std::vector<catalog::Title>>>(client->catalogSearch(query.toStdString()));
            ui->post(
                [self, ui, seq, query, titles]
                {
                    // The QPointer turns null if the Search is destroyed while the request runs,
                    // so it is tested before seq_ is read.
                    if (self == nullptr || self->seq_ != seq)
                        return;
                    if (!*titles)
                    {
                        ui->fail(titles->error());
                        return;
                    }
                    self->showResults(query, **titles);
                });
        });
}

void Search::showResults(const QString& query, const std::vector<catalog::Title>& titles)
{
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(20, 8, 20, 24);
    col->setSpacing(14);
    if (!titles.empty())
    {
        col->addWidget(heading(QString("«%1»: найдено %2").arg(query).arg(titles.size()), 20));
        auto* box = new QWidget;
        auto* grid = new CellGrid(kGridCellWidth, kGridCellHeight, box);
        Ui* ui = &u_;
        // The id is copied into the action, since the titles are only borrowed for this call while
        // the card lives on.
        for (const auto& t : titles)
            grid->addWidget(gridCard(u_.pictures(), t, [ui, id = t.id] { openTitle(*ui, id); }));
        col->addWidget(box);
    }
    else
    {
        col->addWidget(heading(QString("По запросу «%1» ничего не нашлось").arg(query), 20));
        auto* row = new QHBoxLayout;
        auto* everywhere = new QPushButton(theme::icon("search"), "Не нашли? Поискать везде");
        everywhere->setIconSize(QSize(16, 16));
        theme::setImportance(everywhere, theme::Importance::Low);
        connect(everywhere, &QPushButton::clicked, this, [this, query] { rawSearch(query); });
        row->addWidget(everywhere);
        row->addStretch(1);
        col->addLayout(row);
    }
    col->addStretch(1);
    QWidget* page = scrolling(content);

    const auto& pages = u_.pages();
    // Typing on refines the results in place instead of stacking a page per query. If another
    // page, such as an opened title, is on top, the new results are pushed above it. page_ becomes
    // null by itself when its page is deleted.
    if (page_ != nullptr && !pages.empty() && pages.back() == page_)
        u_.replace(page);
    else
    {
        // -1 lies outside the section numbers 0 to 4, so no section is selected while results are
        // shown.
        if (u_.section() != -1)
            u_.selectSection(-1);
        u_.push(page);
    }
    page_ = page;
}

void Search::rawSearch(const QString& query)
{
    Ui* ui = &u_;
    load<Releases>(
        u_, QString("Ищем «%1»…").arg(query), [q = query.toStdString()](Client& c) { return c.search(q); },
        [ui, query](Releases found)
        {
            // No catalog entry is known here, so the query serves as the title that the list
            // passes on to the play action.
            catalog::Title t;
            t.title = query.toStdString();
            auto* list = new ReleaseList(*ui, t);
            // Filled before the page is pushed, so the list's own searching notice is never seen
            // here.
            list->set(std::move(found.releases), found.failed);
            auto* content = new QWidget;
            auto* col = new QVBoxLayout(content);
            col->setContentsMargins(20, 8, 20, 24);
            col->setSpacing(10);
            col->addWidget(heading("Раздачи на трекерах: «" + query + "»", 22));
            col->addWidget(list);
            col->addStretch(1);
            ui->push(scrolling(content));
        });
}

} // namespace nemra::desktop
