#pragma once

#include <utility> // before any Boost.Asio header (g++ 12)

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include "engine/engine.h"
#include "engine/mem_store.h"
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
    TorrentKey key; // the store's key: libtorrent's best info-hash
    std::string hash;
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

class EngineImpl : public std::enable_shared_from_this<EngineImpl>
{
public:
    explicit EngineImpl(const Settings& s);
    ~EngineImpl();

    Result<void> start();
    void shutdown();

    Result<TorrentInfo> open(const Context& ctx, const std::string& magnet);
    std::shared_ptr<Entry> lookup(const Context& ctx, std::string_view hash);
    Result<std::unique_ptr<Reader>> stream(const Context& ctx, std::string_view hash, int file);
    std::vector<Status> status();
    RangeMap protectedRanges();

    // Reader support.
    void closeReader(const Reader* r, const std::shared_ptr<Entry>& en);
    void setWindow(Entry& en, const Reader* r, std::optional<Window> w);
    void resendPriorities(Entry& en);
    void endLinger(Entry& en, Clock::time_point now);
    void sendPriorities(Entry& en); // caller holds en.winMu
    // Makes libtorrent forget the pieces the store evicted, at most one recheck per torrent.
    void forget(const std::shared_ptr<Entry>& en);
    std::int64_t readerReadahead(std::int64_t wanted) const;
    bool closed() const { return closed_.load(); }

    const Settings settings_;
    const std::shared_ptr<MemStore> store_;
    const std::int64_t readahead_;
    std::atomic<int> rechecks_{0};
    void setOnDropped(std::function<void(const std::string&)> fn);
    int peers(std::string_view hash);
    std::unique_ptr<libtorrent::session> ses_;

    TorrentInfo infoOf(const Entry& en) const;

private:
    void alertLoop(std::stop_token stop);
    void reapLoop(std::stop_token stop);
    void gateUploads();
    void reap();
    void dropTorrent(const libtorrent::torrent_handle& h, const TorrentKey& key);
    std::shared_ptr<Entry> entryByKey(const TorrentKey& key);

    // Its own lock: the reaper calls it while a service may still be installing it.
    std::mutex onDroppedMu_;
    std::function<void(const std::string&)> onDropped_;

    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<Entry>> torrents_;
    std::map<std::string, std::string> magnets_;
    std::map<std::string, int> opening_;
    std::atomic<int> readerCount_{0};

    // Metadata arrivals, fed by the alert thread.
    std::mutex metaMu_;
    std::condition_variable_any metaCv_;
    std::set<TorrentKey> metaArrived_;

    std::atomic<bool> closed_{false};
    std::atomic<bool> uploadGateOpen_{false}; // per-torrent limits are on
    bool slotsOpen_ = false;                  // alert thread only
    std::jthread alerts_;
    std::jthread reaper_;
};

} // namespace nemra::engine
