/*
 * Checks the Matroska reader that lists a file's audio tracks, and the matching of a wanted voice
 * to one of them. Small builders nest elements into byte strings, which tests feed through
 * in-memory streams to audioTracks for the walk with its errors, or to trackListing for the JSON
 * that hides those errors. The header parsers are also tested directly, once from a stream and
 * once from memory. The last suite repeats the main checks on files made by ffmpeg and mkvmerge,
 * and is skipped when those can't be made.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/tracks.h"
#include "support/sandbox.h"

using nemra::Context;
using nemra::Errc;
using namespace nemra::media;

namespace
{

// EBML building blocks for files no muxer would write.
std::string id(std::uint32_t v)
{
    // Writes big-endian and drops leading zero bytes, so the identifier's own width decides its
    // length: 0x536E gives two bytes, 0xAE one. A zero byte after the first written one is kept.
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8)
        if (auto b = static_cast<char>((v >> shift) & 0xFF); b != 0 || !out.empty())
            out.push_back(b);
    return out;
}

// Eight-byte sizes everywhere: legal, and exercises the longest size form.
std::string size8(std::uint64_t n)
{
    // The first byte 0x01 says that seven more bytes follow, which hold the value. 300 becomes 01
    // 00 00 00 00 00 01 2C. Values must stay below 2^56, since higher bits are dropped.
    std::string out(1, '\x01');
    for (int shift = 48; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((n >> shift) & 0xFF));
    return out;
}

std::string el(std::uint32_t elementId, const std::string& body)
{
    return id(elementId) + size8(body.size()) + body;
}
// All value bits set to one is EBML's mark for an unknown size, here in the eight-byte form.
const std::string kUnknownSize = "\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF";

// The constants include the length-marker bits of the identifier, so id() can write them
// unchanged.
const std::uint32_t kEBML = 0x1A45DFA3, kSegment = 0x18538067, kTracks = 0x1654AE6B, kCluster = 0x1F43B675,
                    kSeekHead = 0x114D9B74, kVoid = 0xEC, kInfo = 0x1549A966, kEntry = 0xAE, kType = 0x83, kName = 0x536E,
                    kLang = 0x22B59C, kLangIETF = 0x22B59D, kTrackNumber = 0xD7;

std::string ebmlHeader()
{
    return el(kEBML, el(0x4282, "matroska"));
}
std::string segment(const std::string& children)
{
    // With an unknown size the segment has no declared end, so the tests can cut or extend its
    // children without correcting a length.
    return id(kSegment) + kUnknownSize + children;
}
std::string entry(int type, const std::string& extra = "")
{
    // The track number element is 1 in all entries built here. The numbers expected in results
    // must therefore come from counting audio tracks, not from this field. Types follow Matroska:
    // 1 is video, 2 audio, 17 subtitles.
    return el(kEntry, el(kTrackNumber, "\x01") + el(kType, std::string(1, static_cast<char>(type))) + extra);
}
std::string audio(const std::string& name, const std::string& lang)
{
    // An empty argument leaves the element out altogether, which is not the same input as an
    // element with an empty body.
    return entry(2, (name.empty() ? "" : el(kName, name)) + (lang.empty() ? "" : el(kLang, lang)));
}

nemra::Result<std::vector<Track>> tracksOf(const std::string& bytes)
{
    MemoryStream in(bytes);
    return audioTracks(Context::background(), in);
}

// Counts reads, so a test can tell that nothing was read.
class CountingStream : public ByteStream
{
public:
    explicit CountingStream(std::string data)
        : mem_(std::move(data))
    {
    }
    nemra::Result<std::size_t> read(const Context& ctx, char* buf, std::size_t n) override
    {
        ++reads;
        // Adds the size asked for, not the size delivered, so the total is an upper bound on what
        // was read.
        bytes += n;
        return mem_.read(ctx, buf, n);
    }
    int reads = 0;
    std::uint64_t bytes = 0;

private:
    MemoryStream mem_;
};

} // namespace

TEST(AudioTracks, HandBuiltFileListsOnlyAudioInOrder)
{
    // The explicit length of 10 keeps the two NULs in the name, which a plain literal would lose.
    // The walk must trim them, because "Original" is expected below.
    auto tracks = el(kTracks, entry(1) + audio("Дубляж", "rus") + audio(std::string("Original\0\0", 10), "eng") +
                                  entry(17, el(kName, "Forced")));
    auto file = ebmlHeader() + segment(el(kSeekHead, std::string(40, 'x')) + el(kVoid, std::string(100, '\0')) +
                                       el(kInfo, "info") + tracks + el(kCluster, "media"));
    auto got = tracksOf(file);
    ASSERT_TRUE(got) << got.error().message;
    // Video comes first in the file, yet the first audio track is number 1: other types don't
    // advance the count.
    EXPECT_EQ(*got, (std::vector<Track>{{1, "Дубляж", "rus"}, {2, "Original", "eng"}}));
}

TEST(AudioTracks, IETFLanguageWinsWhicheverComesFirst)
{
    // Both orders are tried because a reader that simply kept the last language, or the first,
    // would pass one of them.
    for (bool ietfFirst : {false, true})
    {
        auto langs = ietfFirst ? el(kLangIETF, "ru-RU") + el(kLang, "rus") : el(kLang, "rus") + el(kLangIETF, "ru-RU");
        auto got = tracksOf(ebmlHeader() + segment(el(kTracks, entry(2, langs + el(kName, "A")))));
        ASSERT_TRUE(got) << got.error().message;
        ASSERT_EQ(got->size(), 1u);
        EXPECT_EQ((*got)[0].language, "ru-RU") << "IETF first: " << ietfFirst;
    }
    // The first legacy language sticks; a NUL-padded one is trimmed.
    auto got = tracksOf(ebmlHeader() + segment(el(kTracks, entry(2, el(kLang, std::string("fre\0", 4)) + el(kLang, "ger")))));
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)[0].language, "fre");
}

TEST(AudioTracks, StructuralFailures)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        std::string err;
    };
    // After the EBML header come 12 segment bytes, a 4-byte identifier and an 8-byte size, then
    // the Tracks element. The truncation cases cut at offsets from this layout: +2 falls inside
    // the segment identifier, +12+2 inside the child's identifier, and dropping the last 3 bytes
    // removes "rus" from the end.
    auto full = ebmlHeader() + segment(el(kTracks, audio("A", "rus")));
    // The message depends on how far the walk got. A bad or cut segment header means the file
    // isn't Matroska, while running out of bytes once inside the segment is an unexpected EOF. An
    // entirely empty stream also counts as EOF. A child of unknown size is refused, as there is no
    // length by which to skip it.
    std::vector<Case> cases = {
        {"cluster before tracks", ebmlHeader() + segment(el(kInfo, "i") + el(kCluster, "m") + el(kTracks, audio("A", ""))),
         "no track list before the media data"},
        {"RIFF file", "RIFF\x24\x00\x00\x00WAVEfmt ", "not a Matroska file"},
        {"zero first byte", std::string("\x00\x00\x00\x00", 4), "not a Matroska file"},
        {"five-byte identifier", "\x08\x01\x02\x03\x04\x81\x00", "not a Matroska file"},
        {"header then no segment", ebmlHeader() + el(kInfo, "x"), "not a Matroska file"},
        {"header of unknown size", id(kEBML) + "\xFF" + segment(el(kTracks, audio("A", ""))), "not a Matroska file"},
        {"child of unknown size", ebmlHeader() + segment(id(kSeekHead) + "\xFF" + el(kTracks, audio("A", ""))),
         "not a Matroska file"},
        {"truncated in the track list", full.substr(0, full.size() - 3), "unexpected EOF"},
        {"truncated in a child header", full.substr(0, ebmlHeader().size() + 12 + 2), "unexpected EOF"},
        {"truncated in the segment header", full.substr(0, ebmlHeader().size() + 2), "not a Matroska file"},
        {"tracks never come", ebmlHeader() + segment(el(kInfo, "i")), "unexpected EOF"},
        {"empty", "", "unexpected EOF"},
    };
    for (const auto& c : cases)
    {
        auto got = tracksOf(c.bytes);
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error().message, c.err) << c.what;
    }
}

TEST(AudioTracks, TracksWithoutAudioGiveEmptyListAndNullJSON)
{
    auto file = ebmlHeader() + segment(el(kTracks, entry(1) + entry(17)));
    auto got = tracksOf(file);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
    MemoryStream in(file);
    // A file that was read and has no audio gives null, whereas one that wasn't read or failed
    // gives [] in the tests below. Callers can tell the two apart by this.
    EXPECT_EQ(trackListing(Context::background(), "a.mkv", in).dump(), "null");
}

TEST(AudioTracks, DamagedEntriesStopTheWalkKeepingEarlierTracks)
{
    // The second entry claims more bytes than the Tracks body holds.
    auto broken = id(kEntry) + size8(500) + el(kType, "\x02");
    // el() measures the real body, so the Tracks element itself is complete and reading it
    // succeeds. The false size of 500 is met later, in the walk over the entries.
    auto got = tracksOf(ebmlHeader() + segment(el(kTracks, audio("First", "") + broken)));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (std::vector<Track>{{1, "First", ""}}));

    // A two-byte track type ending in 2 is audio; an empty one is not.
    got = tracksOf(ebmlHeader() + segment(el(kTracks, el(kEntry, el(kType, std::string("\x00\x02", 2))) +
                                                          el(kEntry, el(kType, "") + el(kName, "X")))));
    // The type is read as a big-endian number, so 00 02 is 2. The entry without name or language
    // is still listed, with both fields empty.
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (std::vector<Track>{{1, "", ""}}));
}

TEST(AudioTracks, HeadLimitAndHugeDeclaredSizes)
{
    // Tracks behind 9 MiB of padding are out of reach of the listing but not of the walk itself.
    auto far = ebmlHeader() + segment(el(kVoid, std::string(9 << 20, '\0')) + el(kTracks, audio("A", "rus")));
    // The same bytes go through both entry points: audioTracks skips the padding and finds the
    // track, trackListing gives up at its limit.
    MemoryStream unlimited(far);
    auto got = audioTracks(Context::background(), unlimited);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 1u);

    CountingStream limited(far);
    EXPECT_EQ(trackListing(Context::background(), "far.mkv", limited).dump(), "[]");
    // The count is of bytes requested, so 4096 bytes of slack are allowed beyond the limit.
    EXPECT_LE(limited.bytes, kTrackSearchLimit + 4096);

    // A Tracks element declaring a terabyte fails as a short read without reserving it.
    auto huge = ebmlHeader() + segment(id(kTracks) + size8(std::uint64_t{1} << 40) + audio("A", ""));
    // The shift is done in 64 bits because 1 << 40 doesn't fit an int. The body holds one short
    // entry, so the stream ends long before the declared size.
    got = tracksOf(huge);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "unexpected EOF");
}

TEST(AudioTracks, EndedContextStopsTheWalk)
{
    auto ctx = Context::background().withCancel();
    // Cancelled before the walk begins. The bytes are a valid file, so the error can come from the
    // context alone.
    ctx.cancel();
    MemoryStream in(ebmlHeader() + segment(el(kTracks, audio("A", ""))));
    auto got = audioTracks(ctx, in);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(Errc::Canceled));
}

TEST(ElementHeader, SizeForms)
{
    struct Case
    {
        std::string sizeBytes;
        std::uint64_t size;
        bool unknown;
    };
    // The leading zero bits of the first byte give the number of extra bytes, and the marker bit
    // after them is removed from the value. 0x81 is 1 in one byte, 40 01 is 1 in two, and 10 00 01
    // 00 is 256 in four. 7F FE is the largest two-byte size that is still known; one more and all
    // value bits are set.
    std::vector<Case> cases = {
        {"\x81", 1, false},          {std::string("\x40\x01", 2), 1, false},
        {"\xFF", 0x7F, true},        {"\x7F\xFF", 0x3FFF, true},
        {"\x7F\xFE", 0x3FFE, false}, {kUnknownSize, 0x00FFFFFFFFFFFFFF, true},
        {size8(300), 300, false},    {std::string("\x10\x00\x01\x00", 4), 256, false},
    };
    for (const auto& c : cases)
    {
        auto bytes = id(kEBML) + c.sizeBytes;
        MemoryStream in(bytes);
        auto h = element(Context::background(), in);
        ASSERT_TRUE(h) << testing::PrintToString(c.sizeBytes);
        EXPECT_EQ(h->id, kEBML);
        EXPECT_EQ(h->unknownSize, c.unknown) << testing::PrintToString(c.sizeBytes);
        // The length covers the header alone: four identifier bytes plus the bytes of the size.
        EXPECT_EQ(h->length, 4 + c.sizeBytes.size());
        if (!c.unknown)
        {
            EXPECT_EQ(h->size, c.size);
        }

        // From memory the size is taken as written, all ones included.
        auto m = elementAt(bytes);
        // No body follows the header in these bytes, so elementAt doesn't check that the declared
        // size fits. Whoever walks the elements has to compare it with what is left.
        ASSERT_TRUE(m);
        EXPECT_EQ(m->id, kEBML);
        EXPECT_EQ(m->size, c.size);
        EXPECT_EQ(m->length, 4 + c.sizeBytes.size());
    }

    // A one-byte identifier keeps its marker bit.
    auto h = elementAt("\xAE\x82xy");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->id, 0xAEu);
    EXPECT_EQ(h->size, 2u);
    EXPECT_EQ(h->length, 2u);

    // In order: no bytes, an identifier cut short, a missing size, a size starting with zero, an
    // identifier starting with zero, a five-byte identifier, and a two-byte size lacking its
    // second byte.
    for (std::string bad : {std::string(), std::string("\x1A\x45"), std::string("\xAE"), std::string("\xAE\x00", 2),
                            std::string("\x00\x81", 2), std::string("\x08\x01\x02\x03\x81", 5), std::string("\xAE\x40", 2)})
        EXPECT_FALSE(elementAt(bad)) << testing::PrintToString(bad);

    MemoryStream zeroSize(std::string("\xAE\x00", 2));
    auto z = element(Context::background(), zeroSize);
    // A zero first size byte would mean a size longer than eight bytes, so the stream version
    // reports a format error and not an EOF.
    ASSERT_FALSE(z);
    EXPECT_EQ(z.error().message, "not a Matroska file");
}

TEST(TrackListing, ExtensionDecidesWhetherToRead)
{
    // The bytes are a valid Matroska file with one audio track, so the empty list for the .mp4
    // name comes from the name alone.
    auto file = ebmlHeader() + segment(el(kTracks, audio("Дубляж", "rus")));
    CountingStream mp4(file);
    EXPECT_EQ(trackListing(Context::background(), "Season 1/Film.mp4", mp4).dump(), "[]");
    EXPECT_EQ(mp4.reads, 0);

    // Covers mixed case and a folder name that has a dot of its own.
    for (const char* name : {"Film.MKV", "dir.v2/clip.webm", "a.Mkv"})
    {
        MemoryStream in(file);
        EXPECT_EQ(trackListing(Context::background(), name, in).dump(), R"([{"number":1,"name":"Дубляж","language":"rus"}])")
            << name;
    }
    MemoryStream broken("garbage that is not Matroska");
    // A failed walk becomes an empty list here, so callers of trackListing see no error.
    EXPECT_EQ(trackListing(Context::background(), "x.mkv", broken).dump(), "[]");
}

TEST(Track, JSONLeavesOutEmptyFields)
{
    EXPECT_EQ(nlohmann::ordered_json(Track{3, "", ""}).dump(), R"({"number":3})");
    EXPECT_EQ(nlohmann::ordered_json(Track{1, "N", "en"}).dump(), R"({"number":1,"name":"N","language":"en"})");
    // A missing key reads back as an empty string, which makes the omission reversible.
    auto back = nlohmann::ordered_json::parse(R"({"number":2,"name":"Original"})").get<Track>();
    EXPECT_EQ(back, (Track{2, "Original", ""}));
}

TEST(TrackFor, MatchesVoiceAgainstNames)
{
    std::vector<Track> rhs = {{1, "Дубляж", "rus"}, {2, "RHS (Red Head Sound)", "rus"}};
    std::vector<Track> licensed = {{1, "дубляж, лицензия", ""}, {2, "Original", "eng"}};
    std::vector<Track> unnamed = {{1, "", "rus"}, {2, "Original", "eng"}};
    struct Case
    {
        const std::vector<Track>* tracks;
        const char* voice;
        int want;
    };
    // Zero means no match. The comparison ignores case and separators and accepts containment
    // either way. An empty string is contained in anything, so a voice made of separators alone
    // must match nothing, and a nameless track must not match a voice.
    std::vector<Case> cases = {
        {&rhs, "Red Head Sound", 2},
        {&rhs, "red-head_sound", 2},
        {&licensed, "Дубляж", 1},
        {&licensed, "ДУБЛЯЖ", 1},
        {&rhs, "", 0},
        {&rhs, " - . _", 0},
        {&unnamed, "Дубляж", 0},
        {&unnamed, "Original Soundtrack", 2}, // the voice may contain the name, too
        {&rhs, "LostFilm", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trackFor(*c.tracks, c.voice), c.want) << c.voice;
}

TEST(Squash, LowerCasesAndDropsSeparators)
{
    EXPECT_EQ(squash("Red Head-Sound_v.2"), "redheadsoundv2");
    // Lowercasing has to work on whole UTF-8 characters, not bytes. The ё is kept and not folded
    // into е.
    EXPECT_EQ(squash("ДУБЛЯЖ Ёлки"), "дубляжёлки");
    EXPECT_EQ(squash(""), "");
}

// Files written by real muxers, made once for the suite.
class MuxedFiles : public testing::Test
{
protected:
    // Runs once before the suite's tests. A failure is stored as text in missing_ and not reported
    // here, so that SetUp can skip the tests with the reason.
    static void SetUpTestSuite()
    {
        if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v mkvmerge >/dev/null 2>&1") != 0)
        {
            missing_ = "ffmpeg or mkvmerge is not installed";
            return;
        }
        box_ = std::make_unique<nemra::test::Sandbox>();
        auto dir = box_->path().string();
        nemra::test::writeFile(box_->path() / "s.srt", "1\n00:00:00,000 --> 00:00:01,000\nHi\n");
        // mkvmerge takes the ffmpeg output as its input, so the steps can't be swapped. Its track
        // ids count from 0 with the video first, hence 1 and 2 for the two voices. The language is
        // given as rus to ffmpeg and as ru-RU to mkvmerge, to get both kinds of language field.
        std::string cmd = "cd '" + dir +
                          "' && ffmpeg -nostdin -v error -y -f lavfi -i testsrc=duration=1:size=64x48:rate=5 "
                          "-f lavfi -i sine=f=440:d=1 -f lavfi -i sine=f=880:d=1 -i s.srt -map 0 -map 1 -map 2 -map 3 "
                          "-c:v mpeg4 -c:a mp2 -c:s srt -metadata:s:a:0 title=Дубляж -metadata:s:a:0 language=rus "
                          "-metadata:s:a:1 title=Original -metadata:s:a:1 language=eng ffmpeg.mkv 2>>log.txt"
                          " && mkvmerge -q -o mkvmerge.mkv --track-name '1:Дубляж' --language 1:ru-RU "
                          "--track-name '2:RHS (Red Head Sound)' --language 2:en ffmpeg.mkv >>log.txt 2>&1";
        if (std::system(cmd.c_str()) != 0)
            missing_ = "making the Matroska files failed: " + nemra::test::readFile(box_->path() / "log.txt");
    }
    static void TearDownTestSuite() { box_.reset(); }

    // Skipping here keeps the test body from running, and with it file(), which needs the sandbox.
    void SetUp() override
    {
        if (!missing_.empty())
            GTEST_SKIP() << missing_;
    }

    static std::string file(const char* name) { return nemra::test::readFile(box_->path() / name); }

    static inline std::unique_ptr<nemra::test::Sandbox> box_;
    static inline std::string missing_;
};

TEST_F(MuxedFiles, FfmpegFileWithVideoTwoVoicesAndSubtitles)
{
    MemoryStream in(file("ffmpeg.mkv"));
    EXPECT_EQ(trackListing(Context::background(), "Film.mkv", in).dump(),
              R"([{"number":1,"name":"Дубляж","language":"rus"},{"number":2,"name":"Original","language":"eng"}])");
}

TEST_F(MuxedFiles, MkvmergeWritesIETFLanguages)
{
    auto got = tracksOf(file("mkvmerge.mkv"));
    ASSERT_TRUE(got) << got.error().message;
    // The video track and the subtitles are absent, and ru-RU is taken over the legacy code.
    EXPECT_EQ(*got, (std::vector<Track>{{1, "Дубляж", "ru-RU"}, {2, "RHS (Red Head Sound)", "en"}}));
    EXPECT_EQ(trackFor(*got, "Red Head Sound"), 2);
}

TEST_F(MuxedFiles, TruncatedRealFileFails)
{
    auto bytes = file("mkvmerge.mkv");
    // Cut inside the track list: locate it by the Tracks identifier.
    auto at = bytes.find(id(kTracks));
    ASSERT_NE(at, std::string::npos);
    auto got = tracksOf(bytes.substr(0, at + 40));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "unexpected EOF");
}
