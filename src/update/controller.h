#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/context.h"
#include "update/updater.h"

namespace nemra::update
{

// A newer release the window may offer.
struct Offer
{
    // As the site wrote it, "v0.3.0": what install() takes.
    std::string version;
    // The banner's label: "Доступна новая версия nemra 0.3.0".
    std::string banner;
};

// How an install ended, and what the window shows for it.
struct Outcome
{
    enum class Kind
    {
        // Installed and the new program started: post the quit and close the window.
        Restarting,
        // Nothing changed: hide the dialog and show the information box.
        Failed,
        // Installed, but the new program did not start: hide the dialog and show the box.
        InstalledNotRestarted,
    };
    Kind kind = Kind::Failed;
    // The information box's title and text; empty for Restarting.
    std::string title;
    std::string text;
};

// The window's side of updating, without the widgets: when to check, what the banner and the
// dialog say, and the install with its messages. The window runs check() and install() on
// tasks of their own and applies what they give on its own thread.
class Controller
{
public:
    struct Options
    {
        // The first check comes this long after the window opens, later ones this far apart.
        std::chrono::milliseconds firstWait{std::chrono::seconds(5)};
        std::chrono::milliseconds period{std::chrono::hours(6)};
        // The running version; empty: currentVersion().
        std::string current;
    };

    explicit Controller(Updater& updater);
    Controller(Updater& updater, Options options);

    // The check loop: waits firstWait, then checks until a newer version exists and the
    // program's folder takes new files, sleeping period between tries. nullopt when ctx ends
    // first (the window closed).
    std::optional<Offer> check(const Context& ctx);
    // One try of the loop.
    std::optional<Offer> checkOnce(const Context& ctx);

    // The dialog's label while downloading: "Скачиваем v0.3.0…".
    static std::string downloadingText(const std::string& version);

    // Installs the offered version; progress gets fractions of the download, restarting is
    // called once the files are in place, before the new program starts (the dialog then
    // reads kRestartingText with a full bar). Failures are logged ("update", "restart after
    // update") and turned into the information box's words.
    Outcome install(const Context& ctx, const std::string& version, const Progress& progress,
                    const std::function<void()>& restarting);

private:
    Updater& updater_;
    Options options_;
};

} // namespace nemra::update
