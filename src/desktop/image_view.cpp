/*
 * Draws a picture scaled and centred in the widget. When the cache lets a picture go, release puts
 * the placeholder back and the next paint asks the attached Pictures for it, so a view that is off
 * screen does not fetch it again.
 */
#include "desktop/image_view.h"

#include <QPainter>

#include "desktop/pictures.h"

namespace nemra::desktop
{

const QImage& blankImage()
{
    static const QImage blank = []
    {
        QImage img(1, 1, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        return img;
    }();
    return blank;
}

ImageView::ImageView(int width, int height, QWidget* parent)
    : QWidget(parent)
    , image_(blankImage())
{
    setMinimumSize(width, height);
    setAttribute(Qt::WA_TranslucentBackground);
}

bool ImageView::blank() const
{
    // Copies of a QImage share its cache key, so this tells the placeholder without comparing
    // pixels.
    return image_.cacheKey() == blankImage().cacheKey();
}

void ImageView::attach(Pictures* pics, std::string path, std::string size)
{
    pics_ = pics;
    path_ = std::move(path);
    size_ = std::move(size);
}

void ImageView::release()
{
    image_ = blankImage();
    released_ = true;
    update();
}

void ImageView::paintEvent(QPaintEvent*)
{
    if (released_ && pics_ != nullptr)
    {
        // Cleared first, so that repaints while the download runs do not ask again.
        released_ = false;
        pics_->load(this, path_, size_);
    }
    if (blank() || image_.isNull())
        return;
    // A 200 x 200 picture in a 100 x 150 view becomes 100 x 100, or 150 x 150 with cover.
    QSize fitted = image_.size().scaled(size(), cover_ ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image_);
}

} // namespace nemra::desktop
