#pragma once

#include <utility> // before any Boost.Asio header (g++ 12)

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include "engine/hash.h"
#include "engine/reader.h"
#include "engine/window.h"

namespace nemra::engine
{

using Clock = std::chrono::steady_clock;

// How long the window of a torrent's last closed reader stays wanted.
inline constexpr std::chrono::seconds lingerAfterClose{3};

// libtorrent throws on handles of torrents that are gone; for us that is nothing to do.
template <class F>
void quietly(F&& f)
{
    try
    {
        f();
    }
    catch (const std::exception&)
    {
    }
}

// One open torrent.
struct Entry
{
    libtorrent::torrent_handle h;
    TorrentKey key;   // the engine's name for it, also the store's (see torrentKey)
    std::string hash; // key as text
    std::string name;
    std::shared_ptr<const libtorrent::torrent_info> ti;
    std::int64_t pieceLength = 0;
    int numPieces = 0;

    // Guarded by EngineImpl::mu_.
    std::set<const Reader*> readers;
    Clock::time_point lastUsed;
    std::int64_t lastBytes = 0;
    std::optional<Clock::time_point> lastAt;

    // Guarded by winMu (taken alone: never with the engine's or the store's lock).
    std::mutex winMu;
    std::map<const Reader*, Window> windows;
    // The window of the last reader to close, kept wanted a moment longer (see setWindow).
    std::optional<Window> lingering;
    Clock::time_point lingerUntil;
    std::vector<std::uint8_t> sent; // priorities libtorrent was last given

    std::atomic<bool> rechecking{false};
};

// The pieces reader r wants from now on; nullopt when it closes (its window then lingers for
// lingerAfterClose if it was the torrent's last). Sends libtorrent the changed priorities.
void setWindow(Entry& en, const Reader& r, std::optional<Window> w);
// Lets a lingering window go once its time is up.
void endLinger(Entry& en, Clock::time_point now);
// Sends every piece's priority again (a recheck can leave libtorrent with none).
void resendPriorities(Entry& en);

} // namespace nemra::engine
