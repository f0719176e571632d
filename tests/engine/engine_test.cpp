#include "engine/engine.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "engine/hash.h"
#include "support/sandbox.h"
#include "swarm/swarm.h"

namespace nemra::engine
{
namespace
{

using namespace std::chrono_literals;
using test::Peer;
using test::SwarmTorrent;

constexpr std::int64_t KiB = 1024;
constexpr std::int64_t MiB = 1024 * 1024;

Settings loopbackSettings()
{
    Settings s;
    s.cacheMB = 64;
    s.readaheadMB = 4;
    s.uploadKiB = 100;
    s.idleDropSecs = 300;
    s.listenInterfaces = "127.0.0.1:0";
    s.dht = false;
    s.utp = false;
    s.multipleConnectionsPerIp = true;
    return s;
}

std::unique_ptr<Engine> makeEngine(const Settings& s)
{
    auto e = Engine::create(s);
    EXPECT_TRUE(e) << (e ? "" : e.error().message);
    return e ? std::move(*e) : nullptr;
}

// Three files, the middle one several times larger than the cache used below.
SwarmTorrent album()
{
    SwarmTorrent t;
    t.name = "Album";
    t.files = {{"cd1/intro.bin", 300 * KiB + 7}, {"cd1/main.bin", 10 * MiB + 12345}, {"extra.bin", 700 * KiB}};
    t.pieceLength = 64 * KiB;
    t.seed = 7;
    return t;
}

// Reads n bytes from the reader's position and checks them against the pattern.
void readAndCheck(Reader& r, const SwarmTorrent& t, std::int64_t n)
{
    std::vector<char> buf(256 * KiB);
    const auto ctx = Context::background().withTimeout(60s);
    std::int64_t done = 0;
    while (done < n)
    {
        const std::int64_t at = r.pos();
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(buf.size(), n - done));
        auto got = r.read(ctx, std::span(buf).first(want));
        ASSERT_TRUE(got) << got.error().message << " at " << at;
        ASSERT_GT(*got, 0u) << "early end at " << at;
        ASSERT_EQ(test::firstMismatch(t.seed, r.file(), at, std::span(buf).first(*got)), -1) << "bad bytes in a read at " << at;
        done += static_cast<std::int64_t>(*got);
    }
}

class EngineSwarm : public ::testing::Test
{
protected:
    Peer seeder;
    SwarmTorrent layout = album();
    std::shared_ptr<const libtorrent::torrent_info> ti = seeder.add(layout);
    std::string magnet = seeder.magnet(*ti);
};

TEST_F(EngineSwarm, OpeningTheSameMagnetTwiceGivesOneTorrent)
{
    auto e = makeEngine(loopbackSettings());
    auto first = std::async(std::launch::async, [&] { return e->open(Context::background(), magnet); });
    auto second = e->open(Context::background(), magnet);
    auto one = first.get();
    ASSERT_TRUE(one) << one.error().message;
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(one->hash, second->hash);
    EXPECT_EQ(one->hash.size(), 40u);
    EXPECT_EQ(one->name, "Album");
    ASSERT_EQ(one->files.size(), 3u);
    EXPECT_EQ(one->files[1].path, "cd1/main.bin");
    EXPECT_EQ(one->files[1].size, 10 * MiB + 12345);
    EXPECT_EQ(one->files[2].id, 2);

    const auto rows = e->status();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].hash, one->hash);
    EXPECT_EQ(rows[0].streams, 0);
    EXPECT_EQ(toJson(rows[0]).dump(), fmt::format(R"({{"hash":"{}","name":"Album","down_mbit":0.0,"peers":{},"streams":0}})",
                                                  one->hash, rows[0].peers));
    EXPECT_EQ(e->clientTorrents(), 1);
}

TEST_F(EngineSwarm, CloseDropsATorrentNobodyReads)
{
    auto e = makeEngine(loopbackSettings());
    auto info = e->open(Context::background(), magnet);
    ASSERT_TRUE(info) << info.error().message;
    auto reader = e->stream(Context::background(), info->hash, 0);
    ASSERT_TRUE(reader) << reader.error().message;
    EXPECT_FALSE(e->close(info->hash)) << "a torrent being read stays";
    reader->reset();
    EXPECT_TRUE(e->close(info->hash));
    EXPECT_TRUE(e->status().empty());
    EXPECT_TRUE(test::waitFor([&] { return e->clientTorrents() == 0; }, 10s));
    EXPECT_FALSE(e->close(info->hash)) << "already gone";
    EXPECT_FALSE(e->close("not a hash"));
}

