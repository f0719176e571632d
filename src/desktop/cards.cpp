/*
 * Builds the poster cards shown in shelves and grids. A framed poster gets an overlay placed by
 * hand, either a rating badge or a progress strip, and then goes with two lines of text into one
 * box that is wrapped to react to taps. The plain and the continue card share that assembly and
 * differ in overlay and second line. The grid variant wraps a plain card in padding so that it
 * fills a grid cell.
 */
#include "desktop/cards.h"

#include <algorithm>

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "desktop/elided_label.h"
#include "desktop/format.h"
#include "desktop/poster_frame.h"
#include "desktop/tappable.h"
#include "desktop/theme.h"
#include "desktop/widgets.h"

namespace nemra::desktop
{
namespace
{

constexpr int kStripHeight = 4;

QLabel* text(const QString& s, int size, const QColor& colour)
{
    // A name of 19 letters can still be wider than the card: it ends in "…" then, not mid-letter.
    auto* l = new ElidedLabel(s);
    QFont f = l->font();
    f.setPixelSize(size);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    // The text column has margins of 4 on both sides, so 150 - 8 = 142 is the width left under the
    // poster.
    l->setFixedWidth(kPosterWidth - 8);
    return l;
}

// The poster, then the shortened name and the second line under it.
QWidget* cardOf(QWidget* poster, const catalog::Title& t, const QString& second, std::function<void()> onTap)
{
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    col->addWidget(poster);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(4, 0, 4, 0);
    texts->setSpacing(3);
    texts->addWidget(text(QString::fromStdString(shortText(t.title, 19)), 14, theme::kForeground));
    texts->addWidget(text(second, 12, theme::kSecondText));
    col->addLayout(texts);
    return new Tappable(box, std::move(onTap));
}

} // namespace

QString kindWord(const std::string& kind)
{
    if (kind == "movie")
        return "фильм";
    if (kind == "tv")
        return "сериал";
    if (kind == "anime")
        return "аниме";
    return {};
}

// Parts that are unknown are left out together with their separator: year 0 with kind "tv" gives
// just the word, and with an unknown kind too the line is empty.
QString cardMeta(const catalog::Title& t)
{
    QStringList parts;
    if (t.year > 0)
        parts << QString::number(t.year);
    if (QString word = kindWord(t.kind); !word.isEmpty())
        parts << word;
    return parts.join(" · ");
}

// The first case that fits wins: season and episode, then episode alone, then minutes left, then
// the plain meta line. Minutes are cut, not rounded: 5400 seconds long and 1830 watched leaves
// 3570 / 60 = 59.5, shown as 59.
QString continueMeta(const state::ContinueItem& item)
{
    const state::Progress& p = item.progress;
    if (p.episode > 0 && p.season > 0)
        return QString("Сезон %1 · серия %2").arg(p.season).arg(p.episode);
    if (p.episode > 0)
        return QString("Серия %1").arg(p.episode);
    if (p.duration > 0)
        return QString("осталось %1 мин").arg(static_cast<long long>((p.duration - p.position) / 60));
    return cardMeta(item.title);
}

QWidget* card(Pictures& pics, const catalog::Title& t, std::function<void()> onTap)
{
    QString name = QString::fromStdString(t.title);
    auto [poster, view] = posterFrame(pics, t.poster, name, "w185", kPosterWidth, kPosterHeight);
    if (t.rating > 0)
    {
        QWidget* badge = ratingBadge(t.rating);
        // setParent moves the widget to (0, 0) of its new parent, so the move must come after it.
        // A badge 36 wide then lands at x = 150 - 6 - 36 = 108.
        badge->setParent(poster);
        badge->move(kPosterWidth - 6 - badge->width(), 6);
        badge->raise();
    }
    return cardOf(poster, t, cardMeta(t), std::move(onTap));
}

QWidget* continueCard(Pictures& pics, const state::ContinueItem& item, std::function<void()> onTap)
{
    const catalog::Title& t = item.title;
    auto [poster, view] = posterFrame(pics, t.poster, QString::fromStdString(t.title), "w185", kPosterWidth, kPosterHeight);
    const state::Progress& p = item.progress;
    // Without a known duration there is no fraction to compute, and the check also keeps the
    // division below from a zero divisor. An unstarted title gets no strip.
    if (p.duration > 0 && p.position > 0)
    {
        auto frac = static_cast<float>(std::min(p.position / p.duration, 1.0));
        auto* strip = new ProgressStrip(frac, poster);
        // The strip takes the lowest 4 pixels of the poster, from y = 221 to its bottom edge at
        // 225.
        strip->setGeometry(0, kPosterHeight - kStripHeight, kPosterWidth, kStripHeight);
        strip->raise();
    }
    return cardOf(poster, t, continueMeta(item), std::move(onTap));
}

QWidget* gridCard(Pictures& pics, const catalog::Title& t, std::function<void()> onTap)
{
    auto* cell = new QWidget;
    auto* pad = new QVBoxLayout(cell);
    // The right margin is the cell's spare width, 170 - 150 = 20, so neighbouring cards are spaced
    // by the cells themselves and the grid needs no spacing.
    pad->setContentsMargins(0, 0, kGridCellWidth - kPosterWidth, 20);
    pad->setSpacing(0);
    pad->addWidget(card(pics, t, std::move(onTap)));
    // Takes up spare height below, which keeps the card at the top of its cell.
    pad->addStretch(1);
    return cell;
}

ProgressStrip::ProgressStrip(float frac, QWidget* parent)
    : QWidget(parent)
    , frac_(std::clamp(frac, 0.0F, 1.0F))
{
    // Lets presses on the strip pass to the widget beneath, so a tap there still reaches the card.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setMinimumSize(0, kStripHeight);
}

// Follows the current width and cuts to whole pixels: a fraction of 0.335 in a strip 150 wide
// gives 50.
int ProgressStrip::barWidth() const
{
    return static_cast<int>(frac_ * static_cast<float>(width()));
}

void ProgressStrip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The track goes first because the watched part is painted over it; its alpha of 160 lets the
    // poster show through.
    p.fillRect(rect(), QColor(0, 0, 0, 160));
    p.fillRect(QRect(0, 0, barWidth(), height()), theme::kPrimary);
}

} // namespace nemra::desktop
