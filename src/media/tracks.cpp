/*
 * Finds the audio tracks of a Matroska file by reading its EBML elements, each made of an id, a
 * size and a value. audioTracks steps through the top level on the stream, using element for
 * headers and readExactly to skip values, until it meets the Tracks element. That body is loaded
 * whole and taken apart in memory by parseTracks and parseEntry, both built on walk and elementAt.
 * trackListing puts a byte limit and an extension check in front and turns failures into an empty
 * array. trackFor matches a voice label to the resulting names.
 */
#include "media/tracks.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "core/text.h"

namespace nemra::media
{

namespace
{

// Ids are written with their length marker bits, just as element and elementAt assemble them, so
// they compare directly.
constexpr std::uint32_t kEBMLHeader = 0x1A45DFA3;
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kTracks = 0x1654AE6B;
constexpr std::uint32_t kCluster = 0x1F43B675;
constexpr std::uint32_t kTrackEntry = 0xAE;
constexpr std::uint32_t kTrackType = 0x83;
constexpr std::uint32_t kName = 0x536E;
constexpr std::uint32_t kLanguage = 0x22B59C;
constexpr std::uint32_t kLanguageIETF = 0x22B59D;

constexpr std::uint8_t kAudioTrackType = 2;

std::unexpected<Error> notMatroska()
{
    return fail("not a Matroska file");
}
std::unexpected<Error> unexpectedEOF()
{
    return fail("unexpected EOF");
}

// Reads the stream in 4 KiB gulps: the engine's reader is costly per call, and element headers
// are read a byte at a time.
class BufferedStream : public ByteStream
{
public:
    explicit BufferedStream(ByteStream& in)
        : in_(in)
    {
    }

