#pragma once

#include <string>

#include <QImage>
#include <QWidget>

namespace nemra::desktop
{

class Pictures;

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

    // Where the picture comes from, so that a view whose picture left the cache can ask for it
    // again once it is on screen.
    void attach(Pictures* pics, std::string path, std::string size);
    // Back to the placeholder: the cache let the picture go. The next paint asks for it again.
    void release();
    // Fills the whole area instead, cropping what does not fit ("cover"): backdrops.
    void setCover(bool cover) { cover_ = cover; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QImage image_;
    Pictures* pics_ = nullptr;
    std::string path_;
    std::string size_;
    bool released_ = false;
    bool cover_ = false;
};

// The 1x1 fully transparent picture every view starts with.
const QImage& blankImage();

} // namespace nemra::desktop
