/*
 * Keeps torrent pieces as buffers in memory and evicts complete ones when their total passes the
 * capacity. write() fills a piece block by block and wakes readers sleeping in readBlocks(); a
 * total over capacity_ also signals the thread in evictLoop(), which runs evictNow(). Pieces and
 * maps are guarded by mu_, the buffers kept for reuse by poolMu_, which may be taken while mu_ is
 * held but not the other way round. A piece's version changes with its bytes, so a hash computed
 * unlocked between pinForHash() and rememberHash() is kept only if it still fits.
 */
#include "engine/mem_store.h"

#include <algorithm>
#include <cstring>

namespace nemra::engine
{

MemStore::MemStore(std::int64_t capacity)
    : capacity_(capacity)
{
    evictor_ = std::jthread([this](std::stop_token stop) { evictLoop(stop); });
}

MemStore::~MemStore()
{
    // evictor_ is the last member, so it is destroyed first and joins the thread while the locks
    // and maps that thread uses still exist.
    evictor_.request_stop();
    kickCv_.notify_all();
}

void MemStore::setProtected(ProtectedFn fn)
{
    // evictNow() reads this without a lock, so it must be in place before a write can wake the
    // evictor.
    protected_ = std::move(fn);
}

int MemStore::openTorrent(const TorrentKey& storageKey, std::vector<int> pieceSizes, std::vector<int> padTails)
{
    std::lock_guard lock(mu_);
    // Indexes are not reused, so a late call for a closed storage finds nothing instead of another
    // torrent.
    const int id = nextStorage_++;
    Torrent t;
    auto name = names_.find(storageKey);
    t.key = name == names_.end() ? storageKey : name->second;
    t.pieces.resize(pieceSizes.size());
    for (std::size_t i = 0; i < pieceSizes.size(); ++i)
    {
        t.pieces[i].size = pieceSizes[i];
        const int pad = i < padTails.size() ? std::clamp(padTails[i], 0, pieceSizes[i]) : 0;
        t.pieces[i].dataSize = pieceSizes[i] - pad;
    }
    // An older storage under this key stays in torrents_ until it is closed, but lookups by key
    // now reach the new one.
    byKey_[t.key] = id;
    torrents_.emplace(id, std::move(t));
    dataCv_.notify_all();
    return id;
}

void MemStore::nameTorrent(const TorrentKey& storageKey, const TorrentKey& key)
{
    {
        std::lock_guard lock(mu_);
        names_[storageKey] = key;
        if (storageKey != key)
            if (auto k = byKey_.find(storageKey); k != byKey_.end())
            {
                // Torrent::key must follow the map: closeTorrent() finds the byKey_ entry through
                // it, and evictNow() looks up the protected ranges by it.
                torrents_.at(k->second).key = key;
                byKey_[key] = k->second;
                byKey_.erase(k);
            }
    }
    dataCv_.notify_all();
}

void MemStore::closeTorrent(int storage)
{
    {
        std::lock_guard lock(mu_);
        auto it = torrents_.find(storage);
        if (it == torrents_.end())
            return;
        for (auto& p : it->second.pieces)
            dropBuffer(p);
        auto k = byKey_.find(it->second.key);
        // The key may by now belong to a storage opened later, whose entry must survive.
        if (k != byKey_.end() && k->second == storage)
            byKey_.erase(k);
        torrents_.erase(it);
    }
    dataCv_.notify_all();
}

bool MemStore::holdsData(int storage) const
{
    std::lock_guard lock(mu_);
    auto it = torrents_.find(storage);
    if (it == torrents_.end())
        return false;
    return std::ranges::any_of(it->second.pieces, [](const Piece& p) { return p.buf != nullptr; });
}

int MemStore::pieceSize(int storage, int piece) const
{
    std::lock_guard lock(mu_);
    auto it = torrents_.find(storage);
    if (it == torrents_.end() || piece < 0 || piece >= static_cast<int>(it->second.pieces.size()))
        return 0;
    return it->second.pieces[piece].size;
}

// The caller holds mu_, and the pointer is good only until it is released, since closeTorrent()
// destroys the pieces.
MemStore::Piece* MemStore::pieceLocked(int storage, int piece)
{
    auto it = torrents_.find(storage);
    if (it == torrents_.end() || piece < 0 || piece >= static_cast<int>(it->second.pieces.size()))
        return nullptr;
    return &it->second.pieces[piece];
}

// Reuse goes by exact piece length. A reused buffer still carries its former bytes, which is why
// write() tracks blocks and calls markPadding().
std::shared_ptr<PieceBuffer> MemStore::alloc(int size)
{
    {
        std::lock_guard lock(poolMu_);
        auto it = pools_.find(size);
        if (it != pools_.end() && !it->second.empty())
        {
            auto buf = std::move(it->second.back());
            it->second.pop_back();
            pooled_ -= size;
            return buf;
        }
    }
    return std::make_shared<PieceBuffer>(arena_, static_cast<std::size_t>(size));
}

// Callers move their pointer in, so a count of 1 means that nobody else holds the buffer.
void MemStore::free(std::shared_ptr<PieceBuffer> buf)
{
    // A buffer still pinned by a hash job is simply let go; only sole owners are reused.
    if (!buf || buf.use_count() != 1)
        return;
    const int size = static_cast<int>(buf->size());
    std::lock_guard lock(poolMu_);
    pools_[size].push_back(std::move(buf));
    pooled_ += size;
}

void MemStore::markPadding(Piece& p)
{
    // Buffers come unzeroed; the pad bytes take part in the piece's hash.
    std::memset(p.buf->data() + p.dataSize, 0, static_cast<std::size_t>(p.size - p.dataSize));
    // Starts at the first block lying wholly in the pad tail. With size 65536 and dataSize 40000,
    // 40000 / 16384 is 2 with a rest, so only block 3 is marked; block 2 still needs 7232 bytes
    // from a peer.
    for (int b = p.dataSize / blockSize + (p.dataSize % blockSize != 0 ? 1 : 0); b < p.blockCount(); ++b)
        if (!p.blocks[b])
        {
            p.blocks[b] = 1;
            ++p.blocksWritten;
        }
}

// The caller holds mu_. `evicted` is left alone, because only evictNow() may set it, after this
// call.
void MemStore::dropBuffer(Piece& p)
{
    if (p.buf)
    {
        // used_ counts just the buffers pieces hold; one kept for reuse counts in pooled_, outside
        // the budget.
        used_ -= static_cast<std::int64_t>(p.buf->size());
        free(std::move(p.buf));
        p.buf.reset();
    }
    p.blocks.clear();
    p.blocksWritten = 0;
    p.complete = false;
    p.sha1.reset();
    ++p.version;
}

int MemStore::write(int storage, int piece, int offset, std::span<const char> bytes)
{
    std::int64_t used = 0;
    int n = 0;
    {
        std::lock_guard lock(mu_);
        Piece* p = pieceLocked(storage, piece);
        if (p == nullptr || offset < 0 || offset >= p->size)
            return 0; // nothing outside a known piece is ever written
        if (!p->buf)
        {
            // The first write takes memory for the whole piece, and all of it counts against the
            // budget at once.
            p->buf = alloc(p->size);
            p->blocks.assign(static_cast<std::size_t>(p->blockCount()), 0);
            p->blocksWritten = 0;
            markPadding(*p);
            used_ += p->size;
        }
        n = static_cast<int>(std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(p->size - offset)));
        std::memcpy(p->buf->data() + offset, bytes.data(), static_cast<std::size_t>(n));
        // libtorrent writes whole blocks; a block counts as held once its last byte is in (pad
        // bytes aside).
        for (int b = offset / blockSize; b < p->blockCount(); ++b)
        {
            // With dataSize 40000, block 2 ends at 40000 rather than 49152, so 7232 bytes written
            // at 32768 complete it. One call must cover the block from its start; partial writes
            // do not add up.
            const int blockEnd = p->dataEnd(b);
            if (b * blockSize >= offset + n)
                break;
            if (b * blockSize >= offset && blockEnd <= offset + n && !p->blocks[b])
            {
                p->blocks[b] = 1;
                ++p->blocksWritten;
            }
        }
        p->evicted = false;
        p->sha1.reset();
        ++p->version;
        p->accessed = ++tick_;
        used = used_;
    }
    bytesWritten_ += n;
    dataCv_.notify_all();
    // The bytes are already stored, so the budget can be exceeded until the evictor has run. The
    // kick comes after mu_ is released.
    if (used > capacity_)
        kick();
    return n;
}

