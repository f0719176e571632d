#pragma once

class QObject;

namespace nemra::desktop
{

// Makes SIGTERM and SIGINT close the application as the viewer would (status 0), as they come
// when the daemon or the session ends the window.
void quitOnTermSignals(QObject* parent);

} // namespace nemra::desktop