TEST_F(EngineSwarm, MetadataTimeoutDropsTheTorrent)
{
    auto s = loopbackSettings();
    s.metadataTimeout = 1s;
    auto e = makeEngine(s);
    auto got = e->open(Context::background(), test::unknownMagnet(seeder.port()));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "no peers answered with the file list in 90 s");
    EXPECT_TRUE(e->status().empty());
    EXPECT_TRUE(test::waitFor([&] { return e->clientTorrents() == 0; }, 10s));

    // A caller that goes away gets the same answer.
    auto ctx = Context::background().withTimeout(200ms);
    got = e->open(ctx, test::unknownMagnet(seeder.port()));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "no peers answered with the file list in 90 s");

    EXPECT_FALSE(e->open(Context::background(), "magnet:?dn=nohash"));
}

TEST_F(EngineSwarm, BadHashesAndFileIndexes)
{
    auto e = makeEngine(loopbackSettings());
    auto info = e->open(Context::background(), magnet);
    ASSERT_TRUE(info) << info.error().message;

    std::string upper = info->hash;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto again = e->info(Context::background(), upper);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->hash, info->hash);

    for (const std::string& bad : {info->hash.substr(1), info->hash.substr(0, 39) + "g", std::string(40, 'z'), std::string(),
                                   std::string("0123456789abcdef0123456789abcdef01234567")})
    {
        EXPECT_FALSE(e->info(Context::background(), bad)) << bad;
        auto r = e->stream(Context::background(), bad, 0);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message, "torrent is not open");
    }
    for (int index : {-1, 3})
    {
        auto r = e->stream(Context::background(), info->hash, index);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, fmt::format("no file {}", index));
    }
}

TEST_F(EngineSwarm, ReadsWholeFilesThroughASmallCacheAndSeeksBackIntoEvictedData)
{
    auto s = loopbackSettings();
    s.cacheMB = 2; // the middle file is five times larger
    s.readaheadMB = 1;
    auto e = makeEngine(s);
    auto info = e->open(Context::background(), magnet);
    ASSERT_TRUE(info) << info.error().message;

    for (int file : {0, 2, 1})
    {
        auto r = e->stream(Context::background(), info->hash, file);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ((*r)->size(), info->files[file].size);
        EXPECT_EQ((*r)->name(), info->files[file].path);
        readAndCheck(**r, layout, (*r)->size());
        std::vector<char> one(1);
        auto end = (*r)->read(Context::background(), one);
        ASSERT_TRUE(end);
        EXPECT_EQ(*end, 0u);
    }
    EXPECT_GT(e->storePiecesEvicted(), 0);
    EXPECT_LT(e->cacheBytes(), 10 * MiB);

    // The head of the middle file is long gone from memory, though libtorrent still has it.
    auto r = e->stream(Context::background(), info->hash, 1);
    ASSERT_TRUE(r);
    const auto before = e->storeBytesWritten();
    ASSERT_TRUE((*r)->seek(0, Reader::Whence::Start));
    readAndCheck(**r, layout, 1 * MiB);
    EXPECT_GE(e->storeBytesWritten() - before, 1 * MiB);
    EXPECT_GE(e->rechecks(), 1);

    // And forward again, past what the recheck found.
    ASSERT_EQ(*(*r)->seek(-(2 * MiB), Reader::Whence::End), (*r)->size() - 2 * MiB);
    readAndCheck(**r, layout, 2 * MiB);
    auto bad = (*r)->seek(-1, Reader::Whence::Start);
    EXPECT_FALSE(bad);
}

