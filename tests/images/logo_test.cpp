/*
 * Decodes the generated logo far enough to look at single pixels, without an image library. pixels
 * walks the PNG chunks, checks their CRCs and inflates the image data into rows; the test then
 * reads alpha and red values at chosen points to confirm the transparent corners, the white sign
 * and the smoothed edge.
 */
#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/sniff.h"
#include "images/logo.h"

namespace
{

// Reads a big-endian number: 00 00 01 00 gives 256. The cast through unsigned char matters where
// char is signed, as a byte like 0xFF would otherwise spread ones over the upper bits.
std::uint32_t u32(std::string_view s, std::size_t at)
{
    auto b = [&](std::size_t i)
    {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i]));
    };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// The pixels of an 8-bit RGBA PNG whose rows all use filter 0, as the logo's do; checks every
// chunk's CRC on the way.
std::string pixels(std::string_view png, std::uint32_t& width, std::uint32_t& height)
{
    std::string idat;
    // Starts after the 8-byte signature. A chunk is length, type, data and CRC, so it takes 12
    // bytes besides its data.
    for (std::size_t at = 8; at + 12 <= png.size();)
    {
        auto len = u32(png, at);
        auto type = png.substr(at + 4, 4);
        auto data = png.substr(at + 8, len);
        // The CRC covers the type and the data but not the length, hence the start at +4 and the 4
        // extra bytes.
        auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), len + 4);
        EXPECT_EQ(crc, u32(png, at + 8 + len)) << type;
        if (type == "IHDR")
        {
            width = u32(data, 0);
            height = u32(data, 4);
            EXPECT_EQ(data[8], 8);
            EXPECT_EQ(data[9], 6); // RGBA
        }
        if (type == "IDAT")
            idat += data;
        at += 12 + len;
    }
    // Each row has one filter byte before its pixels: 256 rows of 1 + 256 * 4 bytes make 262,400.
    std::string raw(static_cast<std::size_t>(height) * (width * 4 + 1), '\0');
    uLongf rawSize = raw.size();
    EXPECT_EQ(
        uncompress(reinterpret_cast<Bytef*>(raw.data()), &rawSize, reinterpret_cast<const Bytef*>(idat.data()), idat.size()),
        Z_OK);
    EXPECT_EQ(rawSize, raw.size());
    return raw;
}

} // namespace

TEST(Logo, IsASquarePngWithATransparentSurround)
{
    const std::string& png = nemra::images::logoPng();
    EXPECT_EQ(nemra::sniffContentType(png), "image/png");
    std::uint32_t w = 0, h = 0;
    auto raw = pixels(png, w, h);
    ASSERT_EQ(w, 256u);
    ASSERT_EQ(h, 256u);
    auto alpha = [&](int x, int y)
    {
        return static_cast<unsigned char>(raw[y * (w * 4 + 1) + 1 + x * 4 + 3]);
    };
    auto red = [&](int x, int y)
    {
        return static_cast<unsigned char>(raw[y * (w * 4 + 1) + 1 + x * 4]);
    };
    // The pixel lookups rely on this: any other filter would store differences between bytes
    // instead of the values themselves.
    for (int y = 0; y < 256; ++y)
        EXPECT_EQ(raw[y * (w * 4 + 1)], '\0') << "row " << y;
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(255, 255), 0);
    EXPECT_EQ(alpha(128, 128), 255);
    // The play sign is white on the coloured tile.
    EXPECT_EQ(red(140, 128), 255);
    EXPECT_LT(red(20, 128), 200);
    // The edge of the tile is smoothed, not stepped.
    bool partial = false;
    // Scans inwards along the middle row and along the diagonal from the corner; one
    // half-transparent pixel on either is enough.
    for (int x = 0; x < 40; ++x)
        partial = partial || (alpha(x, 128) > 0 && alpha(x, 128) < 255) || (alpha(x, x) > 0 && alpha(x, x) < 255);
    EXPECT_TRUE(partial);
}
