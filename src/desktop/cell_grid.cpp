#include "desktop/cell_grid.h"

#include <algorithm>

namespace nemra::desktop
{

CellGrid::CellGrid(QSize cell, int spacing, QWidget* parent)
    : QWidget(parent)
    , cell_(cell)
    , spacing_(spacing)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void CellGrid::add(QWidget* w)
{
    w->setParent(this);
    w->setFixedSize(cell_);
    cells_.push_back(w);
    w->show();
    place();
    updateGeometry();
}

int CellGrid::columns(int width) const
{
    return std::max(1, (width + spacing_) / (cell_.width() + spacing_));
}

int CellGrid::heightForWidth(int width) const
{
    if (cells_.empty())
        return 0;
    int cols = columns(width);
    int rows = (static_cast<int>(cells_.size()) + cols - 1) / cols;
    return rows * cell_.height() + (rows - 1) * spacing_;
}

QSize CellGrid::sizeHint() const
{
    int cols = std::min<int>(static_cast<int>(cells_.size()), 5);
    int w = std::max(1, cols) * (cell_.width() + spacing_) - spacing_;
    return {w, heightForWidth(w)};
}

QSize CellGrid::minimumSizeHint() const
{
    return {cell_.width(), cells_.empty() ? 0 : cell_.height()};
}

void CellGrid::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    place();
}

void CellGrid::place()
{
    int cols = columns(width());
    for (std::size_t i = 0; i < cells_.size(); ++i)
    {
        int r = static_cast<int>(i) / cols;
        int c = static_cast<int>(i) % cols;
        cells_[i]->move(c * (cell_.width() + spacing_), r * (cell_.height() + spacing_));
    }
}

} // namespace nemra::desktop
