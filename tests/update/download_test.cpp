/*
 * Feeds update::download one canned reply per case from a local TLS site. Each DownloadCase pairs
 * the reply with the outcome it must give: the whole file or an exact error text, and the exact
 * list of progress values.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "release_site.h"
#include "update/download.h"

using namespace nemra;
using nemra::test::HttpRequest;
using nemra::test::HttpResponse;

namespace
{

// 600,000 bytes: two full chunks and a part.
std::string body()
{
    std::string s;
    // Counting numbers make the content differ from chunk to chunk, so a lost, repeated or swapped
    // chunk changes the result. The loop may overshoot, and the resize cuts to the exact size.
    for (int i = 0; s.size() < 600'000; ++i)
        s += std::to_string(i) + ',';
    s.resize(600'000);
    return s;
}

// Written out raw so that it has no Content-Length; closing the connection is what marks the end
// of the body.
HttpResponse withoutLength(const std::string& bytes)
{
    HttpResponse r;
    r.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nConnection: close\r\n\r\n" + bytes;
    r.close = true;
    return r;
}

// 300,000 bytes lie between the first chunk's end at 262,144 and the second's at 524,288, so
// exactly one progress value is expected before the break.
HttpResponse brokenOff(const std::string& bytes)
{
    auto r = HttpResponse::text(200, bytes, "application/zip");
    r.truncateBodyAt = 300'000;
    return r;
}

struct DownloadCase
{
    std::string name;
    HttpResponse response;
    // Empty: the download succeeds and the file holds the whole body.
    std::string error;
    // The fractions expected in order; empty when no report may come at all.
    std::vector<double> progress;
};

class DownloadTest : public ::testing::TestWithParam<DownloadCase>
{
protected:
    test::ReleaseSite release;
    test::Sandbox sandbox;
};

} // namespace

TEST_P(DownloadTest, WritesTheBodyAndReportsProgressOnlyAgainstAnAnnouncedLength)
{
    const auto& c = GetParam();
    release.server.route("GET", "/a.zip", [&](const HttpRequest&) { return c.response; });
    auto target = sandbox / "a.zip";
    // The target exists beforehand, so success also shows that old content is replaced and not
    // appended to.
    test::writeFile(target, "left from before");
    std::vector<double> progress;

    auto r = update::download(Context::background(), release.client, release.tls.url("/a.zip"), target,
                              [&](double f) { progress.push_back(f); });

    if (c.error.empty())
    {
        ASSERT_TRUE(r) << r.error().what();
        EXPECT_EQ(test::readFile(target), body());
    }
    else
    {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().what(), c.error);
    }
    // Fatal, because the loop below indexes both lists by the same number.
    ASSERT_EQ(progress.size(), c.progress.size());
    for (std::size_t i = 0; i < progress.size(); ++i)
        EXPECT_DOUBLE_EQ(progress[i], c.progress[i]) << i;
}

// Progress comes per chunk of 262,144 bytes: two full ones, then the last 75,712 bytes bring it to
// 1.0. Case names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Replies, DownloadTest,
    ::testing::Values(DownloadCase{"Announced",
                                   HttpResponse::text(200, body(), "application/zip"),
                                   "",
                                   {262144.0 / 600000, 524288.0 / 600000, 1.0}},
                      DownloadCase{"NoLength", withoutLength(body()), "", {}},
                      DownloadCase{"BrokenOff", brokenOff(body()), "загрузка прервалась", {262144.0 / 600000}},
                      DownloadCase{"NotFound", HttpResponse::text(404, "no such release"), "загрузка: 404 Not Found", {}}),
    [](const auto& info) { return info.param.name; });
