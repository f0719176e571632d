#include "desktop/cards.h"

#include <QLabel>
#include <QVBoxLayout>

#include "desktop/format.h"
#include "desktop/poster_frame.h"
#include "desktop/tappable.h"
#include "desktop/theme.h"
#include "desktop/widgets.h"

namespace nemra::desktop
{
namespace
{

QLabel* text(const QString& s, int size, const QColor& colour)
{
    auto* l = new QLabel(s);
    QFont f = l->font();
    f.setPixelSize(size);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    l->setFixedWidth(kPosterWidth - 8);
    return l;
}

} // namespace

QString cardMeta(const catalog::Title& t)
{
    QStringList parts;
    if (t.year > 0)
        parts << QString::number(t.year);
    if (t.kind == "movie")
        parts << "фильм";
    else if (t.kind == "tv")
        parts << "сериал";
    else if (t.kind == "anime")
        parts << "аниме";
    return parts.join(" · ");
}

QWidget* card(Pictures& pics, const catalog::Title& t, std::function<void()> onTap)
{
    QString name = QString::fromStdString(t.title);
    auto [poster, view] = posterFrame(pics, t.poster, name, "w185", kPosterWidth, kPosterHeight);
    if (t.rating > 0)
    {
        QWidget* badge = ratingBadge(t.rating);
        badge->setParent(poster);
        badge->move(kPosterWidth - 6 - badge->width(), 6);
        badge->raise();
    }
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(8);
    col->addWidget(poster);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(4, 0, 4, 0);
    texts->setSpacing(3);
    texts->addWidget(text(QString::fromStdString(shortText(t.title, 19)), 14, theme::kForeground));
    texts->addWidget(text(cardMeta(t), 12, theme::kSecondText));
    col->addLayout(texts);
    return new Tappable(box, std::move(onTap));
}

} // namespace nemra::desktop
