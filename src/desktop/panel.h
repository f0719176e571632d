#pragma once

#include <QColor>
#include <QWidget>

namespace nemra::desktop
{

// A rounded rectangle of one colour behind its children: tiles and release cards stand on it.
// Painted rather than styled, so that a page of many tiles stays light.
class Panel : public QWidget
{
public:
    Panel(const QColor& fill, int radius, QWidget* parent = nullptr);

    [[nodiscard]] QColor fill() const { return fill_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QColor fill_;
    int radius_;
};

} // namespace nemra::desktop
