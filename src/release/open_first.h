#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "engine/types.h"
#include "release/compute_files.h"
#include "trackers/release.h"

namespace nemra::release
{

// How one release is opened: its magnet link from its source, then the torrent's file list
// from the swarm. Both must give up when their context ends.
struct Openers
{
    std::function<Result<std::string>(const Context& ctx, const trackers::Release& release)> magnet;
    std::function<Result<engine::TorrentInfo>(const Context& ctx, const std::string& magnet)> open;
    // Lets go of a torrent that opened after another had already won; none: it is left to
    // the engine's idle drop.
    std::function<void(const std::string& hash)> close;
    // The release at position i starts i times this late: the better-ranked ones get a head
    // start, yet a dead swarm costs only seconds.
    std::chrono::milliseconds stagger{std::chrono::seconds(4)};
    // The whole race ends after this long with the error of the attempts.
    std::chrono::milliseconds limit{std::chrono::seconds(120)};
};

// Tries the releases in parallel, staggered, and gives the first that opens; the others are
// cancelled and have ended when this returns. All failed: the first error that came in.
Result<Opened> openFirst(const Context& ctx, std::span<const trackers::Release> releases, const Openers& how);

} // namespace nemra::release
