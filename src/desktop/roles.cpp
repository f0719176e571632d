#include "desktop/roles.h"

#include <QApplication>
#include <QWidget>

#include "config/config.h"
#include "core/platform.h"
#include "desktop/application.h"
#include "desktop/home_page.h"
#include "desktop/playback.h"
#include "desktop/section_pages.h"
#include "desktop/term_signals.h"
#include "desktop/ui.h"
#include "desktop/update_offer.h"
#include "desktop/window_log.h"

namespace nemra::desktop
{

std::optional<Error> runDaemon(const std::string& base, ServiceRunner runner)
{
    if (auto e = needDisplay())
        return e;
    auto app = makeApplication();
    Daemon::Options options;
    auto exe = platform::executablePath();
    options.program = exe ? QString::fromStdString(exe->string()) : QApplication::applicationFilePath();
    Daemon daemon(base, std::move(runner), options);
    return daemon.run();
}

std::optional<Error> runWindow(const std::string& url)
{
    if (auto e = needDisplay())
        return e;
    // The window's log goes to its file; without one it stays on standard error.
    openWindowLog(config::configDir() / "window.log");
    auto app = makeApplication();
    quitOnTermSignals(app.get());
    Ui ui(url);
    // Lives as long as the event loop: the pages start playback through its actions.
    Playback playback(ui);
    ui.playActions = playback.actions();
    installSections(ui);
    UpdateOffer updates(ui);
    updates.checkUpdates();
    ui.window()->show();
    QApplication::exec();
    return std::nullopt;
}

} // namespace nemra::desktop
