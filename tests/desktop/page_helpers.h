#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "desktop/play_actions.h"
#include "desktop/ui.h"

namespace nemra::test
{

// A "preparing" dialog that only records what the page did with it.
class RecordingDialog : public desktop::PlayDialog
{
public:
    void setStatus(const QString& text, double value) override
    {
        status = text;
        this->value = value;
    }
    [[nodiscard]] bool cancelled() const override { return cancel; }
    void hide() override { hidden = true; }

    QString subtitle;
    QString status;
    double value = 0;
    bool cancel = false;
    bool hidden = false;
};

// Play actions that record what the pages asked for.
struct PlayRecorder
{
    std::vector<std::shared_ptr<RecordingDialog>> dialogs;
    std::vector<desktop::PlayTarget> prepared;
    std::vector<std::pair<trackers::Release, catalog::Title>> opened;

    void install(desktop::Ui& ui)
    {
        ui.playActions.dialog = [this](const QString& subtitle, const catalog::Title&)
        {
            auto d = std::make_shared<RecordingDialog>();
            d->subtitle = subtitle;
            dialogs.push_back(d);
            return d;
        };
        ui.playActions.prepare = [this](std::shared_ptr<desktop::PlayDialog>, const desktop::PlayTarget& t)
        {
            prepared.push_back(t);
        };
        ui.playActions.open = [this](const trackers::Release& r, const catalog::Title& t)
        {
            opened.emplace_back(r, t);
        };
    }
};

// The widget's rectangle in the coordinates of top.
inline QRect rectIn(QWidget* top, QWidget* w)
{
    return {w->mapTo(top, QPoint(0, 0)), w->size()};
}

// Types text into a field one character at a time, as keys (Cyrillic included).
void typeText(QWidget* field, const QString& text);

// The texts of the labels under w that are not hidden, in widget order.
QStringList labelTexts(const QWidget* w);

} // namespace nemra::test
