#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace nemra::engine
{

// Piece memory carved out of large aligned chunks (see platform::allocateLarge). Pieces smaller
// than a chunk share one, in slots of the next power of two; larger ones get whole chunks. The
// store reuses piece buffers itself, so chunks are only given back by trim().
class PieceArena
{
public:
    PieceArena() = default;
    ~PieceArena();
    PieceArena(const PieceArena&) = delete;
    PieceArena& operator=(const PieceArena&) = delete;

    // Memory for `size` bytes; nullptr when the system has none.
    char* take(std::size_t size);
    // Returns what take(size) gave.
    void give(char* p, std::size_t size);
    // Frees the chunks none of whose slots are taken.
    void trim();
    std::size_t reservedBytes() const;

    static std::size_t slotBytes(std::size_t size);

private:
    struct Chunk
    {
        std::size_t bytes = 0;
        std::size_t slot = 0;
        int taken = 0;
    };

    mutable std::mutex mu_;
    std::map<char*, Chunk> chunks_;                  // by start address
    std::map<std::size_t, std::vector<char*>> free_; // by slot size
    std::size_t reserved_ = 0;
};

// The bytes of one piece. Never zero-filled by us: no byte is read before libtorrent wrote it.
class PieceBuffer
{
public:
    PieceBuffer(std::shared_ptr<PieceArena> arena, std::size_t size);
    ~PieceBuffer();
    PieceBuffer(const PieceBuffer&) = delete;
    PieceBuffer& operator=(const PieceBuffer&) = delete;

    char* data() { return data_; }
    [[nodiscard]] const char* data() const { return data_; }
    [[nodiscard]] std::size_t size() const { return size_; }

private:
    std::shared_ptr<PieceArena> arena_; // outlives the store when a hash job still pins us
    char* data_;
    std::size_t size_;
};

} // namespace nemra::engine
