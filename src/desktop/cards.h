#pragma once

#include <functional>
#include <string>

#include <QString>
#include <QWidget>

#include "catalog/types.h"
#include "state/types.h"

namespace nemra::desktop
{

class Pictures;

// Poster geometry shared by every card.
inline constexpr int kPosterWidth = 150;
inline constexpr int kPosterHeight = 225;
// The cell a card takes in a grid: the card and 20 of room right of it and below.
inline constexpr int kGridCellWidth = 170;
inline constexpr int kGridCellHeight = 292;

// "2014 · фильм": the year when known and the kind word, those that exist.
QString cardMeta(const catalog::Title& t);
// The kind word of "movie", "tv" and "anime"; empty for any other kind.
QString kindWord(const std::string& kind);

// A title's poster with its rating badge, its shortened name and its meta line; the tap opens it.
QWidget* card(Pictures& pics, const catalog::Title& t, std::function<void()> onTap);
// The card of a title to continue: no badge, how far the viewer got as a strip along the
// poster's bottom, and the episode or the minutes left as its second line.
QWidget* continueCard(Pictures& pics, const state::ContinueItem& item, std::function<void()> onTap);
// The card with room right of it and below, for grids of cells.
QWidget* gridCard(Pictures& pics, const catalog::Title& t, std::function<void()> onTap);

// The second line of a continue card.
QString continueMeta(const state::ContinueItem& item);

// A thin strip along the bottom of a poster: a dark track and, over it, the part watched.
class ProgressStrip : public QWidget
{
    Q_OBJECT

public:
    ProgressStrip(float frac, QWidget* parent);

    [[nodiscard]] float frac() const { return frac_; }
    // The watched part's width in a strip this wide.
    [[nodiscard]] int barWidth() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    float frac_;
};

} // namespace nemra::desktop
