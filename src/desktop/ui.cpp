/*
 * Builds the main window and runs its page navigation. Pages are raw widget pointers: pages_ is
 * the back stack, sections_ the pages kept per section, live_ the list deletion works from, and
 * body_ shows the top of the stack. The navigation methods change the stack, and most raise gen_,
 * then call show, which swaps the page area and lets collect delete what nothing holds. Slow work
 * leaves the event thread through spawn and comes back through post.
 */
#include "desktop/ui.h"

#include <algorithm>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "desktop/human.h"
#include "desktop/icon.h"
#include "desktop/theme.h"
#include "desktop/widgets.h"

namespace nemra::desktop
{
namespace
{

constexpr int kPad = 8;

struct SectionButton
{
    const char* text;
    const char* icon;
};

// The position is the section index used everywhere else: entry 1 labels tabs_[1], whose tap looks
// up sections_ under 1 and then actions_[1]. Reordering the entries means reordering the actions
// too.
constexpr std::array<SectionButton, Ui::kSections> kSectionButtons = {{
    {"Главная", "home"},
    {"Фильмы", "mediaVideo"},
    {"Сериалы", "mediaPlay"},
    {"Аниме", "mediaPhoto"},
    {"На телевизоре", "computer"},
}};

// The main window: hands the keys no input field took to the page stack.
class MainWindow : public QWidget
{
public:
    std::function<void()> onBack;

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        bool backKey = e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Escape;
        // An input field that lets Escape through still owns it: the viewer is typing.
        auto* focus = QApplication::focusWidget();
        bool typing = focus != nullptr && focus->inherits("QLineEdit");
        // With a modifier held, as in Ctrl+Backspace, the key is not taken for back and goes to
        // the base class.
        if (backKey && !typing && e->modifiers() == Qt::NoModifier)
        {
            if (onBack)
                onBack();
            e->accept();
            return;
        }
        QWidget::keyPressEvent(e);
    }
};

QPushButton* sidebarButton(const QString& text, const QString& icon)
{
    auto* b = new QPushButton(theme::icon(icon), text);
    b->setIconSize(QSize(18, 18));
    theme::setImportance(b, theme::Importance::Low);
    return b;
}

} // namespace

Ui::Ui(std::string serverUrl)
    : Ui(std::move(serverUrl), Options{})
{
}

// The client comes first because the pictures share it. After construction section 0 is selected
// and gen_ is 1, but the page area is still empty: nothing has run a section's action.
Ui::Ui(std::string serverUrl, Options options)
    : c_(std::make_shared<Client>(std::move(serverUrl), options.client))
{
    // At most 32 tasks run at once; further ones wait in the pool's queue.
    tasks_.setMaxThreadCount(32);
    pics_ = std::make_unique<Pictures>(c_, options.pictures);
    auto* main = new MainWindow;
    main->onBack = [this]
    {
        pop();
    };
    w_ = main;
    w_->setWindowTitle("nemra");
    QPixmap icon;
    icon.loadFromData(reinterpret_cast<const uchar*>(iconPng().data()), static_cast<uint>(iconPng().size()), "PNG");
    w_->setWindowIcon(QIcon(icon));
    auto* root = new QVBoxLayout(w_);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(build());
    w_->resize(1200, 800);
    keys();
}

// The order matters. Cancelling lets running tasks return early, clearing drops those not yet
// started, and the wait ends the rest, since their closures may use this object and its widgets.
// Only then does the window go, taking its child widgets along, and pics_ outlives them.
Ui::~Ui()
{
    c_->cancelAll();
    tasks_.clear();
    tasks_.waitForDone();
    delete w_;
    pics_.reset();
}

