/*
 * Arranges items in equal cells, row by row, with the number of columns derived from the width on
 * offer. Measuring and placing share that one column count, so the height reported to Qt matches
 * the rows actually laid out. The layout owns its items, while their widgets belong to the parent
 * widget and are deleted here only by clear.
 */
#include "desktop/cell_grid.h"

#include <algorithm>

#include <QWidget>

namespace nemra::desktop
{

CellGrid::CellGrid(int cellWidth, int cellHeight, QWidget* parent)
    : QLayout(parent)
    , cellWidth_(cellWidth)
    , cellHeight_(cellHeight)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

CellGrid::~CellGrid()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

// Hides the widgets at once because deleteLater waits for the event loop; until then they would
// remain visible where they stood.
void CellGrid::clear()
{
    while (QLayoutItem* item = takeAt(0))
    {
        if (QWidget* w = item->widget())
        {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

void CellGrid::addItem(QLayoutItem* item)
{
    items_.append(item);
}

QLayoutItem* CellGrid::itemAt(int index) const
{
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

// Ownership of the item passes to the caller. An index out of range gives null, which ends the
// loops that empty the layout.
QLayoutItem* CellGrid::takeAt(int index)
{
    if (index < 0 || index >= items_.size())
        return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

int CellGrid::columnsFor(int width) const
{
    QMargins m = contentsMargins();
    // At least one column, even when narrower than a cell, since callers divide by this. A width
    // of 1060 with a left margin of 20 and cells of 170 gives 6.
    return std::max(1, (width - m.left() - m.right()) / cellWidth_);
}

int CellGrid::heightForWidth(int width) const
{
    QMargins m = contentsMargins();
    int columns = columnsFor(width);
    // Rounds up so a partly filled row counts: 13 items in 6 columns make (13 + 5) / 6 = 3 rows,
    // and no items make 0.
    int rows = (count() + columns - 1) / columns;
    return m.top() + m.bottom() + rows * cellHeight_;
}

QSize CellGrid::sizeHint() const
{
    // Four columns when nothing says otherwise: the width comes from the page around the grid.
    QMargins m = contentsMargins();
    int columns = std::clamp(count(), 1, 4);
    return {m.left() + m.right() + columns * cellWidth_, heightForWidth(m.left() + m.right() + columns * cellWidth_)};
}

QSize CellGrid::minimumSize() const
{
    QMargins m = contentsMargins();
    return {m.left() + m.right() + cellWidth_, m.top() + m.bottom() + (count() > 0 ? cellHeight_ : 0)};
}

void CellGrid::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    QRect inner = rect.marginsRemoved(contentsMargins());
    // Takes the full width, not that of inner, because columnsFor subtracts the margins itself.
    // With 6 columns, item 8 goes to column 2 of row 1.
    int columns = columnsFor(rect.width());
    for (int i = 0; i < count(); ++i)
    {
        int x = inner.left() + (i % columns) * cellWidth_;
        int y = inner.top() + (i / columns) * cellHeight_;
        items_.at(i)->setGeometry(QRect(x, y, cellWidth_, cellHeight_));
    }
}

} // namespace nemra::desktop
