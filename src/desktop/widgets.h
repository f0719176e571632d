#pragma once

#include <QColor>
#include <QSize>
#include <QString>

class QLabel;
class QLayout;
class QWidget;

namespace nemra::desktop
{

// Bold text in the foreground colour: every page heading.
QLabel* heading(const QString& text, int size);
// White bold text on a rounded rectangle of the colour.
QWidget* pill(const QString& text, const QColor& colour, int textSize);
// The same on a block of a fixed size with corners of the given radius.
QWidget* pill(const QString& text, const QColor& colour, int textSize, QSize size, int radius);
// The rating as "7.8" on green from 7.5, amber from 6, grey below.
QWidget* ratingBadge(double rating);
// The colour with another alpha.
QColor withAlpha(const QColor& c, int alpha);
// Empties the layout: its widgets, nested layouts' too, leave sight now and are deleted once
// the event under way is over (one of them may be the button that asked for this).
void clearLayout(QLayout* layout);

} // namespace nemra::desktop
