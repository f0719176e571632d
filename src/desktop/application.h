#pragma once

#include <memory>
#include <optional>

#include "core/error.h"

class QApplication;

namespace nemra::desktop
{

// An error when the GUI toolkit has nowhere to show a window: no X11 or Wayland display and no
// platform chosen by hand (QT_QPA_PLATFORM, as tests choose "offscreen").
std::optional<Error> needDisplay();

// The toolkit application with the program's identity, icon and theme.
std::unique_ptr<QApplication> makeApplication();

} // namespace nemra::desktop
