/*
 * Tests preloading, which fetches the start and the end of a file from the swarm before playback.
 * The pure functions for sizes and JSON are checked alone; the rest runs a StreamService against a
 * loopback seeder and follows a run through status(): started, ready, failed, cancelled or
 * forgotten. Runs are keyed by the hash as spelled plus the file index. The stream count of the
 * torrent, read with streamsOf, shows whether a run's reader is still open.
 */
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/preload.h"
#include "stream/fixture.h"
#include "support/sandbox.h"
#include "swarm/swarm.h"

namespace nemra::test
{
namespace
{

using namespace std::chrono_literals;
using engine::preloadSizes;

TEST(PreloadSizes, HeadAndTail)
{
    constexpr std::int64_t MiB = 1024 * 1024;
    // The head is the first 12 MiB or the whole file if that is less, and the tail is what
    // remains, up to 1 MiB. For 700 MiB that makes 13 MiB, or 13,631,488 bytes; for 12 MiB +
    // 500,000 the tail is just the 500,000.
    struct Case
    {
        std::int64_t size, head, tail, total;
    } cases[] = {
        {700 * MiB, 12 * MiB, MiB, 13'631'488}, // last MiB and first 12 MiB
        {5'000'000, 5'000'000, 0, 5'000'000},   // head only
        {0, 0, 0, 0},
        {12 * MiB, 12 * MiB, 0, 12 * MiB},
        {12 * MiB + 500'000, 12 * MiB, 500'000, 12 * MiB + 500'000}, // whole, as head and tail
        {13 * MiB, 12 * MiB, MiB, 13 * MiB},
    };
    for (const auto& c : cases)
    {
        auto p = preloadSizes(c.size);
        EXPECT_EQ(p.head, c.head) << c.size;
        EXPECT_EQ(p.tail, c.tail) << c.size;
        EXPECT_EQ(p.total, c.total) << c.size;
    }
}

TEST(PreloadStatusJson, ErrorOnlyWhenSet)
{
    engine::PreloadStatus s{5, 10, false, 3, ""};
    EXPECT_EQ(engine::toJson(s).dump(), R"({"done":5,"total":10,"ready":false,"peers":3})");
    s.error = "no data from peers";
    EXPECT_EQ(engine::toJson(s).dump(), R"({"done":5,"total":10,"ready":false,"peers":3,"error":"no data from peers"})");
}

// Returns -1 when the engine does not have the torrent, which differs from 0, a torrent with no
// open reader. The hash must be spelled as the engine reports it.
int streamsOf(engine::Engine& e, const std::string& hash)
{
    for (const auto& row : e.status())
        if (row.hash == hash)
            return row.streams;
    return -1;
}

class PreloadTest : public ::testing::Test
{
protected:
    // Larger than the 13 MiB of head and tail together, so 7 MiB in the middle are not part of the
    // preload.
    static constexpr std::int64_t kBig = 20 * 1024 * 1024;

    // The tests use the files by index: 0 is big.mkv, 2 is small.bin, and 3 is the first index
    // that does not exist.
    static SwarmTorrent makeTorrent()
    {
        SwarmTorrent t;
        t.name = "preload";
        t.files = {{"big.mkv", kBig}, {"unused.bin", 100'000}, {"small.bin", 5'000'000}};
        t.pieceLength = 256 * 1024;
        t.seed = 7;
        return t;
    }

    // Opens the torrent in svc from the seeder; returns its hash.
    std::string open(StreamService& svc)
    {
        auto info = svc.engine().open(Context::background(), seeder_->magnet(*ti_));
        EXPECT_TRUE(info) << (info ? "" : info.error().message);
        return info ? info->hash : std::string();
    }

    // False also when there is no run under this key, so it can be polled at any time.
    static bool ready(engine::Preloader& p, const std::string& hash, int file)
    {
        auto st = p.status(hash, file);
        return st && st->ready;
    }

    // The order matters: ti_ is made by adding torrent_ to seeder_. torrent_ is kept so that a
    // later seeder can offer the same content again.
    SwarmTorrent torrent_ = makeTorrent();
    std::unique_ptr<Peer> seeder_ = std::make_unique<Peer>();
    std::shared_ptr<const libtorrent::torrent_info> ti_ = seeder_->add(torrent_);
};

TEST_F(PreloadTest, FetchesTailAndHeadFromTheSwarm)
{
    StreamService svc;
    auto hash = open(svc);
    ASSERT_FALSE(hash.empty());
    auto& p = svc.preloader();

    ASSERT_TRUE(p.preload(Context::background(), hash, 0));
    // preload() returns before the data is there, so the end of the run has to be polled for.
    ASSERT_TRUE(waitFor([&] { return ready(p, hash, 0); }, 60s));
    auto st = p.status(hash, 0);
    EXPECT_EQ(st->total, 13'631'488);
    EXPECT_EQ(st->done, 13'631'488);
    EXPECT_TRUE(st->error.empty()) << st->error;
    EXPECT_GE(st->peers, 1);
    // The finished preload's reader is closed: the torrent has no stream left.
    EXPECT_TRUE(waitFor([&] { return streamsOf(svc.engine(), hash) == 0; }, 5s));

    // A finished run is reused, not restarted: done stays at total at once.
    ASSERT_TRUE(p.preload(Context::background(), hash, 0));
    // Read without waiting: a restarted run would have to count up from a lower value.
    EXPECT_EQ(p.status(hash, 0)->done, 13'631'488);

    // A file under 12 MiB is all head.
    ASSERT_TRUE(p.preload(Context::background(), hash, 2));
    ASSERT_TRUE(waitFor([&] { return ready(p, hash, 2); }, 60s));
    EXPECT_EQ(p.status(hash, 2)->total, 5'000'000);

    // The hash in capitals is another key over the same torrent.
    std::string upper = hash;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Status is looked up by the spelling given, so the capitals have no run yet although the
    // engine finds the same torrent for both.
    EXPECT_FALSE(p.status(upper, 0));
    ASSERT_TRUE(p.preload(Context::background(), upper, 0));
    ASSERT_TRUE(waitFor([&] { return ready(p, upper, 0); }, 60s));

    p.cancel(hash, 0);
    EXPECT_FALSE(p.status(hash, 0));
    p.cancel(hash, 0); // nothing there: no harm
    // Cancelling file 0 leaves the run of file 2 under the same hash alone.
    EXPECT_TRUE(p.status(hash, 2));
}

TEST_F(PreloadTest, EngineErrorsStoreNothing)
{
    StreamService svc;
    auto hash = open(svc);
    auto& p = svc.preloader();
    // File indexes run from 0 to 2, so 3 and -1 miss on either side. The bad hashes are one of
    // full length that is not open, one of 39 characters, and one with letters that are not hex
    // digits; they share one message.
    struct Case
    {
        std::string hash;
        int file;
        std::string err;
    } cases[] = {
        {hash, 3, "no file 3"},
        {hash, -1, "no file -1"},
        {std::string(40, 'a'), 0, "torrent is not open"},
        {hash.substr(1), 0, "torrent is not open"},
        {"zz" + hash.substr(2), 0, "torrent is not open"},
    };
    for (const auto& c : cases)
    {
        auto r = p.preload(Context::background(), c.hash, c.file);
        ASSERT_FALSE(r) << c.hash << "/" << c.file;
        EXPECT_EQ(r.error().message, c.err);
        // A refused call leaves no status behind, so a later query does not find a run that never
        // began.
        EXPECT_FALSE(p.status(c.hash, c.file));
    }
}

TEST_F(PreloadTest, TimeOutReadsNoDataFromPeersAndAFailedRunIsReplaced)
{
    // The short limit lets the run fail within the test, yet leaves time for the checks made while
    // it is still running.
    StreamService svc(loopbackSettings(), {.limit = 1500ms});
    auto hash = open(svc);
    ASSERT_FALSE(hash.empty());
    // Must follow open(), which needs the peer to get the metadata.
    seeder_.reset(); // metadata arrived; now nobody has a byte

    auto& p = svc.preloader();
    ASSERT_TRUE(p.preload(Context::background(), hash, 0));
    auto st = p.status(hash, 0);
    ASSERT_TRUE(st);
    EXPECT_FALSE(st->ready);
    EXPECT_TRUE(st->error.empty());
    // While it runs its reader is an open reader of the torrent; a second call joins it.
    EXPECT_EQ(streamsOf(svc.engine(), hash), 1);
    ASSERT_TRUE(p.preload(Context::background(), hash, 0));
    // Still one reader and not two, which shows that the second call opened nothing.
    EXPECT_EQ(streamsOf(svc.engine(), hash), 1);

    // A failed run keeps its status so that the error can be read; the dereference relies on that.
    ASSERT_TRUE(waitFor([&] { return !p.status(hash, 0)->error.empty(); }, 10s));
    st = p.status(hash, 0);
    EXPECT_EQ(st->error, "no data from peers");
    EXPECT_FALSE(st->ready);
    EXPECT_EQ(st->done, 0);
    EXPECT_TRUE(waitFor([&] { return streamsOf(svc.engine(), hash) == 0; }, 5s));

    // The swarm is back: a new run replaces the failed one and finishes.
    seeder_ = std::make_unique<Peer>();
    ti_ = seeder_->add(torrent_);
    // DHT is off in these settings, so the new peer dials the engine instead of waiting to be
    // found.
    seeder_->connect(*ti_, svc.engine().listenPort());
    ASSERT_TRUE(p.preload(Context::background(), hash, 0));
    // Read straight after the call: the old error must be gone before any new data arrives.
    st = p.status(hash, 0);
    EXPECT_TRUE(st->error.empty()) << st->error;
    ASSERT_TRUE(waitFor([&] { return ready(p, hash, 0); }, 60s));
    EXPECT_TRUE(p.status(hash, 0)->error.empty());
}

TEST_F(PreloadTest, CancelStopsARunningPreload)
{
    StreamService svc;
    auto hash = open(svc);
    // With no peer left, the run cannot finish by itself before it is cancelled.
    seeder_.reset();
    auto& p = svc.preloader();
    ASSERT_TRUE(p.preload(Context::background(), hash, 0));
    EXPECT_EQ(streamsOf(svc.engine(), hash), 1);
    p.cancel(hash, 0);
    // The status is gone as soon as cancel returns, while the reader closes a little later and has
    // to be waited for.
    EXPECT_FALSE(p.status(hash, 0));
    // Its reads end with the cancellation and the task closes the reader.
    EXPECT_TRUE(waitFor([&] { return streamsOf(svc.engine(), hash) == 0; }, 5s));
}

TEST_F(PreloadTest, DroppedTorrentForgetsItsKeys)
{
    auto settings = loopbackSettings();
    // One idle second and a check every 200 ms make the drop happen well within the 10 s allowed
    // below.
    settings.idleDropSecs = 1;
    settings.reapInterval = 200ms;
    StreamService svc(settings);
    auto hash = open(svc);
    auto& p = svc.preloader();
    std::string upper = hash;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(p.preload(Context::background(), hash, 2));
    ASSERT_TRUE(p.preload(Context::background(), upper, 2));
    ASSERT_TRUE(waitFor([&] { return ready(p, hash, 2) && ready(p, upper, 2); }, 60s));
    // Idle once both readers closed: dropped, and the keys go with it in either spelling, so a
    // later preload fetches again instead of trusting pieces that are gone.
    ASSERT_TRUE(waitFor([&] { return !p.status(hash, 2); }, 10s));
    // Checked without waiting, since both spellings must be forgotten together.
    EXPECT_FALSE(p.status(upper, 2));
    EXPECT_EQ(streamsOf(svc.engine(), hash), -1);
}

TEST(PreloadEmptyFile, ReadyAtOnce)
{
    Sandbox box;
    std::filesystem::create_directories(box / "release");
    writeFile(box / "release" / "film.bin", std::string(300'000, 'x'));
    writeFile(box / "release" / "empty.txt", "");
    FileSeeder seeder;
    auto ti = seeder.add((box / "release").string(), 16 * 1024);
    StreamService svc;
    auto info = svc.engine().open(Context::background(), seeder.magnet(*ti));
    ASSERT_TRUE(info) << info.error().message;
    // Found by size, so the test does not depend on the order in which the folder's files were
    // added.
    int empty = -1;
    for (const auto& f : info->files)
        if (f.size == 0)
            empty = f.id;
    ASSERT_GE(empty, 0);
    ASSERT_TRUE(svc.preloader().preload(Context::background(), info->hash, empty));
    // No polling here: with nothing to fetch, the run must be ready when preload() returns.
    auto st = svc.preloader().status(info->hash, empty);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->total, 0);
    EXPECT_TRUE(st->ready);
}

} // namespace
} // namespace nemra::test
