#pragma once

#include <vector>

#include <QSize>
#include <QWidget>

namespace nemra::desktop
{

// Cells of one size placed left to right, wrapping to a new row when the width runs out; its
// height follows the rows its width allows.
class CellGrid : public QWidget
{
public:
    explicit CellGrid(QSize cell, int spacing = 8, QWidget* parent = nullptr);

    void add(QWidget* w);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    [[nodiscard]] int columns(int width) const;
    void place();

    QSize cell_;
    int spacing_;
    std::vector<QWidget*> cells_;
};

} // namespace nemra::desktop
