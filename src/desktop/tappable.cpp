/*
 * Wraps a widget so that it lights up under the mouse and reacts to a click. The content fills the
 * layout, while the veil stays outside it and is sized by hand in resizeEvent(). Enter and leave
 * events go through setHovered(), which keeps the flag and the veil in step.
 */
#include "desktop/tappable.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace nemra::desktop
{
namespace
{

// Drawn over the content (children paint after their parent, so the veil must be a child too,
// kept on top), letting every mouse event through to the Tappable.
class Veil : public QWidget
{
public:
    explicit Veil(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Without a background of its own the veil leaves the content visible beneath it.
        setAttribute(Qt::WA_NoSystemBackground);
    }

    void setLit(bool lit)
    {
        lit_ = lit;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!lit_)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 18));
        p.drawRoundedRect(rect(), 12, 12);
    }

private:
    bool lit_ = false;
};

} // namespace

Tappable::Tappable(QWidget* content, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent)
    , content_(content)
    , hover_(new Veil(this))
    , onTap_(std::move(onTap))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_);
    hover_->raise();
    setCursor(Qt::PointingHandCursor);
}

void Tappable::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    hover_->setGeometry(rect());
    hover_->raise();
}

void Tappable::setHovered(bool on)
{
    hovered_ = on;
    // The cast holds because the constructor always creates hover_ as a Veil.
    static_cast<Veil*>(hover_)->setLit(on);
}

void Tappable::enterEvent(QEnterEvent*)
{
    setHovered(true);
}

void Tappable::leaveEvent(QEvent*)
{
    setHovered(false);
}

void Tappable::mouseReleaseEvent(QMouseEvent* e)
{
    // A press dragged off the widget before release does not count as a tap, and an empty action
    // is skipped.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_)
        onTap_();
}

} // namespace nemra::desktop
