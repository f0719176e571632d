/*
 * Runs the service in the background behind a tray icon and opens its window as a separate
 * process. If a service already answers at the base address, a window is opened for that one
 * instead and its outcome is returned. Otherwise the service and the startup pings have their own
 * threads, while tray and window are handled on the GUI thread, which other threads reach through
 * queued calls. Shutdown starts with the event loop ending, then closes the window, and then
 * cancels stop_ and joins the threads.
 */
#include "desktop/daemon.h"

#include <QApplication>
#include <QMenu>
#include <QMetaObject>
#include <QPixmap>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>

#include <fmt/format.h>

#include "core/log.h"
#include "desktop/icon.h"
#include "desktop/ping.h"
#include "update/updater.h"

namespace nemra::desktop
{

Daemon::Daemon(std::string base, ServiceRunner runner, Options options)
    : base_(std::move(base))
    , runner_(std::move(runner))
    , options_(std::move(options))
{
}

// Cancelling comes before the joins, which would otherwise wait for work that nobody has told to
// stop. After a full run the threads are joined already, and joinable skips them.
Daemon::~Daemon()
{
    stop_.cancel();
    if (pinger_.joinable())
        pinger_.join();
    if (service_.joinable())
        service_.join();
}

std::optional<Error> Daemon::run()
{
    update::cleanup();
    if (ping(base_))
    {
        log::info("already running, opening its window");
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(options_.program, {"ui", QString::fromStdString(base_)});
        // The -1 here and below means no time limit: this process stays for as long as the window
        // it opened.
        if (!p.waitForStarted(-1))
            return Error(fmt::format("opening the window: {}", p.errorString().toStdString()));
        p.waitForFinished(-1);
        if (p.exitStatus() != QProcess::NormalExit)
            return Error("the window crashed");
        if (p.exitCode() != 0)
            return Error(fmt::format("the window ended with status {}", p.exitCode()));
        return std::nullopt;
    }

    service_ = std::thread(
        [this]
        {
            // The runner returns an Error even after an orderly stop, so stop_ is what tells the
            // two apart. An error before that is stored first and then ends the event loop, so run
            // can return it.
            Error e = runner_([this] { quit(); }, stop_);
            // After the tray has ended, the service stops because it was told to.
            if (stop_.done())
                return;
            log::error("server", {{"err", e.what()}});
            {
                std::lock_guard lock(errMu_);
                serverErr_ = e;
            }
            quit();
        });

    // Menus and dialogs come and go; only quit ends the daemon.
    QApplication::setQuitOnLastWindowClosed(false);
    // A zero timer fires once the event loop runs, so ready does its work inside exec.
    QTimer::singleShot(0, this, [this] { ready(); });
    QApplication::exec();
    // The window is ended while the service is still up; only then is the service told to stop.
    exit();

    stop_.cancel();
    if (pinger_.joinable())
        pinger_.join();
    // Waits for the runner to return, since its thread uses this object.
    service_.join();
    std::lock_guard lock(errMu_);
    return serverErr_;
}

void Daemon::ready()
{
    if (stop_.done())
        return;
    // The window needs the service; it opens once the service answers, or after the last try
    // all the same, to show the viewer what went wrong.
    pinger_ = std::thread(
        [this]
        {
            for (int i = 0; i < options_.startPings && !stop_.done(); ++i)
            {
                if (ping(base_))
                    break;
                stop_.sleepFor(options_.pingPause);
            }
            if (stop_.done())
                return;
            // The window's process object and flags belong to the GUI thread, so the pinger queues
            // the call instead of opening the window itself. stop_ is checked again there because
            // quitting may come in between.
            QMetaObject::invokeMethod(
                this,
                [this]
                {
                    if (!stop_.done())
                        show();
                },
                Qt::QueuedConnection);
        });

    QPixmap icon;
    icon.loadFromData(reinterpret_cast<const uchar*>(iconPng().data()), static_cast<uint>(iconPng().size()), "PNG");
    tray_ = new QSystemTrayIcon(QIcon(icon), this);
    tray_->setToolTip("nemra — сервер для телевизора работает");
    // The tray icon does not take ownership of its context menu, so the daemon holds it.
    menu_ = std::make_unique<QMenu>();
    menu_->setToolTipsVisible(true);
    QAction* open = menu_->addAction("Открыть");
    open->setToolTip("Открыть окно");
    menu_->addSeparator();
    QAction* exitItem = menu_->addAction("Выход");
    exitItem->setToolTip("Остановить сервер и выйти");
    connect(open, &QAction::triggered, this, [this] { show(); });
    connect(exitItem, &QAction::triggered, this, [this] { quit(); });
    tray_->setContextMenu(menu_.get());
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why)
            {
                // Trigger is the plain click; other activations, such as the one asking for the
                // context menu, open no window.
                if (why == QSystemTrayIcon::Trigger)
                    show();
            });
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        log::warn("no system tray yet; the icon appears when one starts");
    tray_->show();
}

void Daemon::exit()
{
    if (window_ && window_->state() != QProcess::NotRunning)
    {
        window_->kill();
        window_->waitForFinished(5000);
    }
    if (tray_)
        tray_->hide();
}

// Keeps one window at a time: a request is ignored while the last one runs. If opening fails, the
// old state stays, so a later request tries again.
void Daemon::show()
{
    if (window_ && !windowDone_)
        return;
    QProcess* p = openWindow();
    if (p == nullptr)
        return;
    if (window_)
        window_->deleteLater();
    window_ = p;
    windowDone_ = false;
    connect(p, &QProcess::finished, this,
            [this, p]
            {
                // A signal from a process that has been replaced must not mark the newer window as
                // done.
                if (window_ == p)
                    windowDone_ = true;
            });
}

// Blocks for up to 10 seconds until the process has started. The result is owned by the daemon as
// its child; on failure the object is deleted and null is returned.
QProcess* Daemon::openWindow()
{
    auto* p = new QProcess(this);
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    p->start(options_.program, {"ui", QString::fromStdString(base_)});
    if (!p->waitForStarted(10000))
    {
        log::error("opening the window", {{"err", p->errorString().toStdString()}});
        delete p;
        return nullptr;
    }
    return p;
}

// May be called from several threads and more than once; the first call alone has an effect.
// Queuing moves it to the GUI thread and also covers a call made before exec, which a direct quit
// would lose.
void Daemon::quit()
{
    std::call_once(quitOnce_,
                   []
                   {
                       QMetaObject::invokeMethod(
                           qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
                   });
}

} // namespace nemra::desktop