MemStore::ReadResult MemStore::readAt(int storage, int piece, int offset, std::span<char> out)
{
    std::lock_guard lock(mu_);
    Piece* p = pieceLocked(storage, piece);
    if (p == nullptr || !p->buf || offset < 0 || offset >= static_cast<int>(p->buf->size()))
        return {0, "unexpected EOF"};
    const std::size_t n = std::min(out.size(), p->buf->size() - static_cast<std::size_t>(offset));
    std::memcpy(out.data(), p->buf->data() + offset, n);
    p->accessed = ++tick_;
    if (n < out.size())
        return {n, "EOF"};
    return {n, std::nullopt};
}

std::unique_ptr<char[]> MemStore::copyOut(int storage, int piece, int offset, int length)
{
    std::lock_guard lock(mu_);
    Piece* p = pieceLocked(storage, piece);
    // Unlike readAt(), this gives nothing for a piece not marked complete, even if the requested
    // bytes are there.
    if (p == nullptr || !p->buf || !p->complete || offset < 0 || length < 0 || offset + length > p->size)
        return nullptr;
    auto out = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(length));
    std::memcpy(out.get(), p->buf->data() + offset, static_cast<std::size_t>(length));
    p->accessed = ++tick_;
    return out;
}

void MemStore::markComplete(const TorrentKey& key, int piece, bool complete)
{
    std::lock_guard lock(mu_);
    auto k = byKey_.find(key);
    if (k == byKey_.end())
        return;
    Piece* p = pieceLocked(k->second, piece);
    if (p == nullptr)
        return;
    // A piece without its bytes is never complete.
    p->complete = complete && p->buf != nullptr;
}