    Result<std::size_t> read(const Context& ctx, char* buf, std::size_t n) override
    {
        if (pos_ == end_)
        {
            // Requests as large as the buffer, such as readExactly's full chunks, go straight to
            // the source and save a copy.
            if (n >= buf_.size())
                return in_.read(ctx, buf, n);
            auto k = in_.read(ctx, buf_.data(), buf_.size());
            // After an error pos_ and end_ are still equal, so the next read asks the source
            // again.
            if (!k)
                return k;
            pos_ = 0;
            end_ = *k;
        }
        // At the end of the data end_ is 0, so this returns 0 and passes the end on.
        std::size_t k = std::min(n, end_ - pos_);
        std::memcpy(buf, buf_.data() + pos_, k);
        pos_ += k;
        return k;
    }

private:
    ByteStream& in_;
    std::array<char, 4096> buf_{};
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

Result<std::uint8_t> readByte(const Context& ctx, ByteStream& in)
{
    char c = 0;
    auto k = in.read(ctx, &c, 1);
    if (!k)
        return fail(k.error());
    // A byte is only asked for where an element needs one, so the end of the data, or of a
    // LimitedStream's budget, is an error here.
    if (*k == 0)
        return unexpectedEOF();
    return static_cast<std::uint8_t>(c);
}

// Appends exactly n bytes to out; the buffer grows with the data that actually arrives, so a
// declared size far beyond the stream's end costs no memory.
Result<void> readExactly(const Context& ctx, ByteStream& in, std::uint64_t n, std::string* out)
{
    std::array<char, 4096> chunk{};
    while (n > 0)
    {
        auto k = in.read(ctx, chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(n, chunk.size())));
        if (!k)
            return fail(k.error());
        if (*k == 0)
            return unexpectedEOF();
        // A null out is how callers skip a value; its bytes must still be read, as the stream only
        // moves forward.
        if (out)
            out->append(chunk.data(), *k);
        n -= *k;
    }
    return {};
}

// The length of a variable-length integer from its first byte: the position of the first 1 bit.
int vintLength(std::uint8_t first)
{
    // 0x1A is 0001 1010: its first 1 is the fourth bit, so the integer takes 4 bytes. A zero byte
    // has no marker and gives 0, which callers reject.
    for (int len = 1; len <= 8; ++len)
        if (first & (0x80 >> (len - 1)))
            return len;
    return 0;
}

// EBML strings may be padded with zero bytes, which would otherwise spoil the names and their
// comparison.
std::string trimNULs(std::string_view v)
{
    while (!v.empty() && v.back() == '\0')
        v.remove_suffix(1);
    return std::string(v);
}

// What is kept of one track entry; audio stays false when the entry has no type element.
struct EntryFields
{
    bool audio = false;
    std::string name;
    std::string language;
};

// Walks the elements of body, calling f(id, value) for each complete one.
template <class F>
void walk(std::string_view body, F f)
{
    while (!body.empty())
    {
        auto h = elementAt(body);
        // Subtracting from the body avoids the overflow that adding a huge declared size to the
        // length could cause. A value that is cut off ends the walk, and the elements before it
        // have already been reported.
        if (!h || h->size > body.size() - h->length)
            return;
        f(h->id, body.substr(h->length, static_cast<std::size_t>(h->size)));
        // A header takes at least two bytes, so even empty values move the walk forward.
        body.remove_prefix(h->length + static_cast<std::size_t>(h->size));
    }
}

EntryFields parseEntry(std::string_view body)
{
    EntryFields e;
    bool ietf = false;
    walk(body,
         [&](std::uint32_t id, std::string_view value)
         {
             switch (id)
             {
             case kTrackType:
                 // Integers are stored big-endian in a variable number of bytes, so the type is in
                 // the last one.
                 e.audio = !value.empty() && static_cast<std::uint8_t>(value.back()) == kAudioTrackType;
                 break;
             case kName:
                 e.name = trimNULs(value);
                 break;
             case kLanguage:
                 // The IETF form is the more precise one, whichever order the muxer wrote them in.
                 if (!ietf && e.language.empty())
                     e.language = trimNULs(value);
                 break;
             case kLanguageIETF:
                 e.language = trimNULs(value);
                 // The flag keeps a later kLanguage from being taken even when the IETF value was
                 // empty.
                 ietf = true;
                 break;
             default:
                 break;
             }
         });
    return e;
}

} // namespace

// Empty texts are left out, and from_json reads a missing key as empty, so a track survives the
// round trip.
void to_json(nlohmann::ordered_json& j, const Track& t)
{
    j = nlohmann::ordered_json::object();
    j["number"] = t.number;
    if (!t.name.empty())
        j["name"] = t.name;
    if (!t.language.empty())
        j["language"] = t.language;
}

void from_json(const nlohmann::ordered_json& j, Track& t)
{
    t.number = j.value("number", 0);
    t.name = j.value("name", std::string());
    t.language = j.value("language", std::string());
}

// The id keeps its marker bits while the size loses its own: 1A 45 DF A3 A3 gives id 0x1A45DFA3,
// size 0x23 (35) and length 5.
Result<ElementHeader> element(const Context& ctx, ByteStream& in)
{
    ElementHeader h;
    auto first = readByte(ctx, in);
    if (!first)
        return fail(first.error());
    int idLen = vintLength(*first);
    // Matroska ids take at most four bytes, which is also all that id can hold.
    if (idLen == 0 || idLen > 4)
        return notMatroska();
    h.id = *first;
    for (int i = 1; i < idLen; ++i)
    {
        auto b = readByte(ctx, in);
        if (!b)
            return fail(b.error());
        h.id = (h.id << 8) | *b;
    }

    auto sizeFirst = readByte(ctx, in);
    if (!sizeFirst)
        return fail(sizeFirst.error());
    int sizeLen = vintLength(*sizeFirst);
    if (sizeLen == 0)
        return notMatroska();
    // Clears the marker: a two-byte size has the mask 0x3F, so 40 02 reads as 2. For eight bytes
    // the mask is 0 and the value lies entirely in the bytes that follow.
    std::uint8_t valueMask = 0xFF >> sizeLen;
    h.size = *sizeFirst & valueMask;
    // Value bits that are all ones mean an unknown size, at any width: FF alone, or 01 followed by
    // seven FF.
    bool allOnes = (*sizeFirst & valueMask) == valueMask;
    for (int i = 1; i < sizeLen; ++i)
    {
        auto b = readByte(ctx, in);
        if (!b)
            return fail(b.error());
        h.size = (h.size << 8) | *b;
        allOnes = allOnes && *b == 0xFF;
    }
    h.unknownSize = allOnes;
    h.length = static_cast<std::size_t>(idLen + sizeLen);
    return h;
}

// The in-memory counterpart of element. It doesn't detect unknown sizes, so unknownSize stays
// false here.
std::optional<ElementHeader> elementAt(std::string_view buf)
{
    if (buf.empty())
        return std::nullopt;
    auto byte = [&](std::size_t i)
    {
        return static_cast<std::uint8_t>(buf[i]);
    };
    int idLen = vintLength(byte(0));
    // The + 1 ensures that the first size byte exists before byte(idLen) reads it.
    if (idLen == 0 || idLen > 4 || buf.size() < static_cast<std::size_t>(idLen) + 1)
        return std::nullopt;
    ElementHeader h;
    for (int i = 0; i < idLen; ++i)
        h.id = (h.id << 8) | byte(i);
    int sizeLen = vintLength(byte(idLen));
    if (sizeLen == 0 || buf.size() < static_cast<std::size_t>(idLen + sizeLen))
        return std::nullopt;
    h.size = byte(idLen) & (0xFF >> sizeLen);
    for (int i = 1; i < sizeLen; ++i)
        h.size = (h.size << 8) | byte(idLen + i);
    h.length = static_cast<std::size_t>(idLen + sizeLen);
    return h;
}

std::vector<Track> parseTracks(std::string_view body)
{
    std::vector<Track> tracks;
    walk(body,
         [&](std::uint32_t id, std::string_view value)
         {
             if (id != kTrackEntry)
                 return;
             auto e = parseEntry(value);
             // Only audio entries are counted, so a file with video, audio, subtitles and audio
             // yields tracks 1 and 2.
             if (e.audio)
                 tracks.push_back(Track{static_cast<int>(tracks.size()) + 1, std::move(e.name), std::move(e.language)});
         });
    return tracks;
}

Result<std::vector<Track>> audioTracks(const Context& ctx, ByteStream& raw)
{
    BufferedStream in(raw);

    auto h = element(ctx, in);
    if (!h)
        return fail(h.error());
    // The header's value is skipped by its size, so an unknown one leaves no way to find the
    // Segment.
    if (h->id != kEBMLHeader || h->unknownSize)
        return notMatroska();
    if (auto r = readExactly(ctx, in, h->size, nullptr); !r)
        return fail(r.error());

    h = element(ctx, in);
    // The Segment's size is ignored, even an unknown one: its value is entered, not skipped, and
    // the loop reads its children.
    if (!h || h->id != kSegment)
        return notMatroska();

    for (;;)
    {
        h = element(ctx, in);
        if (!h)
            return fail(h.error());
        // Tested before the size, because clusters written live may have an unknown one and would
        // then give the wrong error.
        if (h->id == kCluster)
            return fail("no track list before the media data");
        // Without a size there is no telling where the next element starts.
        if (h->unknownSize)
            return notMatroska();
        if (h->id == kTracks)
        {
            std::string body;
            if (auto r = readExactly(ctx, in, h->size, &body); !r)
                return fail(r.error());
            return parseTracks(body);
        }
        // Seek head, segment info, tags, attachments, cues, void: not needed, so not parsed.
        if (auto r = readExactly(ctx, in, h->size, nullptr); !r)
            return fail(r.error());
    }
}

nlohmann::ordered_json trackListing(const Context& ctx, std::string_view name, ByteStream& in)
{
    auto empty = nlohmann::ordered_json::array();
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return empty;
    std::string ext(name.substr(dot + 1));
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext != "mkv" && ext != "webm")
        return empty;

    // The budget covers skipped values and read-ahead too. Once it is spent, audioTracks fails
    // with an unexpected end, and the reply is the empty array.
    LimitedStream head(in, kTrackSearchLimit);
    auto tracks = audioTracks(ctx, head);
    if (!tracks)
        return empty;
    if (tracks->empty())
        return nullptr;
    return *tracks;
}

std::string squash(std::string_view s)
{
    std::string lower = text::toLower(s);
    std::erase_if(lower, [](char c) { return c == ' ' || c == '-' || c == '_' || c == '.'; });
    return lower;
}

int trackFor(const std::vector<Track>& tracks, std::string_view voice)
{
    auto v = squash(voice);
    // An empty string is found in every other, so a label of only dots or blanks would match the
    // first named track.
    if (v.empty())
        return 0;
    for (const auto& t : tracks)
    {
        auto n = squash(t.name);
        // Either text may contain the other: "RedHead.Sound" finds "Red Head Sound 5.1", and the
        // reverse works too.
        if (!n.empty() && (n.find(v) != std::string::npos || v.find(n) != std::string::npos))
            return t.number;
    }
    return 0;
}

} // namespace nemra::media
