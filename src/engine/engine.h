#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "engine/reader.h"
#include "engine/settings.h"
#include "engine/types.h"

namespace nemra::engine
{

class EngineImpl;

// Turns magnet links into streams. One libtorrent session whose pieces live only in the
// in-memory store; torrents are opened on demand, remembered by hash so that a dropped one can
// be reopened, and dropped when nobody has read them for idleDropSecs.
class Engine
{
public:
    // "starting the torrent client: ..." when the session can't start.
    static Result<std::unique_ptr<Engine>> create(const Settings& settings);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Adds the magnet and waits for its file list (at most Settings::metadataTimeout, or until
    // ctx ends): "no peers answered with the file list in 90 s". Opening the same magnet again
    // gives the same torrent.
    Result<TorrentInfo> open(const Context& ctx, const std::string& magnet);

    // The open torrent with that hash (40 hex digits, either case), reopening it from its
    // magnet when it was dropped; nullopt when the hash is malformed, unknown, or reopening fails.
    std::optional<TorrentInfo> info(const Context& ctx, std::string_view hash);

    // A reader over file `file` of the torrent: "torrent is not open", "no file N".
    Result<std::unique_ptr<Reader>> stream(const Context& ctx, std::string_view hash, int file);

    // Drops the open torrent with that hash now, unless a stream reads it; false when it is not
    // open or is being read. For a torrent opened on speculation that lost to another.
    bool close(std::string_view hash);

    // One row per open torrent, sorted by name; the rate is the average since the previous call.
    std::vector<Status> status();

    // Active peer connections of an open torrent now; 0 when it is not open. Unlike status(),
    // it leaves the download-rate sample alone.
    int peers(std::string_view hash) const;

    // Bytes held by the piece store now.
    std::int64_t cacheBytes() const;

    // Called (outside the engine's lock) with the lower-case hash of every torrent the idle reaper
    // drops, e.g. to forget preload entries keyed "hash/...".
    void onDropped(std::function<void(const std::string& hash)> fn);

    // For tests and benchmarks: the session's listen port and the store's counters.
    int listenPort() const;
    std::int64_t storeBytesWritten() const;
    std::int64_t storePiecesEvicted() const;
    int rechecks() const;
    int clientTorrents() const;

private:
    explicit Engine(std::shared_ptr<EngineImpl> impl)
        : impl_(std::move(impl))
    {
    }
    std::shared_ptr<EngineImpl> impl_;
};

} // namespace nemra::engine
