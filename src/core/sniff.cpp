/*
 * Guesses a media type by running a fixed list of tests over the first bytes of a body and
 * returning at the first match. Plain signatures are compared as prefixes, container formats with
 * a variable size field through a mask, and MP4, EBML, transport streams and MP3 by small parsers.
 * What passes them all is called text or binary by looking for control bytes. The helpers keep no
 * state and check lengths before they read, so a short body simply fails the tests that need more
 * of it.
 */
#include "core/sniff.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

namespace nemra
{

namespace
{

constexpr std::size_t kSniffLen = 512;

std::uint8_t at(std::string_view d, std::size_t i)
{
    // Where char is signed, a byte from 0x80 up would be negative and would never equal constants
    // such as 0xFF, so the parsers read through this cast.
    return static_cast<std::uint8_t>(d[i]);
}

bool isWhitespace(std::uint8_t c)
{
    return c == '\t' || c == '\n' || c == '\x0C' || c == '\r' || c == ' ';
}

// Pattern bytes against data under a mask; a 0xFF mask byte is an exact match.
bool masked(std::string_view d, std::string_view pattern, std::string_view mask)
{
    // The mask must be at least as long as the pattern. Only the data is masked, so the pattern
    // needs zero bits wherever the mask has them, or it can't match.
    if (d.size() < pattern.size())
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if ((at(d, i) & static_cast<std::uint8_t>(mask[i])) != static_cast<std::uint8_t>(pattern[i]))
            return false;
    return true;
}

bool startsWith(std::string_view d, std::string_view p)
{
    return d.starts_with(p);
}

// An HTML opening ("<HTML", "<!--"...), ASCII case-insensitive, after leading whitespace and
// followed by a blank or '>'.
bool htmlTag(std::string_view d, std::string_view tag)
{
    std::size_t i = 0;
    while (i < d.size() && isWhitespace(at(d, i)))
        ++i;
    d.remove_prefix(i);
    // The extra byte is the one that must follow the tag. Without that byte "<B" would also accept
    // "<BLAH"; with it, the 'L' after "<B" is refused.
    if (d.size() < tag.size() + 1)
        return false;
    // Only the data is upper-cased, so the tags in kTags have to be written in capitals.
    for (std::size_t k = 0; k < tag.size(); ++k)
        if (std::toupper(at(d, k)) != static_cast<unsigned char>(tag[k]))
            return false;
    auto next = at(d, tag.size());
    return next == ' ' || next == '>';
}

bool isHTML(std::string_view d)
{
    static constexpr std::array<std::string_view, 17> kTags = {
        "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
        "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
    return std::ranges::any_of(kTags, [&](std::string_view t) { return htmlTag(d, t); });
}

bool isXML(std::string_view d)
{
    std::size_t i = 0;
    while (i < d.size() && isWhitespace(at(d, i)))
        ++i;
    return d.substr(i).starts_with("<?xml");
}

// An ISO BMFF file whose first box is an "ftyp" naming an MP4 brand.
bool isMP4(std::string_view d)
{
    if (d.size() < 12)
        return false;
    // The box size is a big-endian 32-bit number that counts its own 8-byte header. The whole box
    // must lie within d, which keeps the brand loop in bounds.
    std::uint32_t box = (std::uint32_t{at(d, 0)} << 24) | (at(d, 1) << 16) | (at(d, 2) << 8) | at(d, 3);
    if (d.size() < box || box % 4 != 0 || d.substr(4, 4) != "ftyp")
        return false;
    // Brands are four bytes each and three are compared, so "mp41" and "mp42" both match. A
    // 24-byte box has brands at 8, 16 and 20; a size of 0 runs no round and gives false.
    for (std::size_t off = 8; off + 3 <= box; off += 4)
    {
        if (off == 12)
            continue; // the minor version, not a brand
        if (d.substr(off, 3) == "mp4")
            return true;
    }
    return false;
}

// The document type in an EBML header: "webm" or "matroska".
std::string ebmlDocType(std::string_view d)
{
    if (!startsWith(d, "\x1A\x45\xDF\xA3"))
        return {};
    // Looks for the two ID bytes of the DocType element instead of parsing the elements before it,
    // and gives up after the first 64 bytes.
    for (std::size_t i = 4; i + 3 < d.size() && i < 64; ++i)
    {
        if (at(d, i) != 0x42 || at(d, i + 1) != 0x82)
            continue;
        std::uint8_t first = at(d, i + 2);
        // The position of the first set bit gives the number of bytes in the size field, and the
        // bits after it start the value. 0x84 has its top bit set, so len is 1 and the size is 4,
        // enough for "webm". A first byte of 0 leaves len at 9 and is refused.
        int len = 1;
        while (len <= 8 && !(first & (0x80 >> (len - 1))))
            ++len;
        if (len > 8 || i + 2 + len > d.size())
            return {};
        std::uint64_t size = first & (0xFF >> len);
        for (int k = 1; k < len; ++k)
            size = (size << 8) | at(d, i + 2 + k);
        // The cap keeps a huge declared size harmless, and 16 bytes still hold either name that is
        // compared later. Cutting at the first NUL removes padding.
        auto value = d.substr(i + 2 + len, static_cast<std::size_t>(std::min<std::uint64_t>(size, 16)));
        return std::string(value.substr(0, value.find('\0')));
    }
    return {};
}

// An MPEG audio frame header at d[s], and the frame's length in bytes (0 when not a header).
std::size_t mp3Frame(std::string_view d, std::size_t s)
{
    if (s + 4 > d.size())
        return 0;
    std::uint8_t b1 = at(d, s + 1), b2 = at(d, s + 2);
    if (at(d, s) != 0xFF || (b1 & 0xE0) != 0xE0)
        return 0;
    int version = (b1 >> 3) & 3; // 0: MPEG 2.5, 2: MPEG 2, 3: MPEG 1
    int layer = (b1 >> 1) & 3;
    int bitrateIndex = b2 >> 4;
    int rateIndex = (b2 >> 2) & 3;
    // Besides refusing reserved values, this keeps the table lookups in range: a bitrate index of
    // 15 or a rate index of 3 would be past the end. A bitrate index of 0 states no rate, so no
    // length could be worked out.
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    static constexpr std::array<int, 15> kMPEG1 = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static constexpr std::array<int, 15> kMPEG2 = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static constexpr std::array<int, 3> kRates = {44100, 48000, 32000};
    int kbps = version == 3 ? kMPEG1[bitrateIndex] : kMPEG2[bitrateIndex];
    // The table holds the MPEG 1 rates; MPEG 2 uses half of them and MPEG 2.5 a quarter, so 44100
    // becomes 22050 or 11025.
    int rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    int pad = (b2 >> 1) & 1;
    // For the bytes FF FB 90 the version is 3, the bitrate 128 and the rate 44100 with no padding:
    // 144000 * 128 / 44100 is 417 after integer division.
    return static_cast<std::size_t>((version == 3 ? 144000 : 72000) * kbps / rate + pad);
}

// Two consecutive MPEG audio frames: one sync word alone is too easily met in binary data.
bool isMP3WithoutID3(std::string_view d)
{
    // A length of at least 4 puts the second header after the first one's four bytes. With a
    // 417-byte frame the next header is looked for at offset 417.
    auto len = mp3Frame(d, 0);
    return len >= 4 && len < d.size() && mp3Frame(d, len) > 0;
}

// MPEG transport stream: the sync byte at the start of consecutive 188-byte packets.
bool isMPEGTS(std::string_view d)
{
    // 189 bytes are the fewest that reach the second sync byte at offset 188. The third, at 376,
    // is required once the data is long enough to hold it.
    if (d.size() < 189 || at(d, 0) != 0x47 || at(d, 188) != 0x47)
        return false;
    return d.size() < 377 || at(d, 376) == 0x47;
}

bool isBinaryByte(std::uint8_t c)
{
    // Tab, line feed, form feed, carriage return and escape (0x1B) are left out because text may
    // contain them. Bytes from 0x80 up count as text too, so UTF-8 passes.
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

} // namespace

std::string sniffContentType(std::string_view d)
{
    d = d.substr(0, kSniffLen);

    if (isHTML(d))
        return "text/html; charset=utf-8";
    if (isXML(d))
        return "text/xml; charset=utf-8";
    if (startsWith(d, "%PDF-"))
        return "application/pdf";
    // The byte order marks are tested ahead of the control-byte check at the end, since UTF-16
    // text is full of zero bytes and would pass for binary there.
    if (startsWith(d, "\xFE\xFF"))
        return "text/plain; charset=utf-16be";
    if (startsWith(d, "\xFF\xFE"))
        return "text/plain; charset=utf-16le";
    if (startsWith(d, "\xEF\xBB\xBF"))
        return "text/plain; charset=utf-8";

    // Images.
    if (startsWith(d, std::string_view("\x00\x00\x01\x00", 4)) || startsWith(d, std::string_view("\x00\x00\x02\x00", 4)))
        return "image/x-icon";
    if (startsWith(d, "BM"))
        return "image/bmp";
    if (startsWith(d, "GIF87a") || startsWith(d, "GIF89a"))
        return "image/gif";
    // The four zero bytes skip the chunk size, which differs from file to file, between the
    // container name and the format name.
    const std::string_view riffMask("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 12);
    if (masked(d, std::string_view("RIFF\0\0\0\0WEBPVP", 14),
               std::string_view("\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF", 14)))
        return "image/webp";
    if (startsWith(d, "\x89PNG\r\n\x1A\n"))
        return "image/png";
    if (startsWith(d, "\xFF\xD8\xFF"))
        return "image/jpeg";

    // Audio and video.
    if (masked(d, std::string_view("FORM\0\0\0\0AIFF", 12), riffMask))
        return "audio/aiff";
    if (startsWith(d, "ID3"))
        return "audio/mpeg";
    // The explicit length keeps the NUL in the signature; built from the literal alone, the view
    // would stop before it.
    if (startsWith(d, std::string_view("OggS\0", 5)))
        return "application/ogg";
    if (startsWith(d, "fLaC"))
        return "audio/flac";
    if (startsWith(d, std::string_view("MThd\x00\x00\x00\x06", 8)))
        return "audio/midi";
    if (masked(d, std::string_view("RIFF\0\0\0\0AVI ", 12), riffMask))
        return "video/avi";
    if (masked(d, std::string_view("RIFF\0\0\0\0WAVE", 12), riffMask))
        return "audio/wave";
    if (isMP4(d))
        return "video/mp4";
    // Another document type is not an answer, so the data goes on to the remaining tests.
    if (auto doc = ebmlDocType(d); !doc.empty())
    {
        if (doc == "webm")
            return "video/webm";
        if (doc == "matroska")
            return "video/x-matroska";
    }
    if (startsWith(d, std::string_view("\x00\x00\x01\xBA", 4)))
        return "video/mpeg";
    if (isMPEGTS(d))
        return "video/mp2t";
    if (isMP3WithoutID3(d))
        return "audio/mpeg";

    // Archives.
    if (startsWith(d, "\x1F\x8B\x08"))
        return "application/x-gzip";
    if (startsWith(d, "PK\x03\x04"))
        return "application/zip";
    if (startsWith(d, "Rar!\x1A\x07"))
        return "application/x-rar-compressed";

    // An empty body has no binary byte and so ends here as text.
    if (std::ranges::none_of(d, [](char c) { return isBinaryByte(static_cast<std::uint8_t>(c)); }))
        return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

} // namespace nemra
