/*
 * Checks how an Updater reads the version file over the release site's TLS front and decides
 * whether it is newer than the running program. A table of cases drives one parameterised test,
 * with a fresh site and folder for each case. A separate test covers the failures: HTTP error
 * statuses and a certificate the client doesn't trust.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "release_site.h"
#include "update/updater.h"

using namespace nemra;
using nemra::test::HttpRequest;
using nemra::test::HttpResponse;

namespace
{

struct VersionCase
{
    std::string current;
    // The version file as the site serves it.
    std::string file;
    // What latest() reads from it.
    std::string latest;
    // False covers equal and older versions as well as pairs that can't be compared; latest()
    // succeeds in all of these cases.
    bool newer;
};

class VersionCheckTest : public ::testing::TestWithParam<VersionCase>
{
protected:
    test::ReleaseSite release;
    test::Sandbox folder;
};

// Longer than the 64 bytes that are read, so a file ending in it is certain to be cut.
const std::string kLongTail(80, 'x');

} // namespace

TEST_P(VersionCheckTest, ComparesTheSitesVersionWithTheRunningOne)
{
    const auto& c = GetParam();
    release.publishVersion(c.file);
    update::Updater updater(release.client, release.site(folder.path()));

    auto got = updater.latest(Context::background(), c.current);
    ASSERT_TRUE(got) << got.error().what();
    EXPECT_EQ(got->version, c.latest);
    EXPECT_EQ(got->newer, c.newer) << c.current << " vs " << c.file;
}

// White space around the text is trimmed, but a newline inside it stays. One lowercase "v" in
// front is optional. The twenty nines are more than an unsigned 64-bit integer can hold, and count
// as not comparable. In the last case "v0.3.0\n" takes 7 bytes, leaving room for 57 of the 80 "x"
// characters.
INSTANTIATE_TEST_SUITE_P(
    Versions, VersionCheckTest,
    ::testing::Values(
        // Numbers, not text: 10 comes after 2.
        VersionCase{"v0.2.0", "v0.10.0\n", "v0.10.0", true}, VersionCase{"v0.2.0", "v0.3.0", "v0.3.0", true},
        VersionCase{"v0.2.0", "1", "1", true}, VersionCase{"v0.2.0", "v0.2.0.1", "v0.2.0.1", true},
        VersionCase{"0.2", "  v0.2.1 \r\n", "v0.2.1", true},
        // Equal: a missing element counts as 0.
        VersionCase{"v0.2.0", "v0.2.0", "v0.2.0", false}, VersionCase{"v0.2.0", "0.2", "0.2", false},
        VersionCase{"v0.2", "v0.2.0.0", "v0.2.0.0", false},
        // Older.
        VersionCase{"v0.2.0", "v0.1.9", "v0.1.9", false}, VersionCase{"v0.10.0", "v0.9.99", "v0.9.99", false},
        // Not comparable, on either side: never newer.
        VersionCase{"dev", "v9.0.0", "v9.0.0", false}, VersionCase{"v0.2.0", "v0.3.0-beta", "v0.3.0-beta", false},
        VersionCase{"v0.2.0", "vv0.3.0", "vv0.3.0", false}, VersionCase{"v0.2.0", "v0..3", "v0..3", false},
        VersionCase{"v0.2.0", "v0.3.", "v0.3.", false}, VersionCase{"v0.2.0", "v0.-3", "v0.-3", false},
        VersionCase{"v0.2.0", "V0.3", "V0.3", false}, VersionCase{"v0.2.0", "", "", false},
        VersionCase{"v0.2.0", "v99999999999999999999", "v99999999999999999999", false},
        // Only the first 64 bytes are read; the second line makes the rest not comparable.
        VersionCase{"v0.2.0", "v0.3.0\n" + kLongTail, "v0.3.0\n" + kLongTail.substr(0, 64 - 7), false}));

TEST(VersionCheck, ReportsAnUnreachableOrFailingSite)
{
    test::ReleaseSite release;
    test::Sandbox folder;
    update::Updater updater(release.client, release.site(folder.path()));

    // Nothing has been published yet, so the server has no route for the version file.
    auto missing = updater.latest(Context::background(), "v0.2.0");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().what(), "version.txt: 404 Not Found");

    release.server.route("GET", "/downloads/version.txt", [](const HttpRequest&) { return HttpResponse::text(503, "busy"); });
    auto busy = updater.latest(Context::background(), "v0.2.0");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().what(), "version.txt: 503 Service Unavailable");

    // A site whose certificate no trusted authority issued is not the download site.
    net::Client trustsNobody;
    // Same address and key as before; only the client differs, having no CA file for the test
    // authority.
    update::Updater strict(trustsNobody, release.site(folder.path()));
    // With a good version now served, the failure below can't be blamed on the 503 route.
    release.publishVersion("v0.3.0");
    auto untrusted = strict.latest(Context::background(), "v0.2.0");
    ASSERT_FALSE(untrusted);
    // The two requests are the 404 and the 503. The strict client gave up before its request
    // reached the server behind the TLS front.
    EXPECT_EQ(release.server.requestCount(), 2u);
}
