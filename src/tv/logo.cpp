/*
 * Draws a 256 by 256 picture in memory and packs it as a PNG, with zlib doing the compression and
 * the checksums. encode() writes the signature and then three chunks in the order the format
 * demands, taking its rows from pixels(); chunk() frames each one and put32() writes the numbers.
 * logoPNG() runs all this on the first call and hands out the same string afterwards.
 */
#include "tv/logo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include <zlib.h>

namespace nemra::tv
{

namespace
{

constexpr int kSize = 256;

// Highest byte first, as PNG wants its integers: 256 becomes 00 00 01 00.
void put32(std::string& out, std::uint32_t v)
{
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

// The length counts the data alone, while the CRC covers type and data, so the two are joined in
// body before the sum is taken.
void chunk(std::string& out, std::string_view type, std::string_view data)
{
    put32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body += data;
    out += body;
    put32(out,
          static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// Straight alpha, one filter byte (none) before each row.
std::string pixels()
{
    std::string raw;
    raw.reserve(kSize * (1 + kSize * 4));
    const double c = (kSize - 1) / 2.0;
    const double radius = kSize * 0.46;
    for (int y = 0; y < kSize; ++y)
    {
        raw += '\0';
        for (int x = 0; x < kSize; ++x)
        {
            double dx = x - c, dy = y - c;
            double d = std::sqrt(dx * dx + dy * dy);
            // One pixel of soft edge keeps the disc round on the TV.
            double cover = std::clamp(radius - d + 0.5, 0.0, 1.0);
            // The play mark: a triangle pointing right, centred a little right of the middle.
            bool mark = dx > -40 && dx < 56 && std::abs(dy) < (56 - dx) * 0.58;
            std::uint8_t r = mark ? 255 : 0x9c, g = mark ? 255 : 0x6a, b = mark ? 255 : 0xde;
            raw += static_cast<char>(r);
            raw += static_cast<char>(g);
            raw += static_cast<char>(b);
            raw += static_cast<char>(static_cast<std::uint8_t>(std::lround(cover * 255)));
        }
    }
    return raw;
}

std::string encode()
{
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put32(header, kSize);
    put32(header, kSize);
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    header += std::string("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA, deflate, no filter, no interlace
    chunk(png, "IHDR", header);
    std::string raw = pixels();
    uLongf size = ::compressBound(static_cast<uLong>(raw.size()));
    // size goes in as the buffer's capacity and comes back from compress2 as the packed length,
    // which is what IDAT takes.
    std::vector<Bytef> packed(size);
    ::compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 9);
    chunk(png, "IDAT", std::string_view(reinterpret_cast<const char*>(packed.data()), size));
    chunk(png, "IEND", "");
    return png;
}

} // namespace

const std::string& logoPNG()
{
    static const std::string png = encode();
    return png;
}

} // namespace nemra::tv