// Lays out three rows: the search row over both columns, the sidebar beside the page area, and the
// busy strip over both columns. The stretch factors give all spare room to the page area.
QWidget* Ui::build()
{
    auto* frame = new QWidget;
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    searchRow_ = new QWidget;
    auto* top = new QVBoxLayout(searchRow_);
    top->setContentsMargins(kPad, kPad, kPad, kPad);
    banner_ = new QStackedWidget;
    banner_->hide();
    top->addWidget(banner_);
    auto* row = new QHBoxLayout;
    back_ = new QPushButton(theme::icon("arrowBack"), "");
    back_->setIconSize(QSize(18, 18));
    back_->setEnabled(false);
    back_->setToolTip("Назад");
    connect(back_, &QPushButton::clicked, this, [this] { pop(); });
    query_ = new QLineEdit;
    query_->setPlaceholderText("Найти фильм, сериал, аниме…   Ctrl+F");
    // textEdited fires for the viewer's typing only, so setting the field from code starts no
    // search. The callback is looked up at each signal and may be set after construction.
    connect(query_, &QLineEdit::textEdited, this,
            [this](const QString& text)
            {
                if (onSearchTyped)
                    onSearchTyped(text);
            });
    connect(query_, &QLineEdit::returnPressed, this,
            [this]
            {
                if (onSearchNow)
                    onSearchNow();
            });
    row->addWidget(back_);
    row->addWidget(query_, 1);
    top->addLayout(row);

    auto* bottom = new QWidget;
    auto* strip = new QHBoxLayout(bottom);
    strip->setContentsMargins(kPad, 2, kPad, kPad);
    busy_ = new QProgressBar;
    // An empty range makes the bar an endless animation, as there is no progress to measure.
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedWidth(160);
    busy_->hide();
    busyText_ = new QLabel;
    strip->addWidget(busy_);
    strip->addWidget(busyText_, 1);

    body_ = new QStackedWidget;

    theme::styleChrome(searchRow_);
    theme::styleChrome(bottom);
    grid->addWidget(searchRow_, 0, 0, 1, 2);
    grid->addWidget(buildSidebar(), 1, 0);
    grid->addWidget(body_, 1, 1);
    grid->addWidget(bottom, 2, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);
    return frame;
}

QWidget* Ui::buildSidebar()
{
    sidebar_ = new QWidget;
    sidebar_->setObjectName("sidebar");
    theme::styleChrome(sidebar_);
    sidebar_->setAttribute(Qt::WA_StyledBackground);
    auto* col = new QVBoxLayout(sidebar_);
    col->setContentsMargins(kPad, kPad, kPad, kPad);
    col->setSpacing(4);
    for (int i = 0; i < kSections; ++i)
    {
        tabs_[i] = sidebarButton(kSectionButtons[i].text, kSectionButtons[i].icon);
        // The index is captured by value, so the third button keeps calling tapSection(2) after
        // the loop has moved on.
        connect(tabs_[i], &QPushButton::clicked, this, [this, i] { tapSection(i); });
        col->addWidget(tabs_[i]);
    }
    col->addStretch(1);
    exit_ = sidebarButton("Выход", "logout");
    connect(exit_, &QPushButton::clicked, this, [this] { confirmExit(); });
    col->addWidget(exit_);
    // Must follow the loop, which creates the buttons this highlights. It runs no action.
    selectSection(0);
    return sidebar_;
}

void Ui::keys()
{
    auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), w_);
    connect(find, &QShortcut::activated, this,
            [this]
            {
                query_->setFocus(Qt::ShortcutFocusReason);
                // With the old query selected, the next typed letter replaces it.
                query_->selectAll();
            });
}

void Ui::setSectionAction(int index, std::function<void()> action)
{
    // at throws for an index outside 0 to kSections - 1, so -1, valid for selectSection, is not
    // valid here.
    actions_.at(index) = std::move(action);
}

void Ui::tapSection(int index)
{
    selectSection(index);
    if (QWidget* cached = cachedSection(index))
    {
        // The stack is set directly, without showOnly, because selectSection has already raised
        // the generation for this navigation.
        pages_ = {cached};
        show();
        return;
    }
    // With neither a cached page nor an action, the old page stays on screen over an empty stack.
    if (actions_.at(index))
        actions_[index]();
}

// Any index without a button, such as -1, leaves all buttons in the low style. The caller has to
// put a page on the stack afterwards.
void Ui::selectSection(int index)
{
    section_ = index;
    for (int i = 0; i < kSections; ++i)
    {
        if (tabs_[i] != nullptr)
            theme::setImportance(tabs_[i], i == index ? theme::Importance::High : theme::Importance::Low);
    }
    // The page on screen stays until the section's own page is shown.
    pages_.clear();
    // A load that noted the earlier number can now tell that its answer is stale.
    ++gen_;
}

void Ui::push(QWidget* page)
{
    pages_.push_back(page);
    ++gen_;
    show();
}

// On an empty stack this counts as a new navigation and raises the generation. Otherwise the old
// top is dropped, and show deletes it unless it is cached or also elsewhere on the stack.
void Ui::replace(QWidget* page)
{
    if (pages_.empty())
    {
        pages_ = {page};
        ++gen_;
    }
    else
        pages_.back() = page;
    show();
}

void Ui::pop()
{
    // The bottom page is never popped, so a Backspace on a section's first page does nothing.
    if (pages_.size() < 2)
        return;
    pages_.pop_back();
    ++gen_;
    show();
}

