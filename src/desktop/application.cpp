/*
 * Checks that a window can be shown and builds the Qt application with its names, icon and theme.
 * On Linux needDisplay belongs before makeApplication, because Qt ends the process when it can't
 * load a platform plugin.
 */
#include "desktop/application.h"

#include <cstdlib>

#include <QApplication>
#include <QPixmap>

#include "desktop/icon.h"
#include "desktop/theme.h"

namespace nemra::desktop
{
namespace
{

// A variable set to an empty string counts as unset.
bool set(const char* name)
{
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0';
}

} // namespace

std::optional<Error> needDisplay()
{
#ifdef __linux__
    // QT_QPA_PLATFORM alone is enough, since it can select a platform that needs no display, such
    // as offscreen.
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM"))
        return Error("no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                     "\"nemra serve\" runs the service without one");
#endif
    return std::nullopt;
}

std::unique_ptr<QApplication> makeApplication()
{
    // The toolkit keeps references to these for the life of the application.
    static int argc = 1;
    static char name[] = "nemra";
    static char* argv[] = {name, nullptr};
    auto app = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName("nemra");
    QApplication::setOrganizationDomain("nemra.app");
    QApplication::setDesktopFileName("app.nemra.Nemra");
    // A QPixmap needs the application object to exist, so the icon is loaded after it.
    QPixmap icon;
    icon.loadFromData(reinterpret_cast<const uchar*>(iconPng().data()), static_cast<uint>(iconPng().size()), "PNG");
    QApplication::setWindowIcon(QIcon(icon));
    theme::apply(*app);
    return app;
}

} // namespace nemra::desktop
