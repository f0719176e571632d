/*
 * Checks how an image size and key become the address to fetch from, using a table of accepted and
 * refused pairs. A bare file name goes to the tmdb base with the size in the path, a key starting
 * with shiki: goes to the shikimori base without it, and a malformed key or unknown size yields no
 * address at all. posterAddress is then checked for building the small-size address from a stored
 * poster path.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "images/image_key.h"

using namespace nemra::images;

namespace
{

// The tmdb base ends in a slash and the shikimori one does not, because a shiki: key brings its
// own: "shiki:" is dropped and "/system/..." is appended as it stands.
const Upstreams kHosts{.tmdb = "https://cdn.test/t/p/", .shikimori = "https://shiki.test"};

} // namespace

TEST(ImageKey, AddressesForTheTwoKindsOfKey)
{
    struct Case
    {
        std::string size, key;
        std::optional<std::string> want;
    };
    // Bare names hold a single dot, before the extension; shiki: paths may have dots inside a
    // segment, but empty, "." and ".." segments are refused. The two std::string entries pass
    // their length because a plain literal would end at the NUL.
    const Case cases[] = {
        {"w185", "abc.jpg", "https://cdn.test/t/p/w185/abc.jpg"},
        {"w342", "A_b-9.jpeg", "https://cdn.test/t/p/w342/A_b-9.jpeg"},
        {"w500", "x.png", "https://cdn.test/t/p/w500/x.png"},
        {"w780", "x.webp", "https://cdn.test/t/p/w780/x.webp"},
        {"w1280", "x.jpg", "https://cdn.test/t/p/w1280/x.jpg"},
        // Any size word goes with a Shikimori key; it plays no part in the address.
        {"w342", "shiki:/system/animes/original/1.jpg", "https://shiki.test/system/animes/original/1.jpg"},
        {"anything", "shiki:/system/a.b-c_d/2.webp", "https://shiki.test/system/a.b-c_d/2.webp"},

        {"w999", "abc.jpg", std::nullopt},
        {"W185", "abc.jpg", std::nullopt},
        {"w185", "abc.gif", std::nullopt},
        {"w185", "a/b.jpg", std::nullopt},
        {"w185", ".jpg", std::nullopt},
        {"w185", "a.b.jpg", std::nullopt},
        {"w185", "abc.jpg?x=1", std::nullopt},
        {"w185", "", std::nullopt},
        {"w185", "/abc.jpg", std::nullopt},
        {"w185", "../abc.jpg", std::nullopt},
        {"w185", std::string("a\0b.jpg", 7), std::nullopt},
        {"w185", "a b.jpg", std::nullopt},
        {"w185", "абв.jpg", std::nullopt},
        {"w342", "shiki:/other/1.jpg", std::nullopt},
        {"w342", "shiki:/system/1.gif", std::nullopt},
        {"w342", "shiki:/system/.jpg", std::nullopt},
        {"w342", "shiki:system/1.jpg", std::nullopt},
        {"w342", "shiki:/system/../../etc/passwd.jpg", std::nullopt},
        {"w342", "shiki:/system/a/./b.jpg", std::nullopt},
        {"w342", "shiki:/system//etc/b.jpg", std::nullopt},
        {"w342", "shiki:/system/a b.jpg", std::nullopt},
        {"w342", std::string("shiki:/system/a\0.jpg", 20), std::nullopt},
        {"w342", "shiki:https://evil.test/system/1.jpg", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(upstreamAddress(kHosts, c.size, c.key), c.want) << c.size << " " << c.key;
}

// The leading slash is accepted here, though upstreamAddress refuses "/abc.jpg" as a key.
TEST(ImageKey, PosterAddressesAreTheSmallSize)
{
    EXPECT_EQ(posterAddress(kHosts, "/abc.jpg"), "https://cdn.test/t/p/w185/abc.jpg");
    EXPECT_EQ(posterAddress(kHosts, "shiki:/system/animes/original/5.jpg"), "https://shiki.test/system/animes/original/5.jpg");
}
