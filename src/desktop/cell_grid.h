#pragma once

#include <QLayout>
#include <QList>

namespace nemra::desktop
{

// Lays its items out in cells of one fixed size, left to right, wrapping to a new row when the
// width is used up: the grids of cards, tiles and filters. Every item gets the whole cell.
class CellGrid : public QLayout
{
public:
    CellGrid(int cellWidth, int cellHeight, QWidget* parent = nullptr);
    ~CellGrid() override;

    [[nodiscard]] QSize cell() const { return {cellWidth_, cellHeight_}; }
    // Deletes every item and its widget.
    void clear();

    void addItem(QLayoutItem* item) override;
    [[nodiscard]] int count() const override { return static_cast<int>(items_.size()); }
    [[nodiscard]] QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    [[nodiscard]] Qt::Orientations expandingDirections() const override { return {}; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    [[nodiscard]] int columnsFor(int width) const;

    QList<QLayoutItem*> items_;
    int cellWidth_;
    int cellHeight_;
};

} // namespace nemra::desktop
