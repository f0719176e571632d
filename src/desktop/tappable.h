#pragma once

#include <functional>

#include <QWidget>

namespace nemra::desktop
{

// Makes any content clickable: a rounded veil over it lights up under the mouse, the cursor
// becomes a pointing hand, and a left click runs the tap action.
class Tappable : public QWidget
{
    Q_OBJECT

public:
    explicit Tappable(QWidget* content, std::function<void()> onTap = {}, QWidget* parent = nullptr);

    [[nodiscard]] QWidget* content() const { return content_; }
    [[nodiscard]] bool hovered() const { return hovered_; }
    void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void setHovered(bool on);

    QWidget* content_;
    QWidget* hover_;
    std::function<void()> onTap_;
    bool hovered_ = false;
};

} // namespace nemra::desktop
