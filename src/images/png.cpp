/*
 * Builds a whole PNG in memory: the pixel rows are joined into one buffer, deflated by zlib in a
 * single call and framed as header, data and end chunks after the signature.
 */
#include "images/png.h"

#include <string_view>

#include <zlib.h>

namespace nemra::images
{

namespace
{

// Most significant byte first, the order PNG uses for its numbers: 256 goes out as 00 00 01 00.
void putU32(std::string& out, std::uint32_t v)
{
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

// The length counts the data alone, but the checksum covers type and data, so the two are joined
// in body first.
void chunk(std::string& out, std::string_view type, std::string_view data)
{
    putU32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type);
    body += data;
    out += body;
    auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    putU32(out, static_cast<std::uint32_t>(crc));
}

} // namespace

std::string encodePng(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba)
{
    // Each row starts with its filter byte; 0 leaves the row as it is.
    std::string raw;
    raw.reserve(static_cast<std::size_t>(height) * (width * 4 + 1));
    for (std::uint32_t y = 0; y < height; ++y)
    {
        raw += '\0';
        // The copy goes through a raw pointer, so rgba has to hold at least width * height * 4
        // bytes.
        raw.append(reinterpret_cast<const char*>(rgba.data()) + static_cast<std::size_t>(y) * width * 4, width * 4);
    }
    // zlib takes packedSize as the room available and overwrites it with the bytes used, hence the
    // resize afterwards.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION);
    packed.resize(packedSize);

    std::string header;
    putU32(header, width);
    putU32(header, height);
    header += '\x08';               // bits per channel
    header += '\x06';               // RGBA
    header += std::string(3, '\0'); // deflate, adaptive filters, no interlace

    std::string out("\x89PNG\r\n\x1A\n", 8);
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", {});
    return out;
}

} // namespace nemra::images
