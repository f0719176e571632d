#include "desktop/widgets.h"

#include <QLabel>

#include "desktop/theme.h"

namespace nemra::desktop
{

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
    auto* l = new QLabel(text);
    l->setStyleSheet(QString("QLabel { background: rgba(%1, %2, %3, %4); color: white; border-radius: 6px; "
                             "padding: 3px 8px; font-weight: bold; font-size: %5px; }")
                         .arg(colour.red())
                         .arg(colour.green())
                         .arg(colour.blue())
                         .arg(colour.alpha())
                         .arg(textSize));
    l->adjustSize();
    return l;
}

QWidget* ratingBadge(double rating)
{
    QColor c = rating >= 7.5 ? QColor(46, 158, 91) : rating >= 6 ? QColor(201, 138, 26) : QColor(90, 90, 90);
    return pill(QString::number(rating, 'f', 1), c, 12);
}

QColor withAlpha(const QColor& c, int alpha)
{
    return QColor(c.red(), c.green(), c.blue(), alpha);
}

} // namespace nemra::desktop
