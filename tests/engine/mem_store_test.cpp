#include "engine/mem_store.h"

#include <thread>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace nemra::engine
{
namespace
{

using namespace std::chrono_literals;
constexpr int KiB = 1024;

TorrentKey key(char c)
{
    TorrentKey k;
    for (int i = 0; i < 20; ++i)
        k[i] = static_cast<std::uint8_t>(c);
    return k;
}

std::vector<char> bytes(int n, char fill)
{
    return std::vector<char>(static_cast<std::size_t>(n), fill);
}

// Writes a whole piece and marks it complete, as libtorrent does after the hash check.
void fill(MemStore& s, int storage, const TorrentKey& k, int piece, int size, char c)
{
    auto b = bytes(size, c);
    ASSERT_EQ(s.write(storage, piece, 0, b), size);
    s.markComplete(k, piece, true);
}

TEST(MemStore, ReadsAndEofs)
{
    MemStore s(1 << 20);
    const int id = s.openTorrent(key('a'), {64 * KiB, 10});
    std::vector<char> out(64 * KiB);

    auto r = s.readAt(id, 0, 0, out);
    EXPECT_EQ(r.n, 0u);
    EXPECT_EQ(r.err, "unexpected EOF");

    ASSERT_EQ(s.write(id, 0, 16 * KiB, bytes(16 * KiB, 'x')), 16 * KiB);
    EXPECT_EQ(s.usedBytes(), 64 * KiB); // the whole piece is allocated on first write
    r = s.readAt(id, 0, 60 * KiB, out);
    EXPECT_EQ(r.n, 4u * KiB);
    EXPECT_EQ(r.err, "EOF");
    r = s.readAt(id, 0, 16 * KiB, std::span(out).first(16 * KiB));
    EXPECT_EQ(r.n, 16u * KiB);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(out[0], 'x');
    r = s.readAt(id, 0, 64 * KiB, out);
    EXPECT_EQ(r.err, "unexpected EOF");

    // Writes are cut at the piece's end; nothing lands beyond it.
    EXPECT_EQ(s.write(id, 1, 4, bytes(100, 'y')), 6);
    EXPECT_EQ(s.write(id, 1, 10, bytes(1, 'y')), 0);
    EXPECT_EQ(s.usedBytes(), 64 * KiB + 10);
}

TEST(MemStore, CompletionNeedsBytes)
{
    MemStore s(1 << 20);
    const int id = s.openTorrent(key('a'), {16 * KiB, 16 * KiB});
    s.markComplete(key('a'), 0, true);
    EXPECT_FALSE(s.complete(id, 0));
    fill(s, id, key('a'), 1, 16 * KiB, 'z');
    EXPECT_TRUE(s.complete(id, 1));
    s.markComplete(key('a'), 1, false);
    EXPECT_FALSE(s.complete(id, 1));
}

TEST(MemStore, EvictsLeastRecentlyUsedUnprotectedCompletePieces)
{
    constexpr int piece = 64 * KiB;
    // Declared before the store: the store's eviction task may still be asking for it while
    // the store is destroyed.
    RangeMap prot;
    prot[key('a')] = {{0, 2}};
    MemStore s(10 * piece); // eviction target: 9 pieces
    s.setProtected([&] { return prot; });
    const int id = s.openTorrent(key('a'), std::vector<int>(20, piece));
    for (int i = 0; i < 10; ++i)
        fill(s, id, key('a'), i, piece, static_cast<char>('a' + i));
    // Touch piece 2 so piece 3 becomes the oldest unprotected one.
    std::vector<char> out(16);
    s.readAt(id, 2, 0, out);
    // An incomplete piece is never a candidate.
    ASSERT_EQ(s.write(id, 10, 0, bytes(16 * KiB, 'k')), 16 * KiB);
    ASSERT_EQ(s.write(id, 11, 0, bytes(piece, 'l')), piece);
    s.markComplete(key('a'), 11, true);

    s.evictNow();
    EXPECT_LE(s.usedBytes(), 9 * piece);
    EXPECT_EQ(s.piecesEvicted(), 3);
    for (int i : {0, 1, 2, 10, 11})
        EXPECT_NE(s.readAt(id, i, 0, out).n, 0u) << "piece " << i << " should stay";
    for (int i : {3, 4, 5})
    {
        EXPECT_FALSE(s.complete(id, i));
        EXPECT_EQ(s.readAt(id, i, 0, out).err, "unexpected EOF") << "piece " << i << " should go";
    }
    // Evicted pieces come back when written again.
    fill(s, id, key('a'), 3, piece, 'd');
    EXPECT_EQ(s.readAt(id, 3, 0, out).n, out.size());
}

TEST(MemStore, NothingEvictableLeavesStoreOverBudget)
{
    constexpr int piece = 64 * KiB;
    RangeMap prot; // outlives the store's eviction task, as above
    prot[key('a')] = {{0, 2}};
    MemStore s(2 * piece);
    s.setProtected([&] { return prot; });
    const int id = s.openTorrent(key('a'), std::vector<int>(4, piece));
    fill(s, id, key('a'), 0, piece, 'a');
    fill(s, id, key('a'), 1, piece, 'b');
    ASSERT_EQ(s.write(id, 2, 0, bytes(piece, 'c')), piece); // not yet complete
    s.evictNow();
    EXPECT_EQ(s.usedBytes(), 3 * piece);
    EXPECT_EQ(s.piecesEvicted(), 0);
}

TEST(MemStore, EvictionTaskRunsWhenAWriteGoesOverBudget)
{
    constexpr int piece = 64 * KiB;
    MemStore s(4 * piece);
    const int id = s.openTorrent(key('a'), std::vector<int>(8, piece));
    for (int i = 0; i < 4; ++i)
        fill(s, id, key('a'), i, piece, 'a');
    // The fifth piece takes the store over budget; it stays incomplete, so whenever the pass runs
    // it can only free the four complete ones, oldest first.
    ASSERT_EQ(s.write(id, 4, 0, bytes(piece, 'b')), piece);
    EXPECT_TRUE(test::waitFor([&] { return s.usedBytes() <= 4 * piece * 9 / 10; }, 5s)) << s.usedBytes();
    EXPECT_GT(s.pooledBytes(), 0);
    // The next piece reuses a pooled buffer instead of allocating.
    const auto pooled = s.pooledBytes();
    fill(s, id, key('a'), 6, piece, 'c');
    EXPECT_EQ(s.pooledBytes(), pooled - piece);
    s.releasePools();
    EXPECT_EQ(s.pooledBytes(), 0);
}

TEST(MemStore, ClosingOneTorrentLeavesOthers)
{
    MemStore s(1 << 20);
    const int a = s.openTorrent(key('a'), {16 * KiB, 16 * KiB});
    const int b = s.openTorrent(key('b'), {32 * KiB});
    fill(s, a, key('a'), 0, 16 * KiB, 'a');
    fill(s, a, key('a'), 1, 16 * KiB, 'a');
    fill(s, b, key('b'), 0, 32 * KiB, 'b');
    s.closeTorrent(a);
    EXPECT_EQ(s.usedBytes(), 32 * KiB);
    EXPECT_FALSE(s.holdsData(a));
    EXPECT_TRUE(s.holdsData(b));
    std::vector<char> out(8);
    EXPECT_EQ(s.readBlocks(key('a'), 0, 0, out, {}, 1ms).state, MemStore::Wait::Closed);
}

TEST(MemStore, ReaderGetsBlocksBeforeThePieceCompletes)
{
    MemStore s(1 << 20);
    const int id = s.openTorrent(key('a'), {64 * KiB});
    std::vector<char> out(64 * KiB);
    std::jthread writer(
        [&]
        {
            std::this_thread::sleep_for(20ms);
            s.write(id, 0, 0, bytes(16 * KiB, 'a'));
            s.write(id, 0, 32 * KiB, bytes(16 * KiB, 'c'));
        });
    auto got = s.readBlocks(key('a'), 0, 100, out, {}, 10s);
    ASSERT_EQ(got.state, MemStore::Wait::Data);
    // Only the contiguous held blocks from the offset: block 1 is still missing.
    EXPECT_EQ(got.n, 16u * KiB - 100);
    writer.join();
    got = s.readBlocks(key('a'), 0, 32 * KiB + 5, out, {}, 1ms);
    EXPECT_EQ(got.n, 16u * KiB - 5);
    EXPECT_EQ(out[0], 'c');
}

TEST(MemStore, ReaderWaitEndsOnStopAndSeesEviction)
{
    MemStore s(64 * KiB);
    const int id = s.openTorrent(key('a'), {64 * KiB, 64 * KiB});
    std::vector<char> out(16);
    std::stop_source stop;
    std::jthread canceller(
        [&]
        {
            std::this_thread::sleep_for(20ms);
            stop.request_stop();
        });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.readBlocks(key('a'), 0, 0, out, stop.get_token(), 30s).state, MemStore::Wait::Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);

    fill(s, id, key('a'), 0, 64 * KiB, 'a');
    fill(s, id, key('a'), 1, 64 * KiB, 'b');
    s.evictNow();
    EXPECT_EQ(s.readBlocks(key('a'), 0, 0, out, {}, 1ms).state, MemStore::Wait::Evicted);
    // Once a recheck has asked for its hash, libtorrent no longer counts it as had.
    EXPECT_FALSE(s.pinForHash(id, 0).bytes);
    EXPECT_EQ(s.readBlocks(key('a'), 0, 0, out, {}, 1ms).state, MemStore::Wait::Timeout);
}

TEST(MemStore, RemembersHashOfPassedPieces)
{
    MemStore s(1 << 20);
    const int id = s.openTorrent(key('a'), {16 * KiB});
    ASSERT_EQ(s.write(id, 0, 0, bytes(16 * KiB, 'a')), 16 * KiB);
    auto pin = s.pinForHash(id, 0);
    ASSERT_TRUE(pin.bytes);
    EXPECT_FALSE(pin.known);
    const std::array<char, 20> h{1, 2, 3};
    s.rememberHash(id, 0, pin.version, h);
    EXPECT_FALSE(s.pinForHash(id, 0).known) << "only pieces that passed answer from memory";
    s.markComplete(key('a'), 0, true);
    EXPECT_EQ(s.pinForHash(id, 0).known, h);
    // New bytes make the remembered hash stale.
    s.write(id, 0, 0, bytes(16 * KiB, 'b'));
    EXPECT_FALSE(s.pinForHash(id, 0).known);
    // A hash computed over bytes that changed meanwhile is not kept.
    pin = s.pinForHash(id, 0);
    s.write(id, 0, 0, bytes(16 * KiB, 'c'));
    s.rememberHash(id, 0, pin.version, h);
    EXPECT_FALSE(s.pinForHash(id, 0).known);
}

// Hybrid and v2 torrents pad every file to a piece; no peer sends the pad bytes.
TEST(MemStore, PadTailsCountAsHeldZeros)
{
    MemStore s(1 << 20);
    // Piece 0: 20 KiB + 7 of data, then padding; piece 1 has none.
    const int id = s.openTorrent(key('a'), {64 * KiB, 64 * KiB}, {44 * KiB - 7, 0});
    EXPECT_EQ(s.write(id, 0, 0, bytes(16 * KiB, 'x')), 16 * KiB);
    EXPECT_FALSE(s.pinForHash(id, 0).bytes) << "the block holding the data's tail is missing";
    // libtorrent writes the tail block with only the data's bytes.
    EXPECT_EQ(s.write(id, 0, 16 * KiB, bytes(4 * KiB + 7, 'y')), 4 * KiB + 7);
    auto pin = s.pinForHash(id, 0);
    ASSERT_TRUE(pin.bytes);
    const std::string piece(pin.bytes->data(), pin.bytes->size());
    EXPECT_EQ(piece, std::string(16 * KiB, 'x') + std::string(4 * KiB + 7, 'y') + std::string(44 * KiB - 7, '\0'));
    // After a failed hash the pad still counts.
    s.clearPiece(id, 0);
    EXPECT_EQ(s.write(id, 0, 0, bytes(20 * KiB + 7, 'z')), 20 * KiB + 7);
    EXPECT_TRUE(s.pinForHash(id, 0).bytes);

    EXPECT_EQ(s.write(id, 1, 0, bytes(48 * KiB, 'w')), 48 * KiB);
    EXPECT_FALSE(s.pinForHash(id, 1).bytes);
}

// libtorrent registers a hybrid torrent's storage under its cut v2 hash; the engine names it by
// the v1 hash, before or after the storage comes.
TEST(MemStore, StorageKnownByTheEnginesName)
{
    MemStore s(1 << 20);
    std::vector<char> out(8);
    const int late = s.openTorrent(key('2'), {16 * KiB});
    ASSERT_EQ(s.write(late, 0, 0, bytes(16 * KiB, 'l')), 16 * KiB);
    s.nameTorrent(key('2'), key('1'));
    EXPECT_EQ(s.readBlocks(key('1'), 0, 0, out, {}, 1ms).state, MemStore::Wait::Data);
    EXPECT_EQ(s.readBlocks(key('2'), 0, 0, out, {}, 1ms).state, MemStore::Wait::Closed);
    s.markComplete(key('1'), 0, true);
    EXPECT_TRUE(s.complete(late, 0));

    s.nameTorrent(key('4'), key('3'));
    const int early = s.openTorrent(key('4'), {16 * KiB});
    ASSERT_EQ(s.write(early, 0, 0, bytes(16 * KiB, 'e')), 16 * KiB);
    EXPECT_EQ(s.readBlocks(key('3'), 0, 0, out, {}, 1ms).state, MemStore::Wait::Data);
    EXPECT_EQ(out[0], 'e');
    s.closeTorrent(early);
    EXPECT_EQ(s.readBlocks(key('3'), 0, 0, out, {}, 1ms).state, MemStore::Wait::Closed);
}

} // namespace
} // namespace nemra::engine
