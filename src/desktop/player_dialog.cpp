/*
 * Builds and drives the modal dialog that stands in front of the window until playback starts.
 * newPlayerDialog makes the widgets and gives PlayerDialog guarded pointers to them; progress
 * turns preload counts into setStatus calls. The program takes the dialog away with hide, while
 * the viewer's button and window frame both go through cancel, which raises the flag, runs the
 * callback and then hides.
 */
#include "desktop/player_dialog.h"

#include <algorithm>

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "desktop/poster_frame.h"
#include "desktop/theme.h"
#include "desktop/ui.h"

namespace nemra::desktop
{
namespace
{

// The bar counts in these steps: the toolkit's bars are integral.
constexpr int kBarSteps = 1000;

} // namespace

QString PlayerDialog::titleLine(const QString& subtitle, const catalog::Title& title)
{
    QString line = title.title.empty() ? QString("nemra") : QString::fromStdString(title.title);
    if (!subtitle.isEmpty())
        line += " · " + subtitle;
    return line;
}

std::shared_ptr<PlayerDialog> newPlayerDialog(Ui& ui, const QString& subtitle, const catalog::Title& title)
{
    auto pd = std::make_shared<PlayerDialog>();
    pd->title_ = PlayerDialog::titleLine(subtitle, title);

    // The main window owns the dialog through Qt's parent tree and PlayerDialog only watches it,
    // so hide() is what removes it.
    auto* d = new QDialog(ui.window());
    theme::styleChrome(d);
    d->setWindowTitle("Готовим видео");
    d->setModal(true);
    d->setFixedWidth(440);
    auto* col = new QVBoxLayout(d);
    col->setContentsMargins(20, 20, 20, 16);
    col->setSpacing(12);
    // Without a poster the frame is left out altogether, since its fallback text would only repeat
    // the name below.
    if (!title.poster.empty())
    {
        auto [frame, view] = posterFrame(ui.pictures(), title.poster, pd->title_, "w342", 180, 270);
        col->addWidget(frame, 0, Qt::AlignHCenter);
    }
    auto* name = new QLabel(pd->title_);
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(true);
    QFont bold = name->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    name->setFont(bold);
    col->addWidget(name);

    // The two bars share one place: only one of them shows at a time.
    auto* bars = new QWidget;
    auto* stack = new QStackedLayout(bars);
    auto* bar = new QProgressBar;
    bar->setRange(0, kBarSteps);
    bar->setTextVisible(false);
    auto* spin = new QProgressBar;
    // An empty range makes Qt draw a busy bar. The first widget added to the stack is the current
    // one, so the plain bar shows until the first status.
    spin->setRange(0, 0);
    spin->setTextVisible(false);
    stack->addWidget(bar);
    stack->addWidget(spin);
    col->addWidget(bars);

    auto* text = new QLabel;
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    col->addWidget(text);

    auto* cancel = new QPushButton(theme::icon("cancel"), "Отмена");
    cancel->setIconSize(QSize(16, 16));
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancel);
    row->addStretch(1);
    col->addLayout(row);

    pd->d_ = d;
    pd->bar_ = bar;
    pd->spin_ = spin;
    pd->text_ = text;
    // The handlers hold a weak pointer so that the widgets do not prolong the life of
    // PlayerDialog; lock() keeps it alive while cancel runs.
    std::weak_ptr<PlayerDialog> weak = pd;
    QObject::connect(cancel, &QPushButton::clicked, d,
                     [weak]
                     {
                         if (auto p = weak.lock())
                             p->cancel();
                     });
    // Closing the dialog by its frame is a cancel too: nothing else would stop the preload.
    QObject::connect(d, &QDialog::rejected, d,
                     [weak]
                     {
                         if (auto p = weak.lock())
                             p->cancel();
                     });
    // show() returns at once, unlike exec(), so the caller can go on to start the preload.
    d->show();
    return pd;
}

void PlayerDialog::setStatus(const QString& text, double value)
{
    if (text_)
        text_->setText(text);
    if (!bar_ || !spin_)
        return;
    // The cast relies on the bar sitting directly in the widget laid out by the QStackedLayout;
    // another nesting would break it.
    auto* stack = static_cast<QStackedLayout*>(bar_->parentWidget()->layout());
    if (value < 0)
    {
        stack->setCurrentWidget(spin_);
        return;
    }
    stack->setCurrentWidget(bar_);
    bar_->setValue(static_cast<int>(std::clamp(value, 0.0, 1.0) * kBarSteps));
}

void PlayerDialog::progress(const PreloadStatus& status)
{
    // Testing total also keeps the division away from zero. With 3 of 12 done the value is 0.25,
    // which setStatus shows as 250 of 1000 steps.
    if (status.done != 0 && status.total > 0)
        setStatus("Загружаем начало…", static_cast<double>(status.done) / static_cast<double>(status.total));
    else
        setStatus("Ищем источники…", -1);
}

void PlayerDialog::hide()
{
    if (!d_)
        return;
    QDialog* d = d_;
    // Cleared before hiding, so a repeated call returns early.
    d_ = nullptr;
    // Hiding by hide(), not reject(): only the viewer's own close is a cancel.
    d->hide();
    // Deletion waits for the event loop because this may run inside a click on the dialog's own
    // button, which must outlive its signal.
    d->deleteLater();
}

void PlayerDialog::cancel()
{
    // Only the first caller gets past the exchange, so the callback cannot run twice. A callback
    // set after that point never runs.
    if (cancelled_.exchange(true))
        return;
    if (onCancel_)
        onCancel_();
    hide();
}

} // namespace nemra::desktop
