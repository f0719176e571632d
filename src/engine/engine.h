#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "engine/settings.h"
#include "engine/types.h"

namespace nemra::engine
{

class EngineImpl;
struct Entry;

// A seekable stream over one file of an open torrent. Reads return bytes as soon as their 16 KiB
// blocks are in memory (before the piece's hash check) and fetch ahead of the position by piece
// priorities. While a Reader is open its torrent is never dropped. Not thread-safe for concurrent
// reads; pos() may be read from any thread.
class Reader
{
public:
    enum class Whence
    {
        Start,
        Current,
        End,
    };

    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Up to out.size() bytes from the current position; 0 at the end of the file. Blocks until
    // at least one byte is there or ctx ends (then ctx's error).
    Result<std::size_t> read(const Context& ctx, std::span<char> out);
    // New absolute position; negative results are refused, positions past the end read as EOF.
    Result<std::int64_t> seek(std::int64_t offset, Whence whence);
    // Idempotent; the destructor closes too.
    Result<void> close();

    // Bytes fetched ahead of the position (capped by the cache's share per reader).
    void setReadahead(std::int64_t bytes);

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] std::int64_t size() const { return size_; }
    [[nodiscard]] std::int64_t pos() const;
    [[nodiscard]] const std::string& hash() const;
    [[nodiscard]] int file() const { return file_; }

private:
    friend class EngineImpl;
    Reader(std::shared_ptr<EngineImpl> e, std::shared_ptr<Entry> en, int file, std::string name, std::int64_t offset,
           std::int64_t size);

    std::shared_ptr<EngineImpl> e_;
    std::shared_ptr<Entry> en_;
    int file_;
    std::string name_;
    std::int64_t offset_; // the file's first byte within the torrent
    std::int64_t size_;
    struct State;
    std::unique_ptr<State> s_;
};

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
