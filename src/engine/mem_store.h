#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/eviction.h"
#include "engine/piece_arena.h"

namespace nemra::engine
{

// The only storage of every torrent: piece buffers in memory within a byte budget. Writes never
// wait and never fail; going over the budget wakes the eviction task, which frees the least
// recently used complete pieces outside the protected ranges until 90 % of the budget is held.
//
// The store is keyed twice: libtorrent talks to it by storage index (one per opened storage),
// the engine and readers by info-hash (the latest storage registered under that hash).
//
// Lock order: the protected-ranges callback takes the engine's lock and runs before the store's
// lock is taken; nothing in here calls libtorrent.
class MemStore
{
public:
    static constexpr int blockSize = 16 * 1024;

    explicit MemStore(std::int64_t capacity);
    ~MemStore();
    MemStore(const MemStore&) = delete;
    MemStore& operator=(const MemStore&) = delete;

    using ProtectedFn = std::function<RangeMap()>;
    // Set once, right after construction, before any torrent is opened.
    void setProtected(ProtectedFn fn);

    // --- storage side (libtorrent's threads) ---

    // Registers a torrent's storage under key (replacing an older registration) and gives its index.
    // `padTails` (one per piece, or empty) counts the bytes at the end of each piece that belong to
    // pad files: they are zeros that no peer sends, so they count as held from the start.
    int openTorrent(const TorrentKey& key, std::vector<int> pieceSizes, std::vector<int> padTails = {});
    // From now on the storage libtorrent registered as `storageKey` (its best info-hash) is known
    // by `key`, the engine's name for the torrent; also for a registration still to come. For a
    // hybrid torrent libtorrent's key is the cut v2 hash while the engine's is the v1 hash.
    void nameTorrent(const TorrentKey& storageKey, const TorrentKey& key);
    // Frees every buffer of the storage and unregisters it; readers waiting on it wake up.
    void closeTorrent(int storage);
    bool holdsData(int storage) const;
    // The piece's length; 0 when there is no such piece.
    int pieceSize(int storage, int piece) const;

    // Copies bytes into the piece at offset; gives the count copied (never more than fits).
    int write(int storage, int piece, int offset, std::span<const char> bytes);

    struct ReadResult
    {
        std::size_t n = 0;
        std::optional<std::string> err; // "unexpected EOF" (no data) or "EOF" (short read)
    };
    ReadResult readAt(int storage, int piece, int offset, std::span<char> out);
    // As readAt, but all-or-nothing into a fresh buffer: what a peer request needs.
    std::unique_ptr<char[]> copyOut(int storage, int piece, int offset, int length);

    void markComplete(const TorrentKey& key, int piece, bool complete);
    bool complete(int storage, int piece) const;
    // After a failed hash check: the blocks must be fetched again; the buffer stays.
    void clearPiece(int storage, int piece);

    // A piece's bytes pinned for hashing outside the lock. `known` is the SHA-1 remembered from
    // an earlier check the piece passed, so a recheck need not hash it again.
    struct Pinned
    {
        std::shared_ptr<const PieceBuffer> bytes; // whole piece, or null when not all held
        std::optional<std::array<char, 20>> known;
        std::uint64_t version = 0;
    };
    Pinned pinForHash(int storage, int piece);
    void rememberHash(int storage, int piece, std::uint64_t version, const std::array<char, 20>& sha1);

    // --- engine and reader side ---

    std::int64_t capacity() const { return capacity_; }
    std::int64_t usedBytes() const;
    std::int64_t pooledBytes() const;
    std::int64_t bytesWritten() const { return bytesWritten_.load(); }
    std::int64_t piecesEvicted() const { return piecesEvicted_.load(); }
    void releasePools();

    enum class Wait
    {
        Data,    // n bytes copied
        Timeout, // nothing yet; ask again
        Stopped, // the stop token fired
        Evicted, // the piece was evicted while libtorrent still counts it as had
        Closed,  // no storage under that hash (after the timeout), or no such piece
    };
    struct Got
    {
        std::size_t n = 0;
        Wait state = Wait::Timeout;
    };
    // Copies the bytes of the piece from offset that are already in memory (whole 16 KiB blocks,
    // before any hash check), waiting up to timeout for the first of them.
    // With reportEvicted false an evicted piece is waited for like a missing one.
    Got readBlocks(const TorrentKey& key, int piece, int offset, std::span<char> out, std::stop_token stop,
                   std::chrono::milliseconds timeout, bool reportEvicted = true);
    void wakeReaders();

    // One eviction pass, now, on the caller's thread.
    void evictNow();

private:
    struct Piece
    {
        std::shared_ptr<PieceBuffer> buf;
        std::vector<std::uint8_t> blocks; // written 16 KiB blocks
        int size = 0;
        int dataSize = 0; // bytes before the piece's pad tail
        int blocksWritten = 0;
        bool complete = false;
        bool evicted = false; // freed while libtorrent still counts it as had
        std::int64_t accessed = 0;
        std::uint64_t version = 0; // bumped on every change of the bytes
        std::optional<std::array<char, 20>> sha1;
        [[nodiscard]] int blockCount() const { return (size + blockSize - 1) / blockSize; }
        // The end of block b's bytes that a peer sends.
        [[nodiscard]] int dataEnd(int b) const { return std::max(b * blockSize, std::min((b + 1) * blockSize, dataSize)); }
    };
    struct Torrent
    {
        TorrentKey key;
        std::vector<Piece> pieces;
    };

    Piece* pieceLocked(int storage, int piece);
    void markPadding(Piece& p);
    std::shared_ptr<PieceBuffer> alloc(int size);
    void free(std::shared_ptr<PieceBuffer> buf);
    void dropBuffer(Piece& p);
    void kick();
    void evictLoop(std::stop_token stop);

    const std::int64_t capacity_;
    ProtectedFn protected_;

    const std::shared_ptr<PieceArena> arena_ = std::make_shared<PieceArena>();
    mutable std::mutex poolMu_; // taken inside mu_ or alone
    std::map<int, std::vector<std::shared_ptr<PieceBuffer>>> pools_;
    std::int64_t pooled_ = 0;

    mutable std::mutex mu_;
    std::int64_t used_ = 0;
    std::int64_t tick_ = 0;
    int nextStorage_ = 0;
    std::unordered_map<int, Torrent> torrents_;
    std::map<TorrentKey, int> byKey_;
    std::map<TorrentKey, TorrentKey> names_; // libtorrent's storage key -> the engine's
    std::condition_variable_any dataCv_;

    std::atomic<std::int64_t> bytesWritten_{0};
    std::atomic<std::int64_t> piecesEvicted_{0};

    // One-slot signal: many writes over budget collapse into one further pass.
    std::mutex kickMu_;
    std::condition_variable_any kickCv_;
    bool kicked_ = false;
    std::jthread evictor_;
};

} // namespace nemra::engine