// Brings the page area in line with the stack and may be called repeatedly for the same page. An
// empty stack leaves the current page where it is and only disables back.
void Ui::show()
{
    QWidget* top = pages_.empty() ? nullptr : pages_.back();
    if (top != nullptr)
    {
        // Registers the page for later deletion, once only: a second entry would make collect
        // handle the same pointer twice.
        if (std::find(live_.begin(), live_.end(), top) == live_.end())
            live_.push_back(top);
        if (body_->indexOf(top) < 0)
            body_->addWidget(top);
        body_->setCurrentWidget(top);
        // The page area holds the top page only.
        for (int i = body_->count() - 1; i >= 0; --i)
        {
            // Removal shifts the later indexes down, hence the walk from the end. A removed page
            // is not deleted and keeps the page area as its parent.
            if (body_->widget(i) != top)
                body_->removeWidget(body_->widget(i));
        }
    }
    back_->setEnabled(pages_.size() >= 2);
    // Comes after the removal, since collect spares whatever is still in the page area; a popped
    // page would otherwise linger.
    collect();
}

void Ui::showOnly(QWidget* page)
{
    pages_ = {page};
    ++gen_;
    show();
}

void Ui::cacheSection(int index, QWidget* page)
{
    // A page cached earlier under this index is only forgotten here; the next collect deletes it
    // if nothing else holds it.
    sections_[index] = page;
    if (std::find(live_.begin(), live_.end(), page) == live_.end())
        live_.push_back(page);
}

// The page outlives this call while it is on the stack or on screen, and goes at a later collect.
void Ui::dropSection(int index)
{
    sections_.erase(index);
    collect();
}

QWidget* Ui::cachedSection(int index) const
{
    auto it = sections_.find(index);
    return it == sections_.end() ? nullptr : it->second;
}

void Ui::collect()
{
    auto kept = [this](QWidget* p)
    {
        if (std::find(pages_.begin(), pages_.end(), p) != pages_.end())
            return true;
        // After selectSection the stack is empty while the old page is still visible; this keeps
        // it alive until another replaces it.
        if (body_->indexOf(p) >= 0)
            return true;
        return std::any_of(sections_.begin(), sections_.end(), [p](const auto& s) { return s.second == p; });
    };
    // Moves the kept pages to the front. With live_ {A, B, C}, A on screen and C cached, the order
    // becomes A, C, B and gone points at B.
    auto gone = std::stable_partition(live_.begin(), live_.end(), kept);
    // deleteLater and not delete: the call may come from a click on a button of the very page
    // being dropped, whose handler has to return first.
    for (auto it = gone; it != live_.end(); ++it)
        (*it)->deleteLater();
    live_.erase(gone, live_.end());
}

void Ui::setBusy(const QString& text)
{
    if (text.isEmpty())
    {
        busy_->hide();
        busyText_->clear();
        return;
    }
    busyText_->setText(text);
    busy_->show();
}

void Ui::fail(const Error& e)
{
    auto* d = new QDialog(w_);
    theme::styleChrome(d);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle("Не получилось");
    d->setModal(true);
    d->setFixedWidth(460);
    auto* col = new QVBoxLayout(d);
    col->setContentsMargins(20, 16, 20, 16);
    col->setSpacing(12);
    // The title again inside: not every desktop draws a title bar on dialogs.
    col->addWidget(heading("Не получилось", 18));
    auto* label = new QLabel(QString::fromStdString(human(e)));
    label->setWordWrap(true);
    col->addWidget(label);
    auto* buttons = new QDialogButtonBox;
    auto* ok = buttons->addButton("Понятно", QDialogButtonBox::AcceptRole);
    connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    col->addWidget(buttons);
    // open returns at once, so the caller goes on while the dialog is up; the dialog deletes
    // itself on closing.
    d->open();
}

void Ui::confirmExit()
{
    auto* box = new QMessageBox(QMessageBox::Question, "Выйти из nemra?", "На телевизоре nemra тоже перестанет работать.",
                                QMessageBox::NoButton, w_);
    theme::styleChrome(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto* yes = box->addButton("Выйти", QMessageBox::AcceptRole);
    box->addButton("Отмена", QMessageBox::RejectRole);
    connect(box, &QMessageBox::finished, this,
            [this, box, yes](int)
            {
                if (box->clickedButton() != yes)
                    return;
                // Hidden before the request, so the window does not sit there while the service
                // answers.
                w_->hide();
                // The answer does not matter: in the serve role the service refuses, and the
                // window ends all the same.
                spawn(
                    [this]
                    {
                        // Runs on a pool thread because the request may take time. The
                        // application's quit is posted only after it returns, so the request is
                        // not cut off by the window's end.
                        c_->quit();
                        post([] { QApplication::quit(); });
                    });
            });
    box->open();
}

void Ui::spawn(std::function<void()> work)
{
    tasks_.start(std::move(work));
}

void Ui::post(std::function<void()> fn)
{
    // Queued even when called on the event thread: fn runs after the current handler has returned,
    // never inside post.
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

} // namespace nemra::desktop
