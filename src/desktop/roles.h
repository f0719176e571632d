#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "desktop/daemon.h"
#include "desktop/ping.h"

// The program's desktop roles, for the entry.
namespace nemra::desktop
{

// The tray daemon on the local base address; the window is this same program in the ui role.
std::optional<Error> runDaemon(const std::string& base, ServiceRunner runner);

// The window against the service at url, until the viewer closes it or exits.
std::optional<Error> runWindow(const std::string& url);

} // namespace nemra::desktop
