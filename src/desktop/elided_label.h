#pragma once

#include <QLabel>
#include <QString>

namespace nemra::desktop
{

// One line of text that ends in "…" when its width is too small for it; the whole text stays
// available for tests and tool tips.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    [[nodiscard]] const QString& fullText() const { return full_; }
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void elide();

    QString full_;
};

} // namespace nemra::desktop
