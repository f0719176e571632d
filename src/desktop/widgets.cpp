/*
 * Builds the small text widgets of the desktop pages and empties layouts for refilling. The badge
 * helpers all end in one painted widget whose size is fixed at construction, while a heading is a
 * plain label with its own font and palette. Widgets come back without a parent, so the caller
 * must put them into a layout or under a parent that owns them.
 */
#include "desktop/widgets.h"

#include <optional>

#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QPainter>

#include "desktop/theme.h"

namespace nemra::desktop
{
namespace
{

// Painted rather than styled: a badge on each of a thousand cards must stay light.
class Pill : public QWidget
{
public:
    // Sized to its text unless a size is given.
    Pill(const QString& text, const QColor& colour, int textSize, std::optional<QSize> size, int radius)
        : text_(text)
        , colour_(colour)
        , radius_(radius)
    {
        QFont f = font();
        f.setPixelSize(textSize);
        f.setBold(true);
        setFont(f);
        QFontMetrics m(f);
        // The 16 and 6 pixels are padding around the centred text: 8 at each side, 3 above and
        // below.
        setFixedSize(size.value_or(QSize(m.horizontalAdvance(text_) + 16, m.height() + 6)));
        setAccessibleName(text_);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour_);
        p.drawRoundedRect(rect(), radius_, radius_);
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, text_);
    }

private:
    QString text_;
    QColor colour_;
    int radius_;
};

} // namespace

QLabel* heading(const QString& text, int size)
{
    auto* l = new QLabel(text);
    QFont f = l->font();
    f.setPixelSize(size);
    f.setBold(true);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, theme::kForeground);
    l->setPalette(pal);
    return l;
}

QWidget* pill(const QString& text, const QColor& colour, int textSize)
{
    return new Pill(text, colour, textSize, std::nullopt, 6);
}

QWidget* pill(const QString& text, const QColor& colour, int textSize, QSize size, int radius)
{
    return new Pill(text, colour, textSize, size, radius);
}

QWidget* ratingBadge(double rating)
{
    // Chosen by the unrounded rating: 7.46 reads "7.5" and is still amber.
    QColor c = rating >= 7.5 ? QColor(46, 158, 91) : rating >= 6 ? QColor(201, 138, 26) : QColor(90, 90, 90);
    return pill(QString::number(rating, 'f', 1), c, 12);
}

QColor withAlpha(const QColor& c, int alpha)
{
    return QColor(c.red(), c.green(), c.blue(), alpha);
}

void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0))
    {
        if (QWidget* w = item->widget())
        {
            // Hidden now because deletion waits for the event loop. Deleting the item leaves its
            // widget alone, so both need their own delete.
            w->hide();
            w->deleteLater();
            delete item;
        }
        else if (QLayout* inner = item->layout())
        {
            clearLayout(inner);
            delete inner; // the item is the layout itself
        }
        else
            delete item;
    }
}

} // namespace nemra::desktop