TEST_F(EngineSwarm, IdleTorrentsAreDroppedAndReopenedReadersKeepThem)
{
    auto s = loopbackSettings();
    s.idleDropSecs = 1;
    s.reapInterval = 200ms;
    auto e = makeEngine(s);
    std::vector<std::string> droppedHashes;
    std::mutex mu;
    e->onDropped(
        [&](const std::string& h)
        {
            std::lock_guard lock(mu);
            droppedHashes.push_back(h);
        });

    Peer other;
    SwarmTorrent lone{"lone.bin", {{"", 200 * KiB}}, 16 * KiB, 9};
    auto loneTi = other.add(lone);
    auto kept = e->open(Context::background(), magnet);
    ASSERT_TRUE(kept);
    // The reader comes before the second open: fetching that one's file list may take longer
    // than the idle limit on a slow machine, and kept would be dropped meanwhile.
    auto reader = e->stream(Context::background(), kept->hash, 0);
    ASSERT_TRUE(reader);
    auto idle = e->open(Context::background(), other.magnet(*loneTi));
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->files[0].path, "lone.bin");

    ASSERT_TRUE(test::waitFor([&] { return e->status().size() == 1; }, 10s));
    EXPECT_EQ(e->status()[0].hash, kept->hash);
    EXPECT_EQ(e->status()[0].streams, 1);
    // The drop notice comes after the torrent has left the status rows.
    EXPECT_TRUE(test::waitFor(
        [&]
        {
            std::lock_guard lock(mu);
            return !droppedHashes.empty();
        },
        10s));
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(droppedHashes, std::vector<std::string>{idle->hash});
    }
    EXPECT_TRUE(test::waitFor([&] { return e->clientTorrents() == 1; }, 10s));

    // The dropped one comes back by its hash alone.
    auto back = e->info(Context::background(), idle->hash);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "lone.bin");
    EXPECT_EQ(e->status().size(), 2u);

    // Closing the reader starts the idle clock of the other one.
    ASSERT_TRUE((*reader)->close());
    EXPECT_TRUE(test::waitFor([&] { return e->status().empty(); }, 10s));
}

// Players and probes close a connection and open the next one right away; if the window went
// with the closed reader, libtorrent would tell the peers it is no longer interested and start
// the next reader slowly.
TEST_F(EngineSwarm, AClosedReadersWindowStaysWantedAMoment)
{
    auto e = makeEngine(loopbackSettings());
    auto info = e->open(Context::background(), magnet);
    ASSERT_TRUE(info);
    {
        auto r = e->stream(Context::background(), info->hash, 1);
        ASSERT_TRUE(r);
        readAndCheck(**r, layout, 1);
    }
    // The whole 4 MiB readahead window of the closed reader arrives.
    EXPECT_TRUE(test::waitFor([&] { return e->cacheBytes() >= 4 * MiB; }, 10s)) << e->cacheBytes() << " bytes held";
}

TEST_F(EngineSwarm, CancellingABlockedReadReturnsPromptly)
{
    auto e = makeEngine(loopbackSettings());
    auto info = e->open(Context::background(), magnet);
    ASSERT_TRUE(info);
    // Nobody has the data any more.
    seeder.session().remove_torrent(seeder.session().find_torrent(ti->info_hashes().get_best()));
    auto r = e->stream(Context::background(), info->hash, 1);
    ASSERT_TRUE(r);
    ASSERT_TRUE((*r)->seek(5 * MiB, Reader::Whence::Start));

    auto ctx = Context::background().withCancel();
    auto reading = std::async(std::launch::async,
                              [&]
                              {
                                  std::vector<char> buf(64 * KiB);
                                  return (*r)->read(ctx, buf);
                              });
    EXPECT_EQ(reading.wait_for(300ms), std::future_status::timeout) << "the read should block";
    ctx.cancel();
    ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
    auto got = reading.get();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(Errc::Canceled)) << got.error().message;
    EXPECT_EQ((*r)->pos(), 5 * MiB);
}

