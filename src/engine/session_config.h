#pragma once

#include <utility> // before any Boost.Asio header (g++ 12)

#include <libtorrent/ip_filter.hpp>
#include <libtorrent/settings_pack.hpp>

#include "engine/settings.h"

namespace nemra::engine
{

// The session's settings for the engine: no port forwarding, alerts for what the engine acts on,
// no upload unless the upload gate opens it.
libtorrent::settings_pack sessionSettings(const Settings& s);

// Puts every address, LAN and loopback included, in the global peer class: the local class
// ignores rate limits and unchoke slots.
libtorrent::ip_filter globalPeerClasses();

} // namespace nemra::engine
