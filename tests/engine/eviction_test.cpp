/*
 * Pins the arithmetic that decides which cached pieces stay and which go. Reader positions become
 * piece ranges that must be kept, and a list of candidates is cut to the oldest ones that bring
 * the cache down to 90% of its capacity.
 */
#include "engine/eviction.h"

#include <gtest/gtest.h>

namespace nemra::engine
{
namespace
{

constexpr std::int64_t MiB = 1 << 20;

TorrentKey key(char c)
{
    TorrentKey k;
    for (int i = 0; i < 20; ++i)
        k[i] = static_cast<std::uint8_t>(c);
    return k;
}

TEST(ProtectedRanges, ReaderWindows)
{
    struct Row
    {
        const char* name;
        std::int64_t fileOffset;
        std::int64_t pos;
        int readers;
        // First piece and one past the last. At 100 MiB the window runs from (100-32)/4 = 17 to
        // (100+256)/4+1 = 90.
        PieceRange want;
    };
    // cache 1024 MiB, 4 MiB pieces, readahead 256 MiB.
    const Row rows[] = {
        {"reader at the start", 0, 0, 1, {0, 65}},
        {"back window capped at 32 MiB", 0, 100 * MiB, 1, {17, 90}},
        {"window never starts before the file", 10 * MiB, 1 * MiB, 1, {2, 67}},
        {"four readers share the cache: ra 128 MiB", 0, 100 * MiB, 4, {17, 58}},
        {"end is not clamped to the torrent", 0, 1000 * MiB, 1, {242, 315}},
    };
    for (const auto& row : rows)
    {
        std::vector<TorrentReaders> ts{{key('a'), 4 * MiB, {}}};
        // Readers at the same position still get a range each; the ranges are not merged.
        for (int i = 0; i < row.readers; ++i)
            ts[0].readers.push_back({row.fileOffset, row.pos});
        const RangeMap got = protectedRanges(ts, 256 * MiB, 1024 * MiB, row.readers);
        ASSERT_EQ(got.size(), 1u) << row.name;
        ASSERT_EQ(got.at(key('a')).size(), static_cast<std::size_t>(row.readers)) << row.name;
        EXPECT_EQ(got.at(key('a'))[0], row.want) << row.name;
    }
}

TEST(ProtectedRanges, CountsReadersOfOtherTorrentsAndSkipsIdleOnes)
{
    std::vector<TorrentReaders> ts{
        {key('a'), 4 * MiB, {{0, 0}}},
        {key('b'), 4 * MiB, {{0, 0}, {0, 400 * MiB}, {0, 800 * MiB}}},
        {key('c'), 4 * MiB, {}},
    };
    // The count covers all torrents, so the lone reader of the first one also gets 128 MiB of
    // readahead: 128/4+1 = 33.
    const RangeMap got = protectedRanges(ts, 256 * MiB, 1024 * MiB, 4);
    EXPECT_EQ(got.count(key('c')), 0u);
    EXPECT_EQ(got.at(key('a')), (std::vector<PieceRange>{{0, 33}}));
    // 800 MiB: back min(32, 32) MiB -> 768 MiB = piece 192; (800+128)/4+1 = 233.
    EXPECT_EQ(got.at(key('b'))[2], (PieceRange{192, 233}));
    EXPECT_TRUE(inRanges(got.at(key('b')), 232));
    EXPECT_FALSE(inRanges(got.at(key('b')), 233));
}

TEST(ChooseVictims, OldestFirstDownToNinetyPercent)
{
    // 1000 MiB of 4 MiB pieces plus one more written: 1004 MiB held, capacity 1000 MiB.
    std::vector<EvictionCandidate> cands;
    for (std::size_t i = 0; i < 251; ++i)
        cands.push_back({i, 4 * MiB, static_cast<std::int64_t>(1000 - i)}); // id 250 is the oldest
    // 25 victims would leave 904 MiB, still above the 900 MiB target, so a 26th goes.
    const auto victims = chooseVictims(cands, 1004 * MiB, 1000 * MiB);
    // 1004 - 26*4 = 900 <= 900.
    ASSERT_EQ(victims.size(), 26u);
    EXPECT_EQ(victims.front(), 250u);
    EXPECT_EQ(victims.back(), 225u);
}

TEST(ChooseVictims, NothingWhenUnderThresholdOrNoCandidates)
{
    // Exactly 90% held is already low enough.
    EXPECT_TRUE(chooseVictims({{0, MiB, 1}}, 900 * MiB, 1000 * MiB).empty());
    // Being over capacity without candidates yields an empty list, not an error.
    EXPECT_TRUE(chooseVictims({}, 2000 * MiB, 1000 * MiB).empty());
}

} // namespace
} // namespace nemra::engine