// Torrents with v2 hashes. libtorrent names a torrent by its v2 hash once the metadata is in,
// whatever the magnet said; the engine's name stays the v1 hash when there is one, else the v2
// hash cut to 40 digits.
TEST(EngineVersions, HybridAndV2TorrentsOpenStreamAndSeekBack)
{
    struct Case
    {
        const char* what;
        test::TorrentVersion version;
        std::string (Peer::*magnet)(const libtorrent::torrent_info&) const;
        // A seek back into evicted data makes libtorrent recheck the torrent. A hybrid torrent
        // opened by its v1 hash alone never gets its v2 piece layers, and libtorrent 2.0.8 then
        // stops it on the recheck with "v1 and v2 hashes do not describe the same data".
        bool seekBack = true;
    } cases[] = {
        {"hybrid by its v1 hash", test::TorrentVersion::Hybrid, &Peer::magnetV1, false},
        {"hybrid by its v2 hash", test::TorrentVersion::Hybrid, &Peer::magnetV2},
        {"hybrid by both hashes", test::TorrentVersion::Hybrid, &Peer::magnet},
        {"v2 only", test::TorrentVersion::V2, &Peer::magnetV2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Peer seeder;
        SwarmTorrent t = album();
        t.version = c.version;
        const auto ti = seeder.add(t);
        const auto& ih = ti->info_hashes();
        const std::string want = hashText(ih.has_v1() ? ih.v1 : libtorrent::sha1_hash(ih.v2.data()));

        auto s = loopbackSettings();
        s.cacheMB = 2; // the main file is five times larger
        s.readaheadMB = 1;
        s.metadataTimeout = 30s;
        auto e = makeEngine(s);
        auto info = e->open(Context::background().withTimeout(20s), (seeder.*c.magnet)(*ti));
        ASSERT_TRUE(info) << info.error().message;
        EXPECT_EQ(info->hash, want);
        EXPECT_EQ(info->name, "Album");
        // Pad files are no files of the release; ids stay libtorrent's indexes.
        std::vector<std::string> paths;
        for (const auto& f : info->files)
        {
            paths.push_back(f.path);
            EXPECT_EQ(ti->files().file_size(libtorrent::file_index_t(f.id)), f.size) << f.path;
        }
        EXPECT_EQ(paths, (std::vector<std::string>{"cd1/intro.bin", "cd1/main.bin", "extra.bin"}));

        ASSERT_EQ(e->status().size(), 1u);
        EXPECT_EQ(e->status()[0].hash, want);
        auto again = e->info(Context::background(), want);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->files.size(), info->files.size());

        const auto& main = info->files[1];
        auto r = e->stream(Context::background(), want, main.id);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ((*r)->hash(), want);
        readAndCheck(**r, t, main.size);
        EXPECT_GT(e->storePiecesEvicted(), 0);

        // The last file and its pad tail.
        auto last = e->stream(Context::background(), want, info->files[2].id);
        ASSERT_TRUE(last);
        readAndCheck(**last, t, info->files[2].size);
        if (!c.seekBack)
            continue;

        // Back to the evicted head: the recheck must pass the held pieces (pad blocks included)
        // and fetch the head again.
        ASSERT_TRUE((*r)->seek(0, Reader::Whence::Start));
        readAndCheck(**r, t, 1 * MiB);
        EXPECT_GE(e->rechecks(), 1);
        auto first = e->stream(Context::background(), want, info->files[0].id);
        ASSERT_TRUE(first);
        readAndCheck(**first, t, info->files[0].size);
    }
}

// A second session that knows only the engine learns what the engine uploads.
std::int64_t uploadedToThirdParty(int uploadKiB, std::chrono::milliseconds watch)
{
    Peer seeder;
    SwarmTorrent t = album();
    auto ti = seeder.add(t);
    auto s = loopbackSettings();
    s.uploadKiB = uploadKiB;
    auto e = makeEngine(s);
    auto info = e->open(Context::background(), seeder.magnet(*ti));
    EXPECT_TRUE(info);
    if (!info)
        return -1;
    auto r = e->stream(Context::background(), info->hash, 0);
    readAndCheck(**r, t, (*r)->size());

    // The engine passes the third session's address on by peer exchange; without this the seeder
    // would serve it everything first and it would never ask the engine.
    seeder.session().remove_torrent(seeder.session().find_torrent(ti->info_hashes().get_best()));
    Peer third(Peer::Options{.seed = false, .extensions = false});
    third.add(ti, t);
    third.connect(*ti, e->listenPort());
    // Only the bytes that came over the connection to the engine count.
    test::waitFor([&] { return third.payloadFrom(*ti, e->listenPort()) > 0; }, watch);
    return third.payloadFrom(*ti, e->listenPort());
}

TEST(EngineUpload, ZeroUploadsNothingAndALimitStillUploads)
{
    EXPECT_EQ(uploadedToThirdParty(0, 5s), 0);
    // The same watch sees uploads when they are allowed (unchoking may take a round of 15 s).
    EXPECT_GT(uploadedToThirdParty(100, 40s), 0);
}

} // namespace
} // namespace nemra::engine
