/*
 * Checks the streaming HTTP endpoints end to end. A local peer seeds torrents whose bytes follow a
 * known pattern, a service fetches them from it, and the tests send requests and compare status,
 * headers and body with what the pattern and the file sizes predict. Tests on the fixture share
 * one seeder, one service and one open torrent, so they must leave these usable for the others;
 * tests that need other settings or torrents build their own. Effects that come after a reply,
 * such as closing a reader, are polled for with a time limit.
 */
#include <chrono>
#include <span>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/stream_endpoints.h"
#include "stream/fixture.h"
#include "support/sandbox.h"
#include "swarm/swarm.h"

namespace nemra::test
{
namespace
{

using namespace std::chrono_literals;

// The torrents are filled and the replies checked with this same value; with two different ones
// each comparison would fail.
constexpr std::uint64_t kSeed = 11;
// Not a multiple of the 64 KiB pieces used by the fixture: the film ends inside its sixteenth
// piece. The last byte is 999999, which the expected Content-Range values repeat.
constexpr std::int64_t kFilm = 1'000'000;

// True when body holds the pattern of `file` from `pos` on.
::testing::AssertionResult samePattern(int file, std::int64_t pos, const std::string& body)
{
    // A negative result means no difference. Only the bytes present are compared, so a body cut
    // short is not noticed here; callers that care check the length as well.
    auto at = firstMismatch(kSeed, file, pos, std::span<const char>(body.data(), body.size()));
    if (at < 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "byte " << at << " of file " << file << " differs (from " << pos << ")";
}

std::string header(const net::Response& r, std::string_view name)
{
    // The marker for an absent header lets the tables state absence as an ordinary expected value.
    return r.header(name).value_or("<none>");
}

// Holds the swarm for the whole suite, so the torrent is opened once and pieces fetched by one
// test may serve the next. The members are pointers so that the suite's set-up and tear-down
// decide when the objects live, and not static initialization.
class StreamEndpointsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        seeder_ = new Peer();
        SwarmTorrent t;
        t.name = "Release";
        // The position in this list is the file id in the URLs: 0 is the film, 1 has its extension
        // in capitals, 2 has one that is not a known video type. The first id without a file is 3.
        t.files = {{"Film.mkv", kFilm}, {"EXTRA.MKV", 200'000}, {"readme.xyz", 3000}};
        t.pieceLength = 64 * 1024;
        t.seed = kSeed;
        ti_ = new std::shared_ptr<const libtorrent::torrent_info>(seeder_->add(t));
        svc_ = new StreamService();
        auto info = svc_->engine().open(Context::background(), seeder_->magnet(**ti_));
        ASSERT_TRUE(info) << info.error().message;
        hash_ = info->hash;
    }
    static void TearDownTestSuite()
    {
        // The reverse of the order of creation: the service that downloads goes before the peer
        // that feeds it.
        delete svc_;
        delete ti_;
        delete seeder_;
    }

    // Counts the open readers of the shared torrent. A torrent missing from the status gives -1,
    // so waiting for 0 cannot succeed just because the row is gone.
    static int streams()
    {
        for (const auto& row : svc_->engine().status())
            if (row.hash == hash_)
                return row.streams;
        return -1;
    }

    static inline Peer* seeder_ = nullptr;
    static inline std::shared_ptr<const libtorrent::torrent_info>* ti_ = nullptr;
    static inline StreamService* svc_ = nullptr;
    static inline std::string hash_;
};

TEST_F(StreamEndpointsTest, ByteRanges)
{
    const std::string path = "/stream/" + hash_ + "/0";
    // The last two fields are the slice the body must hold. A suffix range counts from the end:
    // -500 starts at 1000000 - 500 = 999500. An end past the file is cut to the last byte, so
    // 999999-5000000 yields one byte.
    struct Case
    {
        std::string range; // empty: no Range header
        int status;
        std::string contentRange;
        std::int64_t start, length;
    } cases[] = {
        {"", 200, "<none>", 0, kFilm},
        {"bytes=0-", 206, "bytes 0-999999/1000000", 0, kFilm},
        {"bytes=0-999999", 206, "bytes 0-999999/1000000", 0, kFilm},
        {"bytes=-500", 206, "bytes 999500-999999/1000000", 999'500, 500},
        {"bytes=700000-700099", 206, "bytes 700000-700099/1000000", 700'000, 100},
        {"bytes=999999-5000000", 206, "bytes 999999-999999/1000000", 999'999, 1},
        // Malformed or foreign headers are ignored: the whole file.
        {"bytes=abc", 200, "<none>", 0, kFilm},
        {"bytes=500-100", 200, "<none>", 0, kFilm},
        {"items=0-10", 200, "<none>", 0, kFilm},
        {"bytes=", 200, "<none>", 0, kFilm},
        {"bytes=--5", 200, "<none>", 0, kFilm},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.range);
        std::vector<net::Header> h;
        if (!c.range.empty())
            h.push_back({"Range", c.range});
        auto r = svc_->call("GET", path, h);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(header(r, "Accept-Ranges"), "bytes");
        EXPECT_EQ(header(r, "Content-Type"), "video/x-matroska");
        EXPECT_EQ(header(r, "Content-Range"), c.contentRange);
        EXPECT_EQ(header(r, "Content-Length"), std::to_string(c.length));
        // Checked before the pattern, and fatal, because a short or empty body could otherwise
        // pass as matching.
        ASSERT_EQ(static_cast<std::int64_t>(r.body.size()), c.length);
        EXPECT_TRUE(samePattern(0, c.start, r.body));
    }

    // A well-formed range that starts past the end is refused, unlike the malformed ones above
    // that are ignored. The reply gives the size, so the client can ask again.
    auto r = svc_->call("GET", path, {{"Range", "bytes=2000000-"}});
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(header(r, "Content-Range"), "bytes */1000000");

    // Same headers as a plain GET, with the length of the film, but without a body.
    r = svc_->call("HEAD", path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "Content-Length"), "1000000");
    EXPECT_EQ(header(r, "Content-Type"), "video/x-matroska");
    EXPECT_TRUE(r.body.empty());

    // The name segment is ignored.
    r = svc_->call("GET", path + "/Film.mkv", {{"Range", "bytes=123456-"}});
    EXPECT_EQ(r.status, 206);
    EXPECT_TRUE(samePattern(0, 123'456, r.body));

    // Every reader of these requests is closed once its reply ended.
    EXPECT_TRUE(waitFor([] { return streams() == 0; }, 5s));
}

TEST_F(StreamEndpointsTest, TwoRangesMakeAMultipartReply)
{
    // The ranges, 10 and 500 bytes long, lie far apart, so the reply needs a separate part for
    // each.
    auto r = svc_->call("GET", "/stream/" + hash_ + "/0", {{"Range", "bytes=10-19,900000-900499"}});
    ASSERT_EQ(r.status, 206);
    auto type = header(r, "Content-Type");
    const std::string marker = "multipart/byteranges; boundary=";
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // What follows the prefix is the boundary, which the test reads from the reply and does not
    // assume.
    ASSERT_EQ(type.rfind(marker, 0), 0u) << type;
    const std::string boundary = type.substr(marker.size());
    // The length covers the delimiters and part headers too, not just the 510 bytes of the file.
    EXPECT_EQ(header(r, "Content-Length"), std::to_string(r.body.size()));

    struct Part
    {
        std::int64_t first, last;
        std::string bytes;
    };
    std::vector<Part> parts;
    std::size_t at = 0;
    // The line break belongs to the search text: the closing delimiter has two more dashes in its
    // place and so is not taken for a third part.
    while ((at = r.body.find("--" + boundary + "\r\n", at)) != std::string::npos)
    {
        auto headEnd = r.body.find("\r\n\r\n", at);
        ASSERT_NE(headEnd, std::string::npos);
        std::string head = r.body.substr(at, headEnd - at);
        EXPECT_NE(head.find("Content-Type: video/x-matroska"), std::string::npos) << head;
        auto cr = head.find("Content-Range: bytes ");
        ASSERT_NE(cr, std::string::npos) << head;
        Part p{};
        ASSERT_EQ(std::sscanf(head.c_str() + cr, "Content-Range: bytes %ld-%ld/1000000", &p.first, &p.last), 2);
        // Skips the four bytes of the blank line, then takes the length from the part's own range,
        // 19 - 10 + 1 = 10 for the first. Cutting at the next delimiter would include the line
        // break before it.
        p.bytes = r.body.substr(headEnd + 4, static_cast<std::size_t>(p.last - p.first + 1));
        parts.push_back(p);
        at = headEnd;
    }
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].first, 10);
    EXPECT_EQ(parts[0].last, 19);
    EXPECT_TRUE(samePattern(0, 10, parts[0].bytes));
    EXPECT_EQ(parts[1].first, 900'000);
    EXPECT_EQ(parts[1].last, 900'499);
    EXPECT_TRUE(samePattern(0, 900'000, parts[1].bytes));
    // The closing delimiter must be there, or a client could not tell a complete reply from one
    // cut off.
    EXPECT_NE(r.body.find("--" + boundary + "--\r\n"), std::string::npos);
}

TEST_F(StreamEndpointsTest, ContentTypes)
{
    auto r = svc_->call("GET", "/stream/" + hash_ + "/1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "Content-Type"), "video/x-matroska"); // .MKV in capitals
    EXPECT_TRUE(samePattern(1, 0, r.body));
    r = svc_->call("GET", "/stream/" + hash_ + "/2", {{"Range", "bytes=1000-"}});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(header(r, "Content-Type"), "application/octet-stream"); // sniffed
    EXPECT_TRUE(samePattern(2, 1000, r.body));
}

TEST_F(StreamEndpointsTest, BadPathValues)
{
    const std::string unknown = "0123456789abcdef0123456789abcdef01234567";
    // An id that is not an integer gives 400, while an integer without a file, -1 included, gives
    // 404. A hash that is unknown, one digit short or not hexadecimal gets the same 404 as a
    // torrent that is not open.
    struct Case
    {
        std::string method, path;
        int status;
        std::string body;
    } cases[] = {
        {"GET", "/stream/" + hash_ + "/abc", 400, "bad file id\n"},
        {"GET", "/stream/" + hash_ + "/1.5", 400, "bad file id\n"},
        {"GET", "/stream/" + hash_ + "/-1", 404, "no file -1\n"},
        {"GET", "/stream/" + hash_ + "/3", 404, "no file 3\n"},
        {"GET", "/stream/" + unknown + "/0", 404, "torrent is not open\n"},
        {"GET", "/stream/" + hash_.substr(1) + "/0", 404, "torrent is not open\n"},
        {"GET", "/stream/" + std::string(40, 'g') + "/0", 404, "torrent is not open\n"},
        {"GET", "/api/torrent/" + unknown, 404, "torrent is not open\n"},
        {"GET", "/api/torrent/nothex", 404, "torrent is not open\n"},
        {"POST", "/api/preload/" + hash_ + "/-1", 404, "no file -1\n"},
        {"POST", "/api/preload/" + hash_ + "/3", 404, "no file 3\n"},
        {"POST", "/api/preload/" + unknown + "/0", 404, "torrent is not open\n"},
        {"POST", "/api/preload/" + hash_.substr(1) + "/0", 404, "torrent is not open\n"},
        {"GET", "/api/preload/" + hash_ + "/2", 404, "not preloading\n"},
        {"GET", "/api/tracks/" + unknown + "/0", 404, "torrent is not open\n"},
        {"GET", "/api/tracks/" + hash_ + "/9", 404, "no file 9\n"},
        {"POST", "/api/open", 502, "no magnet for nnm_topic\n"},
    };
    // A vector, so that the loop below can add sixteen more cases: four unreadable ids on each of
    // four routes. In "%200" the escape stands for a space, which leaves " 0" once decoded.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // On an open torrent, where file 0 exists: an index that does not read must not act on it.
    for (std::string bad : {"abc", "0x0", "%200", "99999999999999999999"})
        for (auto [method, route] : {std::pair{"POST", "/api/preload/"}, std::pair{"GET", "/api/preload/"},
                                     std::pair{"DELETE", "/api/preload/"}, std::pair{"GET", "/api/tracks/"}})
            all.push_back({method, route + hash_ + "/" + bad, 400, "bad file id\n"});
    for (const auto& c : all)
    {
        SCOPED_TRACE(c.method + " " + c.path);
        // Only the open route needs a body here; its source kind is one this service has no magnet
        // for.
        std::string body = c.path == "/api/open" ? R"({"kind":"nnm_topic","value":"123"})" : "";
        auto r = svc_->call(c.method, c.path, {}, body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        if (c.status >= 400)
        {
            EXPECT_EQ(header(r, "Content-Type"), "text/plain; charset=utf-8");
        }
    }
}

TEST_F(StreamEndpointsTest, OpenAndTorrent)
{
    // Covers text that is not JSON, an empty body, a truncated object, a top level that is not an
    // object, and a field of the wrong type. All are the client's fault, hence 400 and not the 502
    // of a source that fails.
    for (std::string bad : {"not json", "", R"({"kind":)", "[1,2]", R"({"kind":5})"})
    {
        auto r = svc_->call("POST", "/api/open", {}, bad);
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_FALSE(r.body.empty());
    }

    // The suite has this torrent open already, so opening it again must give the same hash and
    // file list.
    nlohmann::json src{{"kind", "magnet"}, {"value", seeder_->magnet(**ti_)}};
    auto r = svc_->call("POST", "/api/open", {{"X-Nemra", "1"}}, src.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(header(r, "Content-Type"), "application/json");
    // Doubled braces are fmt's escape for single ones. Comparing text and not parsed JSON also
    // pins the order of the keys and, below, the final newline.
    const std::string want =
        fmt::format(R"({{"hash":"{}","name":"Release","files":[{{"id":0,"path":"Film.mkv","size":1000000}},)"
                    R"({{"id":1,"path":"EXTRA.MKV","size":200000}},{{"id":2,"path":"readme.xyz","size":3000}}]}})",
                    hash_);
    EXPECT_EQ(r.body, want + "\n");

    // The hash in a path is matched without regard to case, and the reply still gives it in the
    // service's own spelling, as it equals the same text.
    std::string upper = hash_;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    r = svc_->call("GET", "/api/torrent/" + upper);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, want + "\n");
}

TEST(StreamOpen, SwarmWithoutMetadataIs502)
{
    // Shortens the wait for metadata to one second, so the test does not sit through a longer
    // limit before the failure comes back.
    auto settings = loopbackSettings();
    settings.metadataTimeout = 1s;
    StreamService svc(settings);
    nlohmann::json src{{"kind", "magnet"}, {"value", unknownMagnet(1)}};
    auto r = svc.call("POST", "/api/open", {}, src.dump());
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.body, "no peers answered with the file list in 90 s\n");
}

// Follows one preload through its life: started by POST, polled by GET until ready, removed by
// DELETE, and unknown afterwards. The steps depend on each other and on file 0 of the shared
// torrent.
TEST_F(StreamEndpointsTest, PreloadEndpoints)
{
    const std::string base = "/api/preload/" + hash_;
    // A file id that does not read is refused, not taken for file 0 (BadPathValues has more).
    auto r = svc_->call("POST", base + "/abc");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "bad file id\n");
    r = svc_->call("POST", base + "/0");
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = nlohmann::json::parse(r.body);
    EXPECT_EQ(j["total"], kFilm);
    EXPECT_TRUE(j.contains("done") && j.contains("ready") && j.contains("peers"));
    EXPECT_FALSE(j.contains("error"));
    // A reply without "ready" counts as not ready yet, so polling goes on until the flag is true
    // or a minute has passed.
    ASSERT_TRUE(waitFor([&] { return nlohmann::json::parse(svc_->call("GET", base + "/0").body).value("ready", false); }, 60s));
    r = svc_->call("GET", base + "/0");
    // The number of peers may vary, so it is taken from the reply itself; the rest of the text,
    // key order included, is fixed.
    EXPECT_EQ(r.body, R"({"done":1000000,"total":1000000,"ready":true,"peers":)" +
                          std::to_string(nlohmann::json::parse(r.body)["peers"].get<int>()) + "}\n");

    // The second round deletes a preload that is already gone and must succeed as well, so a
    // client can repeat the call without harm.
    for (int i = 0; i < 2; ++i)
    {
        r = svc_->call("DELETE", base + "/0");
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(r.body.empty());
    }
    r = svc_->call("GET", base + "/0");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "not preloading\n");
}

TEST_F(StreamEndpointsTest, ClientGoingAwayClosesTheReader)
{
    // A client of its own is used because the request needs a body limit. The film is a hundred
    // times larger than the limit, so the transfer breaks off and send reports an error.
    net::Client client;
    net::Request req;
    req.url = svc_->base() + "/stream/" + hash_ + "/0";
    req.maxBodyBytes = 10'000; // the client hangs up after a few kilobytes
    auto r = client.send(Context::background(), req);
    EXPECT_FALSE(r);
    EXPECT_TRUE(waitFor([] { return streams() == 0; }, 10s));
}

TEST_F(StreamEndpointsTest, TracksOfNonMatroskaAreEmpty)
{
    // File 0 is named .mkv but holds only the test pattern, so the content decides and not the
    // extension. Having no tracks is an empty list with 200, not an error.
    for (int file : {0, 2})
    {
        auto r = svc_->call("GET", fmt::format("/api/tracks/{}/{}", hash_, file));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "[]\n");
    }
}

TEST(StreamReopen, DroppedTorrentStreamsAgain)
{
    Peer seeder;
    SwarmTorrent t;
    t.name = "dropped.mkv";
    t.files = {{"", 300'000}};
    t.seed = kSeed;
    auto ti = seeder.add(t);
    auto settings = loopbackSettings();
    // The torrent counts as idle after one second, and the check for idle ones runs every 200 ms,
    // so it is dropped soon after the open.
    settings.idleDropSecs = 1;
    settings.reapInterval = 200ms;
    StreamService svc(settings);
    auto info = svc.engine().open(Context::background(), seeder.magnet(*ti));
    ASSERT_TRUE(info) << info.error().message;
    // Without this wait the request below could still find the torrent open and would prove
    // nothing about reopening.
    ASSERT_TRUE(waitFor([&] { return svc.engine().status().empty(); }, 10s));

    // The hash alone is enough to bring the dropped torrent back; the file name in the path plays
    // no part. From byte 1000 the reply runs to 299999, the last of 300000.
    auto r = svc.call("GET", "/stream/" + info->hash + "/0/any-name.mkv", {{"Range", "bytes=1000-"}});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(header(r, "Content-Range"), "bytes 1000-299999/300000");
    EXPECT_TRUE(samePattern(0, 1000, r.body));
}

// A hybrid torrent opened by the v1 hash its magnet carries, and a v2-only one: the open
// answers as soon as the metadata is in, and the stream and the track listing deliver.
TEST(StreamVersions, HybridAndV2TorrentsStream)
{
    // Each version gets a new seeder and service, so the second cannot profit from anything the
    // first has fetched.
    for (auto version : {TorrentVersion::Hybrid, TorrentVersion::V2})
    {
        SCOPED_TRACE(version == TorrentVersion::Hybrid ? "hybrid" : "v2");
        Peer seeder;
        SwarmTorrent t;
        t.name = "Release";
        t.files = {{"Film.mkv", kFilm}, {"readme.xyz", 3000}};
        t.seed = kSeed;
        t.version = version;
        auto ti = seeder.add(t);
        StreamService svc;
        const std::string magnet = version == TorrentVersion::Hybrid ? seeder.magnetV1(*ti) : seeder.magnetV2(*ti);
        nlohmann::json src{{"kind", "magnet"}, {"value", magnet}};
        const auto started = std::chrono::steady_clock::now();
        auto r = svc.call("POST", "/api/open", {}, src.dump());
        ASSERT_EQ(r.status, 200) << r.body;
        // The file list is in long before the 20 s metadata limit of these settings.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
        auto j = nlohmann::json::parse(r.body);
        const std::string hash = j["hash"];
        // A v2 info-hash is SHA-256, 64 hexadecimal digits in full. The service's hash has 40 for
        // both versions, so for a v2 torrent it is a shortened one.
        ASSERT_EQ(hash.size(), 40u);
        // Finds the id by path instead of assuming 0. If the film is not listed, -1 remains and
        // the assertion after the loop stops the test.
        int film = -1;
        for (const auto& f : j["files"])
            if (f["path"] == "Film.mkv")
                film = f["id"];
        ASSERT_GE(film, 0) << r.body;

        // Asks for the second half: 1000000 - 500000 leaves 500000 bytes.
        r = svc.call("GET", fmt::format("/stream/{}/{}", hash, film), {{"Range", "bytes=500000-"}});
        EXPECT_EQ(r.status, 206);
        EXPECT_EQ(r.body.size(), 500'000u);
        EXPECT_TRUE(samePattern(film, 500'000, r.body));
        r = svc.call("GET", fmt::format("/api/tracks/{}/{}", hash, film));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "[]\n");
    }
}

// A negative number parses, which is why the endpoints answer -1 with "no file -1" and not with
// "bad file id". One sign is allowed, but the whole text must be the number: no spaces, no
// trailing characters, and nothing beyond the range of an int.
TEST(FileIndex, Parsing)
{
    using server::parseFileIndex;
    EXPECT_EQ(parseFileIndex("0"), 0);
    EXPECT_EQ(parseFileIndex("17"), 17);
    EXPECT_EQ(parseFileIndex("-1"), -1);
    EXPECT_EQ(parseFileIndex("+2"), 2);
    for (auto bad : {"", "abc", "1a", " 1", "+", "-", "+-1", "1.0", "99999999999"})
        EXPECT_FALSE(parseFileIndex(bad)) << bad;
}

} // namespace
} // namespace nemra::test
