/*
 * Checks the two ways of finding a content type: videoType goes by the path's extension and
 * sniffContentType by the leading bytes. The first gives an empty string when it knows nothing,
 * while the second falls back to plain text or application/octet-stream. Their names can differ
 * for one format: AVI is video/x-msvideo by extension and video/avi by its bytes.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/content_type.h"

using namespace nemra::http;

TEST(VideoType, ByExtension)
{
    struct Case
    {
        const char* path;
        const char* want;
    };
    std::vector<Case> cases = {
        {"Film.mkv", "video/x-matroska"},
        {"Season 1/Film.MKV", "video/x-matroska"},
        {"a.mp4", "video/mp4"},
        {"a.M4V", "video/mp4"},
        {"a.avi", "video/x-msvideo"},
        {"a.ts", "video/mp2t"},
        {"BDMV/STREAM/00001.m2ts", "video/mp2t"},
        {"poster.png", "image/png"}, // known everywhere
        {"notes.txt", "text/plain; charset=utf-8"},
        {"noext", ""},
        {"dir.mkv/noext", ""}, // the dot belongs to a folder
        {"a.unknown-extension-zz", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(videoType(c.path), c.want) << c.path;
}

TEST(VideoType, WebmComesFromTheSystemDatabase)
{
    // The answer depends on the machine the test runs on, so a missing entry skips the test
    // instead of failing it.
    auto t = typeByExtension(".webm");
    if (t.empty())
        GTEST_SKIP() << "this system registers no type for .webm";
    EXPECT_EQ(t, "video/webm");
    EXPECT_EQ(videoType("clip.WEBM"), "video/webm");
}

TEST(SniffContentType, Signatures)
{
    auto mp3Frames = []
    {
        // Two MPEG-1 Layer III frames, 128 kbit/s at 44.1 kHz: 417 bytes each.
        std::string s = "\xFF\xFB\x90\x64";
        // Filling up to 417 bytes puts the second header exactly where the first frame ends. The
        // total of 500 keeps both headers within the 512 bytes that are looked at.
        s.resize(417, '\x55');
        s += "\xFF\xFB\x90\x64";
        s.resize(500, '\x55');
        return s;
    };
    auto ts = []
    {
        // Three packets of 188 bytes, each starting with the sync byte 0x47. The data is 564 bytes
        // long, but the last sync byte, at 376, is still among the first 512.
        std::string s(3 * 188, '\x11');
        s[0] = s[188] = s[376] = '\x47';
        return s;
    };
    struct Case
    {
        const char* what;
        std::string data;
        const char* want;
    };
    using namespace std::string_literals;
    // The s suffix keeps the zero bytes inside a literal, where a plain C string would end at the
    // first one. Some literals are split because a hex escape takes in every hex digit that
    // follows: joined up, \x18 and ftyp would read as \x18f.
    std::vector<Case> cases = {
        {"matroska", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska\x42\x87"s, "video/x-matroska"},
        {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87\x81\x02"s, "video/webm"},
        {"mp4",
         "\x00\x00\x00\x18"
         "ftypisom\x00\x00\x02\x00isommp41"s,
         "video/mp4"},
        {"mp4 brand first",
         "\x00\x00\x00\x14"
         "ftypmp42\x00\x00\x00\x00isom"s,
         "video/mp4"},
        {"quicktime is not mp4",
         "\x00\x00\x00\x14"
         "ftypqt  \x00\x00\x02\x00qt  "s,
         "application/octet-stream"},
        {"avi",
         "RIFF\x10\x20\x30\x00"
         "AVI LIST"s,
         "video/avi"},
        {"wav", "RIFF\x24\x08\x00\x00WAVEfmt "s, "audio/wave"},
        {"mpeg-ps", "\x00\x00\x01\xBA\x44\x00\x04\x00"s, "video/mpeg"},
        {"mpeg-ts", ts(), "video/mp2t"},
        {"mp3 with id3", "ID3\x04\x00\x00\x00\x00\x00\x00"s, "audio/mpeg"},
        {"mp3 frames", mp3Frames(), "audio/mpeg"},
        {"ogg", "OggS\x00\x02\x00\x00"s, "application/ogg"},
        {"flac", "fLaC\x00\x00\x00\x22"s, "audio/flac"},
        {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
        {"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png"},
        {"gif", "GIF89a\x01\x00"s, "image/gif"},
        {"html", "  \n<!doctype html><html>", "text/html; charset=utf-8"},
        {"html comment", "<!-- x -->", "text/html; charset=utf-8"},
        {"not quite html", "<htmlx>", "text/plain; charset=utf-8"},
        {"text", "Серия 1\r\nSubtitles and\ttabs", "text/plain; charset=utf-8"},
        {"empty", "", "text/plain; charset=utf-8"},
        {"binary", "\x01\x02\x03\x04garbage"s, "application/octet-stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sniffContentType(c.data), c.want) << c.what;

    // Only the first 512 bytes count: text there decides, whatever follows.
    std::string late(512, 'a');
    // The length is given because the text starts with a zero byte, which would otherwise make it
    // empty. The two binary bytes land at indexes 512 and 513, just past the limit.
    late += std::string("\x00\x01", 2);
    EXPECT_EQ(sniffContentType(late), "text/plain; charset=utf-8");
    // One sync word followed by noise is not an MP3.
    auto lone = std::string("\xFF\xFB\x90\x64", 4) + std::string(600, '\x01');
    EXPECT_EQ(sniffContentType(lone), "application/octet-stream");
}
