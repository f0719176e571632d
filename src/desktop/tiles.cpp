/*
 * Builds the two clickable items a title's page lists: a fixed-size episode tile for a grid and a
 * full-width row for a single file. Both first lay out plain widgets and then hand them to a
 * Tappable together with the caller's action. The widgets are returned without a parent, so the
 * caller has to place them in a layout.
 */
#include "desktop/tiles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "desktop/elided_label.h"
#include "desktop/format.h"
#include "desktop/panel.h"
#include "desktop/tappable.h"
#include "desktop/theme.h"

namespace nemra::desktop
{
namespace
{

// Margin on each side of a tile inside its grid cell, so neighbouring tiles stand twice this far
// apart.
constexpr int kTilePad = 4;

QLabel* line(const QString& s, int size, bool bold, const QColor& colour)
{
    auto* l = new QLabel(s);
    QFont f = l->font();
    f.setPixelSize(size);
    f.setBold(bold);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

} // namespace

QWidget* episodeTile(int number, const QString& state, std::function<void()> action)
{
    auto* panel = new Panel(theme::kButton, 12);
    // 150 x 96 less the padding on both sides gives 142 x 88; with the margins of the outer cell
    // it fills the grid cell exactly.
    panel->setFixedSize(kTileCellWidth - 2 * kTilePad, kTileCellHeight - 2 * kTilePad);
    auto* col = new QVBoxLayout(panel);
    col->setContentsMargins(4, 4, 4, 4);
    col->setSpacing(0);
    // Equal stretches above and below keep the text centred whether or not the state line is
    // there.
    col->addStretch(1);
    col->addWidget(line(QString::number(number), 28, true, theme::kForeground));
    col->addWidget(line("серия", 12, false, theme::kSecondText));
    if (!state.isEmpty())
        col->addWidget(line(state, 11, false, QColor(139, 92, 246)));
    col->addStretch(1);
    auto* tile = new Tappable(panel, std::move(action));
    auto* cell = new QWidget;
    auto* pad = new QVBoxLayout(cell);
    pad->setContentsMargins(kTilePad, kTilePad, kTilePad, kTilePad);
    pad->addWidget(tile);
    cell->setFixedSize(kTileCellWidth, kTileCellHeight);
    return cell;
}

QWidget* fileRow(const QString& label, std::int64_t bytes, std::function<void()> action)
{
    auto* row = new QWidget;
    // This layout hides the helper function of the same name for the rest of the body.
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(10, 8, 14, 8);
    line->setSpacing(10);
    auto* icon = new QLabel;
    icon->setPixmap(theme::icon("mediaPlay").pixmap(20, 20));
    line->addWidget(icon);
    // The only stretch in the row: the label takes the width that the icon and the size leave.
    line->addWidget(new ElidedLabel(label), 1);
    auto* size = new QLabel(QString::fromStdString(sizeText(bytes)));
    size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(size);
    return new Tappable(row, std::move(action));
}

} // namespace nemra::desktop
