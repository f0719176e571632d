/*
 * Takes an update from background check to restart. checkUpdates runs the controller's check on
 * one thread and queues a found offer to offerUpdate; the banner's button calls installUpdate,
 * which opens the dialog and installs on a second thread, and finish closes the sequence on the
 * event thread. Both threads share the controller and ctx_, which the destructor cancels before
 * joining them. Widgets are touched only from the event thread, so the threads queue closures to
 * this object.
 */
#include "desktop/update_offer.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/log.h"
#include "desktop/theme.h"
#include "desktop/ui.h"
#include "desktop/widgets.h"
#include "update/texts.h"

namespace nemra::desktop
{
namespace
{

// The bar counts in thousandths, as it takes whole numbers only: a fraction of 0.25 becomes 250.
constexpr int kBarSteps = 1000;

// Reads the bytes as UTF-8 and passes the length along, since a string_view need not end in a
// null.
QString qs(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The banner's rounded rectangle in the selection colour.
class BannerRow : public QWidget
{
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme::kSelection);
        p.drawRoundedRect(rect(), 8, 8);
    }
};

// Does not block: open returns at once and the box deletes itself when closed.
void information(QWidget* parent, const std::string& title, const std::string& text)
{
    auto* box = new QMessageBox(QMessageBox::Information, qs(title), qs(text), QMessageBox::Ok, parent);
    theme::styleChrome(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName("updateInformation");
    box->open();
}

} // namespace

UpdateOffer::UpdateOffer(Ui& ui)
    : UpdateOffer(ui, Options{})
{
}

// Members are built in the order the class declares them, and each needs the one before: the
// updater takes http_, the controller takes the updater. The options are moved first, so
// everything after reads options_, not the emptied parameter.
UpdateOffer::UpdateOffer(Ui& ui, Options options)
    : ui_(ui)
    , options_(std::move(options))
    , http_(options_.http)
    , updater_(http_, options_.site)
    , controller_(updater_, options_.controller)
    , ctx_(Context::background().withCancel())
{
    // Filled in here once, so finish can call quit without testing it.
    if (!options_.quit)
        options_.quit = []
        {
            QApplication::quit();
        };
}

// Cancelling first keeps the joins from waiting for a whole check or download. The joins are
// needed because both threads use this object's members, and destroying a std::thread that is
// still joinable ends the program. A thread never started is not joinable and is skipped.
UpdateOffer::~UpdateOffer()
{
    ctx_.cancel();
    if (checking_.joinable())
        checking_.join();
    if (installing_.joinable())
        installing_.join();
}

void UpdateOffer::checkUpdates()
{
    // A thread stays joinable after its function has returned, so the check is started once per
    // object and further calls do nothing.
    if (checking_.joinable())
        return;
    checking_ = std::thread(
        [this]
        {
            // Blocks this thread until there is an offer or the check gives up. The offer is
            // copied into the queued closure because this local is gone once the thread ends.
            auto offer = controller_.check(ctx_);
            if (!offer)
                return;
            // Queued to this object: dropped by the toolkit when the window has gone.
            QMetaObject::invokeMethod(
                this, [this, offer = *offer] { offerUpdate(offer); }, Qt::QueuedConnection);
        });
}

// Replaces whatever the banner held, so a repeated offer leaves one row and not two.
void UpdateOffer::offerUpdate(const update::Offer& offer)
{
    QStackedWidget* banner = ui_.banner();
    while (banner->count() > 0)
    {
        QWidget* old = banner->widget(0);
        // Taking the row out lowers count at once, which ends the loop; deleteLater alone would
        // leave it in place until the event loop runs.
        banner->removeWidget(old);
        old->deleteLater();
    }
    auto* row = new BannerRow;
    row->setObjectName("updateBanner");
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(14, 8, 8, 8);
    auto* label = new QLabel(qs(offer.banner));
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    auto* later = new QPushButton(qs(update::kLaterButton));
    theme::setImportance(later, theme::Importance::Low);
    auto* install = new QPushButton(theme::icon("download"), qs(update::kUpdateButton));
    install->setIconSize(QSize(16, 16));
    theme::setImportance(install, theme::Importance::High);
    h->addWidget(label, 1);
    h->addWidget(later);
    h->addWidget(install);
    connect(later, &QPushButton::clicked, this, [banner] { banner->hide(); });
    // The version is copied: the offer is a reference that is no longer valid when the button is
    // clicked.
    connect(install, &QPushButton::clicked, this,
            [this, banner, version = offer.version]
            {
                banner->hide();
                installUpdate(version);
            });
    banner->addWidget(row);
    banner->setCurrentWidget(row);
    banner->show();
    row_ = row;
}

void UpdateOffer::installUpdate(const std::string& version)
{
    // One install per object: the thread stays joinable until the destructor joins it, whatever
    // the outcome was.
    if (installing_.joinable())
        return;
    auto* d = new QDialog(ui_.window());
    theme::styleChrome(d);
    d->setObjectName("updateDialog");
    d->setWindowTitle(qs(update::kDialogTitle));
    d->setModal(true);
    d->setFixedWidth(400);
    // No way to close it: a half-done install is not for the viewer to abandon.
    d->setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto* col = new QVBoxLayout(d);
    col->setContentsMargins(20, 18, 20, 20);
    col->setSpacing(12);
    col->addWidget(heading(qs(update::kDialogTitle), 18));
    auto* text = new QLabel(QString::fromStdString(update::Controller::downloadingText(version)));
    text->setWordWrap(true);
    auto* bar = new QProgressBar;
    bar->setRange(0, kBarSteps);
    bar->setTextVisible(false);
    col->addWidget(text);
    col->addWidget(bar);
    // Set before the thread starts, so the first queued progress already finds its widgets. These
    // pointers turn null when the dialog is deleted.
    dialog_ = d;
    dialogText_ = text;
    dialogBar_ = bar;
    d->show();

    installing_ = std::thread(
        [this, version]
        {
            auto outcome = controller_.install(
                ctx_, version,
                [this](double fraction)
                {
                    // Queued because the bar belongs to the event thread, while the install runs
                    // on its own.
                    QMetaObject::invokeMethod(
                        this,
                        [this, fraction]
                        {
                            // Progress may arrive after the dialog has gone. The cast cuts off the
                            // remainder: 0.4567 sets the bar to 456.
                            if (dialogBar_)
                                dialogBar_->setValue(static_cast<int>(fraction * kBarSteps));
                        },
                        Qt::QueuedConnection);
                },
                [this]
                {
                    QMetaObject::invokeMethod(
                        this,
                        [this]
                        {
                            if (dialogText_)
                                dialogText_->setText(qs(update::kRestartingText));
                            if (dialogBar_)
                                dialogBar_->setValue(kBarSteps);
                        },
                        Qt::QueuedConnection);
                });
            if (outcome.kind == update::Outcome::Kind::Restarting)
            {
                // The new program waits for this service to stop answering before it takes
                // over; whether the quit was taken does not change that the window ends.
                ui_.client().quit();
            }
            // Closures queued to the same object run in the order they were queued, so progress
            // reported earlier is shown before finish runs.
            QMetaObject::invokeMethod(
                this, [this, outcome] { finish(outcome); }, Qt::QueuedConnection);
        });
}

void UpdateOffer::finish(const update::Outcome& outcome)
{
    if (outcome.kind == update::Outcome::Kind::Restarting)
    {
        // The dialog is left open with the restarting text until the application ends.
        options_.quit();
        return;
    }
    if (dialog_)
    {
        // Hidden at once, since deleteLater acts only later and the modal dialog would otherwise
        // still stand behind the message.
        dialog_->hide();
        dialog_->deleteLater();
    }
    information(ui_.window(), outcome.title, outcome.text);
}

} // namespace nemra::desktop
