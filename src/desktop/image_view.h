#pragma once

#include <QImage>
#include <QWidget>

namespace nemra::desktop
{

// Shows a picture whole inside its area, keeping its aspect ("contain"); starts out with the
// transparent placeholder until a picture is given.
class ImageView : public QWidget
{
    Q_OBJECT

public:
    ImageView(int width, int height, QWidget* parent = nullptr);

    // Takes the picture; the caller asks for a redraw when the view is already on screen.
    void setImage(const QImage& image) { image_ = image; }
    [[nodiscard]] const QImage& image() const { return image_; }
    // True while the placeholder is shown.
    [[nodiscard]] bool blank() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QImage image_;
};

// The 1x1 fully transparent picture every view starts with.
const QImage& blankImage();

} // namespace nemra::desktop
