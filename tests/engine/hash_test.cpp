/*
 * Checks which 20-byte key names a torrent: the v1 hash when present, even beside a v2 hash, else
 * the first 20 bytes of the v2 hash.
 */
#include "engine/hash.h"

#include <gtest/gtest.h>

namespace nemra::engine
{
namespace
{

TEST(TorrentKey, V1HashWhenThereIsOneElseTheCutV2Hash)
{
    const auto v1 = *parseHash("0123456789abcdef0123456789abcdef01234567");
    libtorrent::sha256_hash v2;
    for (int i = 0; i < 32; ++i)
        v2[i] = static_cast<std::uint8_t>(0xa0 + i);
    // The 32 bytes run from a0 to bf; the first 20 end at b3. That gives 40 digits, as long as a
    // v1 hash.
    const std::string cut = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3";
    struct Case
    {
        const char* what;
        libtorrent::info_hash_t ih;
        std::string want;
    } cases[] = {
        {"v1", libtorrent::info_hash_t(v1), hashText(v1)},
        {"hybrid", libtorrent::info_hash_t(v1, v2), hashText(v1)},
        {"v2", libtorrent::info_hash_t(v2), cut},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hashText(torrentKey(c.ih)), c.want) << c.what;
    // The cut v2 hash is libtorrent's own short form of a v2-only torrent.
    EXPECT_EQ(torrentKey(libtorrent::info_hash_t(v2)), libtorrent::info_hash_t(v2).get_best());
}

} // namespace
} // namespace nemra::engine
