/*
 * Paints a filled rounded rectangle over the widget's whole area, without an outline, so that
 * child widgets draw on top of it.
 */
#include "desktop/panel.h"

#include <QPainter>

namespace nemra::desktop
{

Panel::Panel(const QColor& fill, int radius, QWidget* parent)
    : QWidget(parent)
    , fill_(fill)
    , radius_(radius)
{
}

void Panel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawRoundedRect(rect(), radius_, radius_);
}

} // namespace nemra::desktop
