#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/types.h"
#include "engine/types.h"
#include "media/tracks.h"
#include "release/files.h"
#include "release/options.h"
#include "state/types.h"
#include "trackers/release.h"

// The service's replies as the window reads them: the service's own records where they are
// plain data, and the window's copies of the few that live in modules it does not run.
namespace nemra::desktop
{

// A tracker search: the releases and the sites that did not answer.
struct Releases
{
    std::vector<trackers::Release> releases;
    std::vector<std::string> failed;
};

// How far a preload got ("done" of "total" bytes) and whether the player may start.
struct PreloadStatus
{
    std::int64_t done = 0;
    std::int64_t total = 0;
    bool ready = false;
    int peers = 0;
    std::string error;
};

// The home-network addresses the TV can use, and whether the service listens on loopback only.
struct Lan
{
    std::vector<std::string> addrs;
    bool loopback = false;
};

} // namespace nemra::desktop
