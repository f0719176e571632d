#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QDialog>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QProgressBar>

#include "core/context.h"
#include "core/http_client.h"
#include "update/controller.h"
#include "update/site.h"
#include "update/updater.h"

class QWidget;

namespace nemra::desktop
{

class Ui;

// The window's side of self-update: checks in the background, offers a newer version in the
// banner above the search row, and installs it behind a progress dialog, ending the service and
// the window once the new program has started. The checks and the install run on threads of
// their own; what they find reaches the widgets only on the event thread.
class UpdateOffer : public QObject
{
public:
    struct Options
    {
        update::Site site;
        update::Controller::Options controller;
        net::ClientOptions http;
        // Ends the window after a successful install; the application's quit by default.
        std::function<void()> quit;
    };

    explicit UpdateOffer(Ui& ui);
    UpdateOffer(Ui& ui, Options options);
    // Stops the checks and an install under way, and waits for them.
    ~UpdateOffer() override;

    // The check loop; offers once it finds a newer version the program's folder can take.
    void checkUpdates();
    // The banner with the version and its two buttons.
    void offerUpdate(const update::Offer& offer);
    // The dialog with its bar, and the install behind it.
    void installUpdate(const std::string& version);

    // The parts, for tests; null when not shown.
    [[nodiscard]] QWidget* bannerRow() const { return row_; }
    [[nodiscard]] QDialog* dialog() const { return dialog_; }
    [[nodiscard]] QLabel* dialogText() const { return dialogText_; }
    [[nodiscard]] QProgressBar* dialogBar() const { return dialogBar_; }

private:
    void finish(const update::Outcome& outcome);

    Ui& ui_;
    Options options_;
    net::Client http_;
    update::Updater updater_;
    update::Controller controller_;
    Context ctx_;
    std::thread checking_;
    std::thread installing_;
    QPointer<QWidget> row_;
    QPointer<QDialog> dialog_;
    QPointer<QLabel> dialogText_;
    QPointer<QProgressBar> dialogBar_;
};

} // namespace nemra::desktop
