/*
 * Walks the PNG from tv::logoPNG() chunk by chunk, gathering the chunk order, the header and the
 * compressed pixels, then inflates the pixels and samples their alpha. The steps that later reads
 * depend on use ASSERT, so a malformed picture ends the test before an index can run past its end.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "tv/logo.h"

using namespace nemra;

namespace
{

// Big-endian, as PNG stores its numbers. The caller makes sure that at + 3 is still inside s.
std::uint32_t get32(const std::string& s, std::size_t at)
{
    // The cast to unsigned char comes first because a signed char of 0x80 or more would spread
    // ones over the higher bytes.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

} // namespace

// A PNG a picture reader takes: every chunk's checksum right, 256 by 256 RGBA, pixels that
// inflate to whole rows, transparent corners and an opaque middle.
TEST(TvLogo, IsA256SquarePngWithAlpha)
{
    const std::string& png = tv::logoPNG();
    ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    std::vector<std::string> types;
    std::string idat, ihdr;
    // 8 skips the signature; 12 is the length, type and checksum of a chunk with no data, 4 bytes
    // each.
    for (std::size_t at = 8; at + 12 <= png.size();)
    {
        std::uint32_t len = get32(png, at);
        ASSERT_LE(at + 12 + len, png.size());
        std::string type = png.substr(at + 4, 4);
        std::string data = png.substr(at + 8, len);
        // The checksum covers the type and the data but not the length field.
        std::string body = png.substr(at + 4, 4 + len);
        EXPECT_EQ(get32(png, at + 8 + len), ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())) << type;
        types.push_back(type);
        if (type == "IHDR")
            ihdr = data;
        if (type == "IDAT")
            idat += data;
        at += 12 + len;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    ASSERT_EQ(ihdr.size(), 13u);
    EXPECT_EQ(get32(ihdr, 0), 256u);
    EXPECT_EQ(get32(ihdr, 4), 256u);
    EXPECT_EQ(ihdr[8], 8); // bits per channel
    EXPECT_EQ(ihdr[9], 6); // RGBA

    // A row is one filter byte and 256 pixels of 4 bytes, 1025 in all, so the picture is 262,400
    // bytes. Longer data makes uncompress fail, and shorter data fails the size check after it.
    std::vector<unsigned char> raw(256 * (1 + 256 * 4));
    uLongf size = raw.size();
    ASSERT_EQ(::uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()), Z_OK);
    ASSERT_EQ(size, raw.size());
    // Reads the inflated bytes as they are, without undoing a row filter, so it relies on rows
    // stored with filter 0.
    auto alpha = [&](int x, int y)
    {
        return raw[y * (1 + 256 * 4) + 1 + x * 4 + 3];
    };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(255, 255), 0);
    EXPECT_EQ(alpha(128, 128), 255);
}
