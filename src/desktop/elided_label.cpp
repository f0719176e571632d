/*
 * Keeps the full text and shows a cut copy fitted to the current width, recut on each resize and
 * font change.
 */
#include "desktop/elided_label.h"

#include <QEvent>
#include <QFontMetrics>

namespace nemra::desktop
{

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : QLabel(parent)
    , full_(text)
{
    setToolTip(text);
    // Ignored lets a layout make the label narrower than its text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, QFontMetrics(font()).height()};
}

QSize ElidedLabel::sizeHint() const
{
    // Measured on the full text, since a hint taken from the cut one would shrink with it.
    QFontMetrics m(font());
    return {m.horizontalAdvance(full_), m.height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* e)
{
    QLabel::resizeEvent(e);
    elide();
}

void ElidedLabel::changeEvent(QEvent* e)
{
    QLabel::changeEvent(e);
    if (e->type() == QEvent::FontChange)
        elide();
}

void ElidedLabel::elide()
{
    int room = width() > 0 ? width() : sizeHint().width();
    QString shown = QFontMetrics(font()).elidedText(full_, Qt::ElideRight, room);
    // setText on an unchanged text would still schedule a relayout.
    if (shown != text())
        setText(shown);
}

} // namespace nemra::desktop
