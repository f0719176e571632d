/*
 * Gives the application its dark look in two ways: apply() sets a palette for all widgets, and
 * style sheets are added only where the palette is not enough, on the frame, scroll bars and
 * buttons. setImportance() marks a button with a property that the frame's sheet selects on, so
 * its strings and the sheet's selectors must agree. Icons are painted in code by role name.
 */
#include "desktop/theme.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>

namespace nemra::desktop::theme
{
namespace
{

// For the window's frame (sidebar, search row, busy strip) and dialogs only: a style sheet on a
// widget reaches all its children, and on the thousand widgets of a poster grid it costs tens
// of megabytes, so pages are drawn with the palette alone.
const char* kChromeSheet = R"(
QPushButton { padding: 7px 12px; border-radius: 6px; border: none; background: rgb(46, 41, 58); color: rgb(238, 234, 246); }
QPushButton:hover { background: rgb(62, 55, 78); }
QPushButton:disabled { color: rgb(110, 104, 124); }
QPushButton[importance="low"] { background: transparent; text-align: left; }
QPushButton[importance="low"]:hover { background: rgba(255, 255, 255, 18); }
QPushButton[importance="high"] { background: rgb(142, 101, 235); color: white; text-align: left; }
QLineEdit { padding: 7px 10px; border-radius: 6px; border: 1px solid rgb(58, 52, 72); background: rgb(36, 32, 46); }
QLineEdit:focus { border: 1px solid rgb(142, 101, 235); }
QProgressBar { border: none; background: rgb(36, 32, 46); max-height: 4px; border-radius: 2px; }
QProgressBar::chunk { background: rgb(142, 101, 235); }
#sidebar { background: rgb(30, 27, 39); }
QDialog, QMessageBox { background: rgb(40, 36, 52); border: 1px solid rgb(86, 76, 110); }
)";

// Fixes the bars at 6 and 8 pixels, hides the arrow buttons and keeps a handle at least 30 pixels
// long, so it can still be grabbed on a very long page.
const char* kScrollBarSheet = R"(
QScrollBar:horizontal { height: 6px; background: transparent; margin: 0; }
QScrollBar:vertical { width: 8px; background: transparent; margin: 0; }
QScrollBar::handle { background: rgba(255, 255, 255, 60); border-radius: 3px; }
QScrollBar::handle:hover { background: rgba(255, 255, 255, 110); }
QScrollBar::handle:horizontal { min-width: 30px; }
QScrollBar::handle:vertical { min-height: 30px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
)";

// Draws the few roles the toolkit's style has no picture for.
QIcon drawn(const QString& role)
{
    // The shapes below use pixel coordinates of this 32 by 32 canvas. A role that matches no
    // branch leaves it fully transparent, so a misspelled name gives a blank icon and no error.
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(kForeground, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    if (role == "home")
    {
        QPainterPath path;
        path.moveTo(6, 15);
        path.lineTo(16, 6);
        path.lineTo(26, 15);
        p.drawPath(path);
        p.drawRect(QRectF(9, 15, 14, 11));
    }
    else if (role == "mediaVideo")
    {
        p.drawRoundedRect(QRectF(4, 9, 17, 14), 3, 3);
        QPolygonF cam{{21, 14}, {28, 10}, {28, 22}, {21, 18}};
        p.drawPolygon(cam);
    }
    else if (role == "mediaPlay")
    {
        // Filled, unlike the other pictures, which are outlines drawn with the pen alone.
        p.setBrush(kForeground);
        p.drawPolygon(QPolygonF{{10, 6}, {26, 16}, {10, 26}});
    }
    else if (role == "mediaPhoto")
    {
        p.drawRoundedRect(QRectF(4, 6, 24, 20), 3, 3);
        p.drawPolyline(QPolygonF{{6, 23}, {13, 15}, {18, 20}, {21, 17}, {27, 23}});
        p.drawEllipse(QPointF(21, 11), 2, 2);
    }
    else if (role == "computer")
    {
        p.drawRoundedRect(QRectF(4, 6, 24, 16), 2, 2);
        p.drawLine(QPointF(12, 27), QPointF(20, 27));
        p.drawLine(QPointF(16, 22), QPointF(16, 27));
    }
    else if (role == "logout")
    {
        p.drawPolyline(QPolygonF{{14, 6}, {6, 6}, {6, 26}, {14, 26}});
        p.drawLine(QPointF(12, 16), QPointF(27, 16));
        p.drawPolyline(QPolygonF{{22, 11}, {27, 16}, {22, 21}});
    }
    else if (role == "arrowBack" || role == "arrowForward")
    {
        if (role == "arrowForward")
        {
            // Mirrors the back arrow by mapping x to 32 - x: the tip at 7 lands on 25. The shift
            // must come before the flip, or the picture would fall outside the canvas.
            p.translate(32, 0);
            p.scale(-1, 1);
        }
        p.drawLine(QPointF(7, 16), QPointF(25, 16));
        p.drawPolyline(QPolygonF{{15, 8}, {7, 16}, {15, 24}});
    }
    else if (role == "search")
    {
        p.drawEllipse(QPointF(14, 14), 8, 8);
        p.drawLine(QPointF(20, 20), QPointF(27, 27));
    }
    else if (role == "cancel")
    {
        p.drawEllipse(QPointF(16, 16), 11, 11);
        p.drawLine(QPointF(11.5, 11.5), QPointF(20.5, 20.5));
        p.drawLine(QPointF(20.5, 11.5), QPointF(11.5, 20.5));
    }
    else if (role == "contentCopy")
    {
        p.drawRoundedRect(QRectF(11, 10, 15, 18), 2.5, 2.5);
        // Only the left and top edges of the rear sheet are drawn, as the front one covers the
        // rest.
        p.drawPolyline(QPolygonF{{7, 22}, {7, 6}, {9, 4}, {21, 4}});
    }
    else if (role == "download")
    {
        p.drawLine(QPointF(16, 5), QPointF(16, 20));
        p.drawPolyline(QPolygonF{{9, 14}, {16, 21}, {23, 14}});
        p.drawLine(QPointF(7, 27), QPointF(25, 27));
    }
    return QIcon(pm);
}

} // namespace

void apply(QApplication& app)
{
    // Fusion draws its controls from the palette, so the colours below take effect on every
    // platform, which a native style would not promise.
    app.setStyle(QStyleFactory::create("Fusion"));
    QPalette pal;
    pal.setColor(QPalette::Window, kBackground);
    pal.setColor(QPalette::WindowText, kForeground);
    pal.setColor(QPalette::Base, kInputBackground);
    pal.setColor(QPalette::AlternateBase, kButton);
    pal.setColor(QPalette::Text, kForeground);
    pal.setColor(QPalette::PlaceholderText, kSecondText);
    pal.setColor(QPalette::Button, kButton);
    pal.setColor(QPalette::ButtonText, kForeground);
    pal.setColor(QPalette::Highlight, kSelection);
    pal.setColor(QPalette::HighlightedText, Qt::white);
    pal.setColor(QPalette::ToolTipBase, kButton);
    pal.setColor(QPalette::ToolTipText, kForeground);
    app.setPalette(pal);
}

// Replaces any sheet the widget had. The rules reach its children as well, the ones added later
// included.
void styleChrome(QWidget* w)
{
    w->setStyleSheet(kChromeSheet);
}

// The sheet goes on the two bars and not on the area, where it would spread to every widget of the
// page.
void styleScrollBars(QAbstractScrollArea* area)
{
    area->setFrameShape(QFrame::NoFrame);
    area->horizontalScrollBar()->setStyleSheet(kScrollBarSheet);
    area->verticalScrollBar()->setStyleSheet(kScrollBarSheet);
}

void setImportance(QPushButton* b, Importance importance)
{
    // The sheet has no rule for "medium", so such a button keeps the plain QPushButton look, while
    // "low" turns transparent and "high" takes the accent colour.
    const char* value = importance == Importance::High ? "high" : importance == Importance::Low ? "low" : "medium";
    // Set before the sheet and the polishing below, which read it to choose the rule.
    b->setProperty("importance", value);
    // A button outside the frame has no sheet of its own yet; inside, the property selects
    // the rule, which only takes effect once the style sheet is applied again.
    if (b->styleSheet().isEmpty())
        b->setStyleSheet(kChromeSheet);
    // A changed property alone does not restyle a widget; dropping and reapplying the style makes
    // the selectors match again, also when the importance changes later.
    b->style()->unpolish(b);
    b->style()->polish(b);
    b->update();
}

// Each call paints a new picture and nothing is cached, so a caller that needs an icon often
// should keep it.
QIcon icon(const QString& role)
{
    return drawn(role);
}

} // namespace nemra::desktop::theme