bool MemStore::complete(int storage, int piece) const
{
    std::lock_guard lock(mu_);
    auto it = torrents_.find(storage);
    if (it == torrents_.end() || piece < 0 || piece >= static_cast<int>(it->second.pieces.size()))
        return false;
    const Piece& p = it->second.pieces[piece];
    return p.complete && p.buf != nullptr;
}

void MemStore::clearPiece(int storage, int piece)
{
    std::lock_guard lock(mu_);
    Piece* p = pieceLocked(storage, piece);
    if (p == nullptr)
        return;
    std::ranges::fill(p->blocks, 0);
    p->blocksWritten = 0;
    // Pad blocks must be marked again, since no peer sends them and blocksWritten could otherwise
    // never reach blockCount().
    if (p->buf)
        markPadding(*p);
    p->complete = false;
    p->sha1.reset();
    ++p->version;
}

MemStore::Pinned MemStore::pinForHash(int storage, int piece)
{
    std::lock_guard lock(mu_);
    Piece* p = pieceLocked(storage, piece);
    if (p == nullptr)
        return {};
    if (!p->buf || p->blocksWritten < p->blockCount())
    {
        // libtorrent is about to learn that it no longer has this piece (a recheck), so it
        // stops counting as evicted-but-had.
        if (!p->buf)
            p->evicted = false;
        return {};
    }
    // The shared pointer keeps the bytes alive through an eviction, as free() does not reuse a
    // buffer that has another holder.
    Pinned out{p->buf, std::nullopt, p->version};
    if (p->complete)
        out.known = p->sha1;
    return out;
}

void MemStore::rememberHash(int storage, int piece, std::uint64_t version, const std::array<char, 20>& sha1)
{
    std::lock_guard lock(mu_);
    Piece* p = pieceLocked(storage, piece);
    // A write, clear or eviction since pinForHash() has bumped the version, and the stale hash is
    // dropped.
    if (p != nullptr && p->version == version)
        p->sha1 = sha1;
}

std::int64_t MemStore::usedBytes() const
{
    std::lock_guard lock(mu_);
    return used_;
}

std::int64_t MemStore::pooledBytes() const
{
    std::lock_guard lock(poolMu_);
    return pooled_;
}

void MemStore::releasePools()
{
    // Swapped out so that the buffers are destroyed without poolMu_ held. This must precede
    // trim(), which frees only chunks with no slot taken.
    std::map<int, std::vector<std::shared_ptr<PieceBuffer>>> drop;
    {
        std::lock_guard lock(poolMu_);
        drop.swap(pools_);
        pooled_ = 0;
    }
    drop.clear();
    arena_->trim();
}

