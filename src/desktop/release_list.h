#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "catalog/types.h"
#include "core/error.h"
#include "trackers/release.h"

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace nemra::desktop
{

class CellGrid;
class Ui;

// "4K" for "2160p": the two names of one quality.
std::string normalQuality(const std::string& quality);
// Whether a release title names a collection (a trilogy, an anthology, ...).
bool isCollection(const std::string& title);

// One release as a card: the quality badge, what the release is (source, codec, HDR, season,
// collection), its voices and title, and its size, seeders and tracker. The tap plays it.
QWidget* releaseCard(const trackers::Release& r, std::function<void()> onTap);

// Raw tracker releases as cards the viewer filters by quality, source, voice and season and
// sorts by seeders or size; a tap hands the release to the player launch. Starts searching and
// is filled once with the outcome.
class ReleaseList : public QWidget
{
    Q_OBJECT

public:
    ReleaseList(Ui& ui, catalog::Title t);

    // The search outcome: the releases in the service's order, the trackers that did not
    // answer, or the error of the search.
    void set(std::vector<trackers::Release> releases, const std::vector<std::string>& failed,
             const std::optional<Error>& error = std::nullopt);
    // Filters and sorts again into the cards.
    void render();

    [[nodiscard]] QLabel* heading() const { return heading_; }
    [[nodiscard]] QWidget* filters() const { return filters_; }
    [[nodiscard]] QWidget* cards() const { return cards_; }
    // The releases now shown as cards, in their order.
    [[nodiscard]] const std::vector<trackers::Release>& shown() const { return shown_; }
    // The selects, each null until the list is filled.
    [[nodiscard]] QComboBox* quality() const { return quality_; }
    [[nodiscard]] QComboBox* source() const { return source_; }
    [[nodiscard]] QComboBox* voice() const { return voice_; }
    [[nodiscard]] QComboBox* season() const { return season_; }
    [[nodiscard]] QComboBox* sortBy() const { return sortBy_; }

private:
    void clearCards();
    void message(const QString& text);

    Ui& u_;
    catalog::Title t_;
    QLabel* heading_;
    QWidget* filters_;
    CellGrid* filterGrid_;
    QWidget* cards_;
    QVBoxLayout* cardsCol_;
    std::vector<trackers::Release> all_;
    std::vector<trackers::Release> shown_;
    QComboBox* quality_ = nullptr;
    QComboBox* source_ = nullptr;
    QComboBox* voice_ = nullptr;
    QComboBox* season_ = nullptr;
    QComboBox* sortBy_ = nullptr;
};

} // namespace nemra::desktop
