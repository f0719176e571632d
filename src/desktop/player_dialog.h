#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QString>

#include "catalog/types.h"
#include "desktop/api_types.h"
#include "desktop/play_actions.h"

namespace nemra::desktop
{

class Ui;

// The modal "preparing the video" dialog: the title's poster and name, a bar that shows how
// much of the file's head has arrived (or runs while nothing is known), a status line and a
// cancel button. Shared with the background tasks of one playback, which read the cancel flag
// and reach the widgets only through posts to the event thread; the widgets go when the
// dialog is hidden, and later calls do nothing.
class PlayerDialog : public PlayDialog
{
public:
    // The line naming what plays: the title's name ("nemra" when empty), and " · subtitle".
    static QString titleLine(const QString& subtitle, const catalog::Title& title);

    [[nodiscard]] const QString& title() const { return title_; }
    [[nodiscard]] bool cancelled() const override { return cancelled_.load(); }
    // Runs once when the viewer cancels.
    void setOnCancel(std::function<void()> fn) { onCancel_ = std::move(fn); }

    // The status line; a value below 0 runs the indeterminate bar, else the bar shows value.
    void setStatus(const QString& text, double value) override;
    // "Загружаем начало…" with the fraction once bytes arrive, else "Ищем источники…".
    void progress(const PreloadStatus& status);
    void hide() override;
    // The cancel button's work.
    void cancel();

    // The parts, for tests; null once hidden.
    [[nodiscard]] QDialog* dialog() const { return d_; }
    [[nodiscard]] QProgressBar* bar() const { return bar_; }
    [[nodiscard]] QProgressBar* spin() const { return spin_; }
    [[nodiscard]] QLabel* text() const { return text_; }

private:
    friend std::shared_ptr<PlayerDialog> newPlayerDialog(Ui& ui, const QString& subtitle, const catalog::Title& title);

    QPointer<QDialog> d_;
    QPointer<QProgressBar> bar_;
    QPointer<QProgressBar> spin_;
    QPointer<QLabel> text_;
    QString title_;
    std::atomic<bool> cancelled_{false};
    std::function<void()> onCancel_;
};

// Makes the dialog on the main window and shows it at once.
std::shared_ptr<PlayerDialog> newPlayerDialog(Ui& ui, const QString& subtitle, const catalog::Title& title);

} // namespace nemra::desktop
