/*
 * Makes a poster cell of fixed size, so the layout around it is the same with or without a
 * picture. Whether the path is empty decides both halves: Frame's gradient background, and whether
 * the cell holds a loading image view or a text label.
 */
#include "desktop/poster_frame.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "desktop/image_view.h"
#include "desktop/pictures.h"

namespace nemra::desktop
{
namespace
{

// The rounded rectangle behind the poster; with gradient, the violet cell of a title without
// a picture.
class Frame : public QWidget
{
public:
    Frame(int width, int height, bool gradient)
        : gradient_(gradient)
    {
        setFixedSize(width, height);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(clip, QColor(36, 32, 46));
        if (!gradient_)
            return;
        // 45 degrees across the cell.
        QLinearGradient g(rect().bottomLeft(), rect().bottomLeft() + QPointF(height(), -height()));
        // Position 0 is the bottom left corner. In a 180 by 270 cell the top right corner lies at
        // (180 + 269) / 540, about 0.83, so the end colour is not quite reached there.
        g.setColorAt(0, QColor(59, 42, 92));
        g.setColorAt(1, QColor(92, 34, 70));
        p.fillPath(clip, g);
    }

private:
    bool gradient_;
};

} // namespace

std::pair<QWidget*, ImageView*> posterFrame(Pictures& pics, const std::string& path, const QString& text,
                                            const std::string& size, int width, int height)
{
    // The frame has no parent yet; the caller has to place it in a layout or own it.
    auto* frame = new Frame(width, height, path.empty());
    auto* layout = new QVBoxLayout(frame);
    auto* view = new ImageView(width, height, frame);
    if (!path.empty())
    {
        // The view is as large as the frame, so the default margins would leave it too little
        // room.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        pics.load(view, path, size);
        return {frame, view};
    }
    // Kept out of the layout, but still a child of the frame and deleted with it.
    view->hide();
    layout->setContentsMargins(8, 10, 8, 10);
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    layout->addWidget(label);
    return {frame, view};
}

} // namespace nemra::desktop
