#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QScrollArea>
#include <QString>

#include "catalog/types.h"
#include "release/files.h"
#include "release/options.h"

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

namespace nemra::desktop
{

class Ui;

// "0:59", "1:00:00": whole seconds as the play button shows a position.
QString clock(double seconds);
// The play button's text for a title of the kind with the viewer's stored progress.
QString watchText(const std::optional<state::Progress>& resume, const std::string& kind);

// Loads the title and, unless the viewer has moved on meanwhile, pushes its page.
void openTitle(Ui& ui, const std::string& id);

// Where the viewer decides what to watch of one title: backdrop, facts and description, the
// voice, quality and season the service offers, the episodes of the chosen release with what
// was watched, and the play button. The page asks the service and shows its answers; every
// answer that arrives once the viewer has navigated elsewhere is dropped.
class TitlePage : public QScrollArea
{
    Q_OBJECT

public:
    TitlePage(Ui& ui, catalog::Title t);

    // The page's own stamp: the window's generation right after its push.
    [[nodiscard]] std::int64_t stamp() const { return gen_; }
    [[nodiscard]] bool current() const;

    // Asks for the options with the choice (none: the stored preferences), then the files.
    void loadOptions(const std::optional<release::Choice>& choice);
    void showOptions();
    // The viewer changed a select: store it as the preference and ask again.
    void apply(const std::string& voice, const std::string& quality, int season);
    void loadFiles();
    void showEpisodes();
    // The play button: resume, continue with the next episode, or start.
    void play();
    void playFile(const release::File& f);
    [[nodiscard]] QString watchText() const;

    [[nodiscard]] const catalog::Title& title() const { return t_; }
    [[nodiscard]] const release::Options& opts() const { return opts_; }
    [[nodiscard]] const std::optional<release::Files>& files() const { return files_; }
    [[nodiscard]] QPushButton* watchButton() const { return watch_; }
    [[nodiscard]] QLabel* status() const { return status_; }
    [[nodiscard]] QWidget* choices() const { return choices_; }
    [[nodiscard]] QWidget* episodes() const { return episodes_; }
    // The selects now shown, or null.
    [[nodiscard]] QComboBox* seasonSelect() const { return season_; }
    [[nodiscard]] QComboBox* voiceSelect() const { return voice_; }
    [[nodiscard]] QComboBox* qualitySelect() const { return quality_; }

private:
    QWidget* hero();
    void clearEpisodes();
    QComboBox* addSelect(const QString& placeholder, const QStringList& options, const QString& shown);

    Ui& u_;
    catalog::Title t_;
    std::int64_t gen_;
    QPushButton* watch_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* choices_ = nullptr;
    QHBoxLayout* choicesRow_ = nullptr;
    QWidget* episodes_ = nullptr;
    QVBoxLayout* episodesCol_ = nullptr;
    QComboBox* season_ = nullptr;
    QComboBox* voice_ = nullptr;
    QComboBox* quality_ = nullptr;
    release::Options opts_;
    std::optional<release::Files> files_;
    bool busy_ = false;
};

} // namespace nemra::desktop
