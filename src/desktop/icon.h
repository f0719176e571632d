#pragma once

#include <string_view>

namespace nemra::desktop
{

// The application icon, a 256 x 256 PNG image: the tray's icon and the window's.
std::string_view iconPng();

} // namespace nemra::desktop
