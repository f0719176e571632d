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

#include "engine/alert_action.h"
#include "engine/engine.h"
#include "engine/entry.h"
#include "engine/mem_store.h"
#include "engine/upload_gate.h"
#include "engine/window.h"

namespace nemra::engine
{

class EngineImpl : public std::enable_shared_from_this<EngineImpl>
{
public:
    explicit EngineImpl(const Settings& s);
    ~EngineImpl();

    Result<void> start();
    void shutdown();

    Result<TorrentInfo> open(const Context& ctx, const std::string& magnet);
    bool close(std::string_view hash);
    std::shared_ptr<Entry> lookup(const Context& ctx, std::string_view hash);
    Result<std::unique_ptr<Reader>> stream(const Context& ctx, std::string_view hash, int file);
    std::vector<Status> status();
    int peers(std::string_view hash);
    RangeMap protectedRanges();
    void setOnDropped(std::function<void(const std::string&)> fn);

    // What readers ask of their torrent (see ReaderHost).
    void readerClosed(const Reader& r, const std::shared_ptr<Entry>& en);
    void setWindow(Entry& en, const Reader& r, std::optional<Window> w);
    // Makes libtorrent forget the pieces the store evicted, at most one recheck per torrent.
    void forget(const std::shared_ptr<Entry>& en);
    std::int64_t readerReadahead(std::int64_t wanted) const;
    bool closed() const { return closed_.load(); }

    const Settings settings_;
    const std::shared_ptr<MemStore> store_;
    const std::int64_t readahead_;
    std::atomic<int> rechecks_{0};
    std::unique_ptr<libtorrent::session> ses_;

private:
    // Waits for the alert thread to have taken the torrent's metadata; null on time-out.
    std::shared_ptr<const libtorrent::torrent_info> awaitMetadata(const Context& ctx, const libtorrent::torrent_handle& h);

    void alertLoop(std::stop_token stop);
    void handleAlert(libtorrent::alert* a);
    void takeMetadata(const libtorrent::torrent_handle& h);
    void repairAfterRecheck(Entry& en);
    void resync();
    void gateUploads();
    void reapLoop(std::stop_token stop);
    void reap();
    // Ends torrents already taken out of the maps: the drop notice, libtorrent, the memory.
    void finishDrops(const std::vector<std::shared_ptr<Entry>>& dropped, std::string_view why);
    void dropTorrent(const libtorrent::torrent_handle& h);
    std::shared_ptr<Entry> entryOf(const libtorrent::torrent_handle& h);

    // Its own lock: the reaper calls it while a service may still be installing it.
    std::mutex onDroppedMu_;
    std::function<void(const std::string&)> onDropped_;

    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<Entry>> torrents_;
    std::map<std::string, std::string> magnets_;
    std::map<std::string, int> opening_;
    std::atomic<int> readerCount_{0};

    // Torrents whose metadata the alert thread has taken, with their keys. By handle: libtorrent
    // changes a hybrid torrent's best hash when the metadata comes.
    std::mutex metaMu_;
    std::condition_variable_any metaCv_;
    std::map<libtorrent::torrent_handle, TorrentKey> named_;

    std::atomic<bool> closed_{false};
    std::atomic<bool> uploadLimitsOn_{false}; // mirror of gate_.limitsOn for open()
    GateState gate_;                          // alert thread only
    std::jthread alerts_;
    std::jthread reaper_;
};

} // namespace nemra::engine
