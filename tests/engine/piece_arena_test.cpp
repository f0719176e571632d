#include "engine/piece_arena.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "core/platform.h"

namespace nemra::engine
{
namespace
{

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * 1024;

TEST(PieceArena, SlotSizes)
{
    struct Case
    {
        std::size_t size;
        std::size_t slot;
    };
    for (auto c : std::vector<Case>{{1, 16 * KiB},
                                    {16 * KiB, 16 * KiB},
                                    {16 * KiB + 1, 32 * KiB},
                                    {MiB, MiB},
                                    {MiB - 5, MiB},
                                    {2 * MiB, 2 * MiB},
                                    {3 * MiB, 4 * MiB},
                                    {16 * MiB, 16 * MiB},
                                    {16 * MiB + 1, 18 * MiB}})
        EXPECT_EQ(PieceArena::slotBytes(c.size), c.slot) << c.size;
}

// Pieces of one size share chunks without overlapping, every byte of each is usable, and given
// back memory is reused before a new chunk is taken.
TEST(PieceArena, SlotsShareChunksWithoutOverlapAndAreReused)
{
    PieceArena arena;
    std::vector<char*> pieces;
    for (int i = 0; i < 5; ++i)
    {
        char* p = arena.take(MiB);
        ASSERT_NE(p, nullptr);
        std::memset(p, 'a' + i, MiB);
        pieces.push_back(p);
    }
    EXPECT_EQ(arena.reservedBytes(), 3 * platform::largeChunkBytes);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(pieces[i][0], 'a' + i);
        EXPECT_EQ(pieces[i][MiB - 1], 'a' + i);
    }
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pieces[0]) % platform::largeChunkBytes, 0u);
    EXPECT_EQ(std::set<char*>(pieces.begin(), pieces.end()).size(), pieces.size());

    arena.give(pieces[3], MiB);
    EXPECT_EQ(arena.take(MiB - 100), pieces[3]); // the same slot size
    EXPECT_EQ(arena.reservedBytes(), 3 * platform::largeChunkBytes);

    // A piece larger than a chunk gets chunks of its own.
    char* big = arena.take(3 * MiB);
    ASSERT_NE(big, nullptr);
    std::memset(big, 'z', 3 * MiB);
    EXPECT_EQ(arena.reservedBytes(), 5 * platform::largeChunkBytes);
    for (char* p : pieces)
        EXPECT_NE(p[0], 'z');
}

TEST(PieceArena, TrimFreesOnlyChunksWithNothingTaken)
{
    PieceArena arena;
    char* a = arena.take(MiB);
    char* b = arena.take(MiB); // same chunk as a
    char* c = arena.take(MiB); // a second chunk
    char* d = arena.take(4 * MiB);
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(arena.reservedBytes(), 4 * platform::largeChunkBytes);

    arena.give(a, MiB);
    arena.give(c, MiB);
    arena.give(d, 4 * MiB);
    arena.trim();
    // b keeps its chunk; c's and d's go.
    EXPECT_EQ(arena.reservedBytes(), platform::largeChunkBytes);
    std::memset(b, 'b', MiB);
    // The freed slot of the kept chunk is still handed out, the trimmed ones never again.
    EXPECT_EQ(arena.take(MiB), a);
    char* fresh = arena.take(MiB);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(arena.reservedBytes(), 2 * platform::largeChunkBytes);
    EXPECT_EQ(b[0], 'b');
}

TEST(PieceBuffer, GivesItsMemoryBackWhenDestroyed)
{
    auto arena = std::make_shared<PieceArena>();
    char* first = nullptr;
    {
        PieceBuffer buf(arena, 256 * KiB);
        first = buf.data();
        EXPECT_EQ(buf.size(), 256 * KiB);
    }
    PieceBuffer again(arena, 200 * KiB);
    EXPECT_EQ(again.data(), first);
    EXPECT_EQ(arena->reservedBytes(), platform::largeChunkBytes);
}

} // namespace
} // namespace nemra::engine