MemStore::Got MemStore::readBlocks(const TorrentKey& key, int piece, int offset, std::span<char> out, std::stop_token stop,
                                   std::chrono::milliseconds timeout, bool reportEvicted)
{
    std::unique_lock lock(mu_);
    Got got;
    auto attempt = [&]() -> bool
    {
        // A storage that is not there yet may still come: libtorrent creates it with the metadata.
        auto k = byKey_.find(key);
        if (k == byKey_.end())
            return false;
        Piece* p = pieceLocked(k->second, piece);
        if (p == nullptr || offset < 0 || offset >= p->size)
        {
            got.state = Wait::Closed;
            return true;
        }
        if (p->buf)
        {
            std::size_t n = 0;
            const std::size_t want = std::min(out.size(), static_cast<std::size_t>(p->size - offset));
            // Counts the unbroken run of written blocks from offset. At offset 20000 with only
            // block 1 held, n becomes 32768 - 20000 = 12768; if the block containing offset is
            // missing, n stays 0 and the reader waits.
            for (int b = offset / blockSize; b < p->blockCount() && p->blocks[b] && n < want; ++b)
                n = std::min(want, static_cast<std::size_t>(std::min((b + 1) * blockSize, p->size) - offset));
            if (n > 0)
            {
                std::memcpy(out.data(), p->buf->data() + offset, n);
                p->accessed = ++tick_;
                got = {n, Wait::Data};
                return true;
            }
        }
        else if (p->evicted && reportEvicted)
        {
            got.state = Wait::Evicted;
            return true;
        }
        return false;
    };
    // The check runs under mu_ before sleeping and after each wake-up. Its success wins even if
    // the stop token has fired.
    if (dataCv_.wait_for(lock, stop, timeout, attempt))
        return got;
    if (stop.stop_requested())
        return {0, Wait::Stopped};
    return {0, byKey_.contains(key) ? Wait::Timeout : Wait::Closed};
}

// Makes sleeping readers check again; it does not by itself end their wait.
void MemStore::wakeReaders()
{
    dataCv_.notify_all();
}

void MemStore::kick()
{
    {
        std::lock_guard lock(kickMu_);
        // Set under kickMu_, so a kick between the evictor's check and its sleep is not lost.
        kicked_ = true;
    }
    kickCv_.notify_one();
}

void MemStore::evictLoop(std::stop_token stop)
{
    while (true)
    {
        {
            std::unique_lock lock(kickMu_);
            // False means a stop with no kick pending; a pending kick still gets its pass first.
            if (!kickCv_.wait(lock, stop, [&] { return kicked_; }))
                return;
            // Cleared before the pass, so a kick that arrives during it causes another.
            kicked_ = false;
        }
        evictNow();
    }
}

void MemStore::evictNow()
{
    // The engine's lock is taken and released in here, before ours.
    RangeMap ranges = protected_ ? protected_() : RangeMap{};

    std::lock_guard lock(mu_);
    struct Ref
    {
        Torrent* t;
        int index;
    };
    std::vector<Ref> refs;
    std::vector<EvictionCandidate> candidates;
    static const std::vector<PieceRange> none;
    for (auto& [id, t] : torrents_)
    {
        auto r = ranges.find(t.key);
        const auto& prot = r == ranges.end() ? none : r->second;
        for (int i = 0; i < static_cast<int>(t.pieces.size()); ++i)
        {
            const Piece& p = t.pieces[i];
            // Incomplete pieces are no candidates, so they can hold used_ above the capacity after
            // a pass.
            if (!p.buf || !p.complete || inRanges(prot, i))
                continue;
            // The id is the index of the matching entry in refs, so both vectors must grow
            // together. The Torrent pointers stay good because mu_ is held to the end.
            candidates.push_back({refs.size(), p.size, p.accessed});
            refs.push_back({&t, i});
        }
    }
    for (std::size_t id : chooseVictims(std::move(candidates), used_, capacity_))
    {
        Piece& p = refs[id].t->pieces[refs[id].index];
        dropBuffer(p);
        // libtorrent still counts the piece as had; a reader that needs it again makes the
        // engine have libtorrent forget it.
        p.evicted = true;
        ++piecesEvicted_;
    }
}

} // namespace nemra::engine
