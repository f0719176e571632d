#pragma once

#include <string>

#include <QString>
#include <QWidget>

class QComboBox;
class QScrollArea;

namespace nemra::desktop
{

class CellGrid;
class Ui;

// The titles one browse page asks for at a time.
inline constexpr int kBrowsePage = 60;

// The films, series or anime of the catalog in a grid, sorted and filtered by genre and year,
// asked for a page at a time as the viewer scrolls towards the end.
class BrowsePage : public QWidget
{
    Q_OBJECT

public:
    BrowsePage(Ui& ui, std::string kind, const QString& label);

    // Asks for the next page, or, with reset, for the first page again.
    void fetch(bool reset);
    // Fills the genre select with the kind's genres.
    void loadGenres();

    [[nodiscard]] QComboBox* sortSelect() const { return sort_; }
    [[nodiscard]] QComboBox* genreSelect() const { return genre_; }
    [[nodiscard]] QComboBox* yearSelect() const { return year_; }
    [[nodiscard]] QScrollArea* scroll() const { return scroll_; }
    [[nodiscard]] QWidget* grid() const { return gridBox_; }
    [[nodiscard]] int offset() const { return offset_; }
    [[nodiscard]] bool more() const { return more_; }
    [[nodiscard]] bool loading() const { return loading_; }

private:
    void scrolled();

    Ui& u_;
    std::string kind_;
    QComboBox* sort_;
    QComboBox* genre_;
    QComboBox* year_;
    QScrollArea* scroll_;
    QWidget* gridBox_;
    CellGrid* grid_;
    bool loading_ = false;
    bool more_ = true;
    int offset_ = 0;
};

// Builds the browse page of the kind, makes it the whole stack and the current section's page.
void showBrowse(Ui& ui, const std::string& kind, const QString& label);

} // namespace nemra::desktop
