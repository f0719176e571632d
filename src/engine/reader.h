#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "engine/mem_store.h"
#include "engine/window.h"

namespace nemra::engine
{

class Reader;

// What a reader needs of its torrent. The engine provides it; a reader knows nothing else of the
// engine, the session or the torrent's other readers.
class ReaderHost
{
public:
    virtual ~ReaderHost() = default;

    // The engine has shut down: reads end.
    virtual bool closed() const = 0;
    // The readahead a reader gets now when it asks for `wanted` (all readers share the cache).
    virtual std::int64_t readahead(std::int64_t wanted) const = 0;
    // The pieces the reader wants fetched from now on.
    virtual void setWindow(const Reader& r, const Window& w) = 0;
    // What the store holds of a piece from offset on (MemStore::readBlocks for this torrent).
    virtual MemStore::Got readBlocks(int piece, int offset, std::span<char> out, std::stop_token stop,
                                     std::chrono::milliseconds timeout, bool reportEvicted) = 0;
    // A piece the reader needs was evicted while libtorrent still counts it as had.
    virtual void forget() = 0;
    // The reader has waited long for this piece: ask every peer for it now.
    virtual void hurry(int piece) = 0;
    // The reader is closed; called once.
    virtual void readerClosed(const Reader& r) = 0;
};

// Where a reader's file lies in its torrent.
struct ReaderFile
{
    std::string hash; // the torrent's, 40 lower-case hex digits
    int index = 0;
    std::string name;        // as in FileEntry::path
    std::int64_t offset = 0; // the file's first byte within the torrent
    std::int64_t size = 0;
    std::int64_t pieceLength = 0;
};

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

    Reader(std::shared_ptr<ReaderHost> host, ReaderFile file);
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

    [[nodiscard]] const std::string& name() const { return file_.name; }
    [[nodiscard]] std::int64_t size() const { return file_.size; }
    [[nodiscard]] std::int64_t pos() const { return pos_.load(); }
    [[nodiscard]] const std::string& hash() const { return file_.hash; }
    [[nodiscard]] int file() const { return file_.index; }
    // The file's first byte within the torrent.
    [[nodiscard]] std::int64_t offset() const { return file_.offset; }

private:
    std::shared_ptr<ReaderHost> host_;
    const ReaderFile file_;
    std::atomic<std::int64_t> pos_{0};
    std::atomic<std::int64_t> readahead_{0};
    bool closed_ = false;
    int windowPiece_ = -1;
    std::int64_t windowRa_ = -1;
};

} // namespace nemra::engine
