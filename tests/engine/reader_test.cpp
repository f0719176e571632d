/*
 * Drives a Reader against an in-memory host whose bytes follow a formula, so that a test can check
 * both what a read returns and what the reader asked of its host. A test fills the held and
 * evicted sets, which decide whether readBlocks gives data, reports an eviction or waits. fileOf
 * then builds a reader over a file that starts in the middle of a piece, and the host's records of
 * windows, forgets and closes show how the reader behaved.
 */
#include "engine/reader.h"

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

namespace nemra::engine
{
namespace
{

using namespace std::chrono_literals;

// A torrent of 10 pieces of 100 bytes, byte i = i % 251, with the pieces the test says are held.
class FakeTorrent final : public ReaderHost
{
public:
    static constexpr int pieceLength = 100;

    bool closed() const override { return gone; }
    std::int64_t readahead(std::int64_t wanted) const override { return wanted; }
    void setWindow(const Reader&, const Window& w) override
    {
        std::lock_guard lock(mu);
        windows.push_back(w);
    }
    MemStore::Got readBlocks(int piece, int offset, std::span<char> out, std::stop_token stop,
                             std::chrono::milliseconds timeout, bool reportEvicted) override
    {
        std::unique_lock lock(mu);
        if (held.contains(piece))
        {
            // One call stops at the piece's end, so the reader has to call again for the next
            // piece. At offset 50 with 400 bytes wanted, n is min(400, 100 - 50) = 50.
            const std::size_t n = std::min<std::size_t>(out.size(), static_cast<std::size_t>(pieceLength - offset));
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<char>((piece * pieceLength + offset + static_cast<int>(i)) % 251);
            return {n, MemStore::Wait::Data};
        }
        if (evicted.contains(piece) && reportEvicted)
            return {0, MemStore::Wait::Evicted};
        // Nothing notifies this local condition variable and its predicate stays false, so only
        // the timeout or a stop request ends the wait. mu is released meanwhile.
        std::condition_variable_any cv;
        cv.wait_for(lock, stop, timeout, [] { return false; });
        return {0, stop.stop_requested() ? MemStore::Wait::Stopped : MemStore::Wait::Timeout};
    }
    void forget() override
    {
        std::lock_guard lock(mu);
        ++forgets;
        // The recheck and the fetch that follow, in one go.
        for (int p : evicted)
            held.insert(p);
        evicted.clear();
    }
    void hurry(int) override {}
    void readerClosed(const Reader&) override { ++closes; }

    std::mutex mu;
    std::set<int> held, evicted;
    std::vector<Window> windows;
    int forgets = 0;
    int closes = 0;
    bool gone = false;
};

// A file of 500 bytes from torrent offset 150 (pieces 1 to 6).
std::unique_ptr<Reader> fileOf(const std::shared_ptr<FakeTorrent>& t)
{
    auto r = std::make_unique<Reader>(t, ReaderFile{"ab", 3, "f.mkv", 150, 500, FakeTorrent::pieceLength});
    r->setReadahead(200);
    return r;
}

bool sameBytes(std::span<const char> got, std::int64_t torrentOffset)
{
    // The formula of readBlocks, counted from the torrent's start. It repeats after 251 bytes, so
    // data from a neighbouring piece, 100 bytes off, would not match.
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != static_cast<char>((torrentOffset + static_cast<std::int64_t>(i)) % 251))
            return false;
    return true;
}

TEST(Reader, ReadsAcrossPiecesMovesItsWindowAndEndsAtTheFilesEnd)
{
    auto t = std::make_shared<FakeTorrent>();
    t->held = {1, 2, 3, 4, 5, 6};
    auto r = fileOf(t);
    std::vector<char> buf(400);
    // Torrent offsets 150 to 549 touch pieces 1 to 5, hence five windows. With 200 bytes of
    // readahead the first one reaches offset 350, which lies in piece 3.
    auto got = r->read(Context::background(), buf);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 400u);
    EXPECT_TRUE(sameBytes(buf, 150));
    EXPECT_EQ(r->pos(), 400);
    // One window per piece entered, each from the reader's piece to its readahead.
    ASSERT_EQ(t->windows.size(), 5u);
    EXPECT_EQ(t->windows.front().first, 1);
    EXPECT_EQ(t->windows.front().last, 3);
    EXPECT_EQ(t->windows.back().first, 5);

    ASSERT_EQ(*r->seek(-10, Reader::Whence::End), 490);
    // File position 490 is torrent offset 640, in piece 6, and only 10 bytes are left for the
    // 400-byte buffer.
    got = r->read(Context::background(), buf);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 10u);
    EXPECT_TRUE(sameBytes(std::span(buf).first(10), 640));
    EXPECT_EQ(*r->read(Context::background(), buf), 0u);
    EXPECT_FALSE(r->seek(-1, Reader::Whence::Start));
    // The refused seek left the position at 500, so going back 500 lands on 0.
    EXPECT_EQ(*r->seek(-500, Reader::Whence::Current), 0);
}

TEST(Reader, AnEvictedPieceIsForgottenOnceAndReadAgain)
{
    auto t = std::make_shared<FakeTorrent>();
    t->held = {1};
    t->evicted = {2};
    auto r = fileOf(t);
    ASSERT_TRUE(r->seek(60, Reader::Whence::Start)); // torrent offset 210, piece 2
    std::vector<char> buf(50);
    // The deadline keeps the test from hanging if the reader never calls forget, the step that
    // moves piece 2 into held.
    auto got = r->read(Context::background().withTimeout(10s), buf);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, 50u);
    EXPECT_TRUE(sameBytes(buf, 210));
    EXPECT_EQ(t->forgets, 1);
}

TEST(Reader, CancellingAWaitLeavesThePosition)
{
    auto t = std::make_shared<FakeTorrent>();
    auto r = fileOf(t);
    ASSERT_TRUE(r->seek(100, Reader::Whence::Start));
    auto ctx = Context::background().withCancel();
    std::vector<char> buf(10);
    // The task uses r, ctx and buf by reference. The future is declared after them and its
    // destructor waits for the task, so they outlive it.
    auto reading = std::async(std::launch::async, [&] { return r->read(ctx, buf); });
    EXPECT_EQ(reading.wait_for(100ms), std::future_status::timeout);
    ctx.cancel();
    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
    auto got = reading.get();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(Errc::Canceled)) << got.error().message;
    EXPECT_EQ(r->pos(), 100);
}

TEST(Reader, ClosesOnceAndNotAfterTheEngine)
{
    auto t = std::make_shared<FakeTorrent>();
    t->held = {1};
    {
        auto r = fileOf(t);
        ASSERT_TRUE(r->close());
        ASSERT_TRUE(r->close());
        std::vector<char> buf(10);
        auto got = r->read(Context::background(), buf);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, "reader is closed");
    }
    // Two close calls and the destructor at the block's end reach the host as one.
    EXPECT_EQ(t->closes, 1);

    auto r = fileOf(t);
    // From here closed() returns true: reads fail, yet destroying the reader still reaches
    // readerClosed.
    t->gone = true;
    std::vector<char> buf(10);
    auto got = r->read(Context::background(), buf);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "torrent is not open");
    r.reset();
    EXPECT_EQ(t->closes, 2); // the destructor closes
}

} // namespace
} // namespace nemra::engine
