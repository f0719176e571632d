#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

#include "core/context.h"
#include "core/error.h"

class QSystemTrayIcon;
class QMenu;

namespace nemra::desktop
{

// Runs the service until it fails or stop ends; quit is what the service's quit endpoint calls.
using ServiceRunner = std::function<Error(std::function<void()> quit, const Context& stop)>;

// The desktop daemon: the service in this process, an icon in the system tray, and the window
// as a second process of the same program. Only one daemon serves a port: when a service of
// this program already answers there, the daemon only opens a window on it. Needs a
// QApplication; everything but the service and the start-up pings runs on its event thread.
class Daemon : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        // The program started as "<program> ui <base>" for the window.
        QString program;
        // Start-up pings before the window opens anyway.
        int startPings = 120;
        std::chrono::milliseconds pingPause{250};
    };

    Daemon(std::string base, ServiceRunner runner, Options options);
    ~Daemon() override;

    // Until "Выход", the quit endpoint or a service error; the service's error, if any.
    std::optional<Error> run();

    // Opens the window unless one is running.
    void show();
    // Ends the tray loop; any thread may call it, only the first call counts.
    void quit();

    [[nodiscard]] QSystemTrayIcon* tray() const { return tray_; }
    [[nodiscard]] QProcess* window() const { return window_; }

private:
    void ready();
    void exit();
    QProcess* openWindow();

    std::string base_;
    ServiceRunner runner_;
    Options options_;
    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    QPointer<QProcess> window_;
    bool windowDone_ = true;
    std::once_flag quitOnce_;
    Context stop_ = Context::background().withCancel();
    std::mutex errMu_;
    std::optional<Error> serverErr_;
    std::thread service_;
    std::thread pinger_;
};

} // namespace nemra::desktop
