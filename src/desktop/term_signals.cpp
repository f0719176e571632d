/*
 * Turns termination signals into a normal quit: the handler writes a byte to a pipe, and a
 * notifier in the event loop reads it and quits.
 */
#include "desktop/term_signals.h"

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

namespace nemra::desktop
{
namespace
{

int wakeFd = -1;

// Only async-signal-safe work here: the event loop reads the pipe and quits.
void onSignal(int)
{
    char b = 1;
    [[maybe_unused]] auto n = ::write(wakeFd, &b, 1);
}

} // namespace

void quitOnTermSignals(QObject* parent)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // Set before the handlers are installed, so none can run with -1.
    wakeFd = fds[1];
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent,
                     [fd = fds[0]]
                     {
                         char buf[16];
                         // Emptying the pipe stops the notifier from firing again; the
                         // non-blocking read ends the loop once nothing is left.
                         while (::read(fd, buf, sizeof buf) > 0)
                         {
                         }
                         QApplication::quit();
                     });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

} // namespace nemra::desktop
