/*
 * Hands out piece memory as fixed-size slots cut from large chunks, and wraps a slot in a
 * PieceBuffer that returns it when destroyed. Free slots are listed by slot size, while each chunk
 * counts its taken slots, and trim() frees those at zero. One mutex guards both maps.
 */
#include "engine/piece_arena.h"

#include <algorithm>
#include <bit>
#include <new>

#include "core/platform.h"

namespace nemra::engine
{

namespace
{
constexpr std::size_t minSlot = 16 * 1024;
constexpr std::size_t chunkBytes = platform::largeChunkBytes;
} // namespace

// Each PieceBuffer shares ownership of the arena, so this runs after the last buffer is gone.
PieceArena::~PieceArena()
{
    for (auto& [p, c] : chunks_)
        platform::freeLarge(p, c.bytes);
}

std::size_t PieceArena::slotBytes(std::size_t size)
{
    if (size >= chunkBytes)
        return (size + chunkBytes - 1) / chunkBytes * chunkBytes;
    // 20000 bytes get a 32768-byte slot, and 5000 get the 16384 minimum.
    return std::max(minSlot, std::bit_ceil(size));
}

char* PieceArena::take(std::size_t size)
{
    const std::size_t slot = slotBytes(std::max<std::size_t>(size, 1));
    std::lock_guard lock(mu_);
    auto& free = free_[slot];
    if (free.empty())
    {
        const std::size_t bytes = std::max(slot, chunkBytes);
        auto* base = static_cast<char*>(platform::allocateLarge(bytes));
        if (base == nullptr)
            return nullptr;
        chunks_[base] = Chunk{bytes, slot, 0};
        reserved_ += bytes;
        // Handed out from the front, so the chunk's first pages are touched first.
        for (std::size_t off = bytes; off >= slot; off -= slot)
            free.push_back(base + off - slot);
    }
    char* p = free.back();
    free.pop_back();
    // The last chunk starting at or below p is the one that contains it.
    auto it = std::prev(chunks_.upper_bound(p));
    ++it->second.taken;
    return p;
}

void PieceArena::give(char* p, std::size_t size)
{
    if (p == nullptr)
        return;
    std::lock_guard lock(mu_);
    auto it = chunks_.upper_bound(p);
    if (it == chunks_.begin())
        return;
    --it;
    --it->second.taken;
    free_[slotBytes(std::max<std::size_t>(size, 1))].push_back(p);
}

void PieceArena::trim()
{
    std::lock_guard lock(mu_);
    for (auto it = chunks_.begin(); it != chunks_.end();)
    {
        if (it->second.taken > 0)
        {
            ++it;
            continue;
        }
        char* base = it->first;
        const Chunk c = it->second;
        auto& free = free_[c.slot];
        // The chunk's slots must leave the free list before its memory goes, or take() would hand
        // out freed addresses.
        std::erase_if(free, [&](char* p) { return p >= base && p < base + c.bytes; });
        platform::freeLarge(base, c.bytes);
        reserved_ -= c.bytes;
        it = chunks_.erase(it);
    }
}

std::size_t PieceArena::reservedBytes() const
{
    std::lock_guard lock(mu_);
    return reserved_;
}

PieceBuffer::PieceBuffer(std::shared_ptr<PieceArena> arena, std::size_t size)
    : arena_(std::move(arena))
    , data_(arena_->take(size))
    , size_(size)
{
    // The destructor does not run after this throw, so nothing is given back.
    if (data_ == nullptr)
        throw std::bad_alloc();
}

PieceBuffer::~PieceBuffer()
{
    arena_->give(data_, size_);
}

} // namespace nemra::engine
