/*
 * Converts libtorrent info-hashes to torrent keys and to hex text and back; parseHash reads what
 * hashText writes.
 */
#include "engine/hash.h"

#include "core/text.h"

namespace nemra::engine
{

TorrentKey torrentKey(const libtorrent::info_hash_t& ih)
{
    // The sha1_hash constructor copies 20 bytes from the pointer, which cuts the 32-byte v2 hash.
    return ih.has_v1() ? ih.v1 : libtorrent::sha1_hash(ih.v2.data());
}

std::optional<libtorrent::sha1_hash> parseHash(std::string_view hex)
{
    if (hex.size() != 40)
        return std::nullopt;
    libtorrent::sha1_hash h;
    for (std::size_t i = 0; i < 20; ++i)
    {
        const int hi = text::hexValue(hex[2 * i]);
        const int lo = text::hexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // High digit first: "a5" gives 10 * 16 + 5 = 165.
        h[static_cast<int>(i)] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return h;
}

std::string hashText(const libtorrent::sha1_hash& h)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(40);
    for (std::size_t i = 0; i < 20; ++i)
    {
        // Within 0 to 255, so both indexes below stay inside the 16 digits.
        const auto b = static_cast<unsigned char>(h[static_cast<int>(i)]);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

} // namespace nemra::engine
