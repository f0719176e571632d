/*
 * Exercises the tracker client's search and magnet calls over real HTTP against two local servers,
 * one for each site. The fixture installs default answers, and a test replaces a route when it
 * needs an error, a delay or a broken body. Checks then look at three things: the result, the
 * requests the servers recorded, and the captured log lines. Expected counts and orders come from
 * the rows in pages.h, so the two have to change together.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "pages.h"
#include "support/log_capture.h"
#include "support/sandbox.h"
#include "support/test_http_server.h"
#include "trackers/client.h"

namespace nemra::trackers
{
namespace
{

using nemra::test::HttpRequest;
using nemra::test::HttpResponse;
using nemra::test::TestHttpServer;
using namespace std::chrono_literals;

const Sites kBoth{.rutor = true, .nnm = true};

// The section number of a RuTor search path "/search/0/{section}/100/0/{query}".
int sectionOf(const std::string& path)
{
    // For "/search/0/10/100/0/x" the rest is "10/100/0/x", and stoi stops at the slash and gives
    // 10. A path without the prefix gives -1, which equals no real section and so shows up in the
    // checks.
    constexpr std::string_view prefix = "/search/0/";
    if (!path.starts_with(prefix))
        return -1;
    return std::stoi(path.substr(prefix.size()));
}

// The charset is only declared in the header. The body goes out byte for byte, so the caller has
// to pass text already in that encoding.
HttpResponse html(std::string_view body, std::string charset = "utf-8")
{
    return HttpResponse::text(200, std::string(body), "text/html; charset=" + charset);
}

// Converts the body and declares the matching charset, so the header and the bytes agree. A
// character that windows-1251 lacks makes the conversion throw.
HttpResponse nnmPage(std::string_view utf8)
{
    return html(test::toWindows1251(utf8), "windows-1251");
}

using nemra::test::LogCapture;

// Owns both fake sites and builds clients that point at them. The servers are members, so they
// outlive the clients, which are locals of the test bodies.
class TrackerClient : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // By default: RuTor has rows in section 1 only, NNM-Club answers its rows page.
        rutor_.route("GET", "/search/*",
                     [](const HttpRequest& r)
                     { return html(sectionOf(r.path()) == 1 ? test::kRutorRows : test::kRutorEmpty); });
        nnm_.route("POST", "/forum/tracker.php", [](const HttpRequest&) { return nnmPage(test::kNNMRows); });
    }

    // The 20 s default is generous, so that a loaded machine does not turn an ordinary test into a
    // timeout. Only the slow-site test passes a shorter limit.
    Client client(std::chrono::milliseconds timeout = 20s)
    {
        return Client(ClientOptions{.rutorBase = rutor_.url(), .nnmBase = nnm_.url(), .timeout = timeout});
    }

    // Feeds the failure message of a count check, so that a wrong number of releases shows which
    // ones came back.
    static std::vector<std::string> titles(const SearchResult& r)
    {
        std::vector<std::string> out;
        for (const auto& rel : r.releases)
            out.push_back(rel.title);
        return out;
    }

    // Both sites list a "Фильм один": the tracker tells them apart.
    static std::ptrdiff_t indexOf(const SearchResult& r, std::string_view tracker, std::string_view titlePrefix)
    {
        // Matches the start of the title only, since the page titles go on with the original name,
        // year and format.
        auto it =
            std::find_if(r.releases.begin(), r.releases.end(),
                         [&](const Release& rel) { return rel.tracker == tracker && rel.title.starts_with(titlePrefix); });
        // Returns -1 when nothing matches. A caller that uses the result as an index has to assert
        // that it is not negative first.
        return it == r.releases.end() ? -1 : it - r.releases.begin();
    }

    TestHttpServer rutor_;
    TestHttpServer nnm_;
};

TEST_F(TrackerClient, SearchesBothSitesAndSortsBySeeders)
{
    auto c = client();
    auto result = c.search(Context::background(), kBoth, "фильм", "");

    EXPECT_TRUE(result.failed.empty());
    // Three RuTor rows and the five NNM-Club rows of video categories.
    ASSERT_EQ(result.releases.size(), 8u) << ::testing::PrintToString(titles(result));
    // Compares neighbours only, which is enough to prove the whole list is in falling order. Equal
    // counts pass.
    for (std::size_t i = 1; i < result.releases.size(); ++i)
        EXPECT_GE(result.releases[i - 1].seeders, result.releases[i].seeders);
    // Equal counts keep the site's own order.
    ASSERT_GE(indexOf(result, "RuTor", "Фильм один"), 0);
    ASSERT_GE(indexOf(result, "NNM-Club", "Ёлки"), 0);
    // Both rows have 15 seeders and "Фильм один" comes first on the page, so a sort that does not
    // preserve the order of equals could swap them.
    EXPECT_LT(indexOf(result, "RuTor", "Фильм один"), indexOf(result, "RuTor", "Фильм два"));

    const Release& one = result.releases[indexOf(result, "RuTor", "Фильм один")];
    EXPECT_EQ(one.tracker, "RuTor");
    // The row markup holds no category. The name has to come from the section that was searched,
    // here section 1, the only one that returns rows.
    EXPECT_EQ(one.category, "Зарубежные фильмы");
    EXPECT_EQ(one.info.quality, "1080p");
    EXPECT_EQ(one.info.voice, (std::vector<std::string>{"Дубляж"}));

    const Release& yolki = result.releases[indexOf(result, "NNM-Club", "Ёлки")];
    EXPECT_EQ(yolki.tracker, "NNM-Club");
    EXPECT_EQ(yolki.category, "Документальные фильмы");
    // The value is the topic number from the row's link, "viewtopic.php?t=108". The magnet call
    // takes such a kind and value pair to find the link later.
    EXPECT_EQ(yolki.source, (Source{"nnm_topic", "108"}));
    EXPECT_EQ(yolki.info.source, "DVDRip");

    // A multiset keeps duplicates, so a section requested twice fails the comparison, which a set
    // would hide.
    std::multiset<int> sections;
    for (const auto& r : rutor_.requests())
        sections.insert(sectionOf(r.path()));
    // With an empty type each of these nine sections is asked exactly once, while NNM-Club needs a
    // single request for all its categories.
    EXPECT_EQ(sections, (std::multiset<int>{1, 4, 5, 6, 7, 10, 12, 16, 17}));
    EXPECT_EQ(nnm_.requestCount(), 1u);
}

TEST_F(TrackerClient, RequestsAsTheSitesExpectThem)
{
    // The query is chosen for its encoding traps: a non-ASCII letter outside the main Cyrillic
    // range, a space, and a slash that could be taken for a path separator.
    auto c = client();
    auto result = c.search(Context::background(), kBoth, "Ёлки 2/3", "anime");
    EXPECT_TRUE(result.failed.empty());

    // The set makes the check independent of the order in which the section requests arrive.
    std::set<std::string> targets;
    for (const auto& r : rutor_.requests())
    {
        EXPECT_EQ(r.method, "GET");
        targets.insert(r.target);
    }
    // The "anime" type narrows the search to sections 10 and 7. The query is percent-encoded
    // UTF-8, so "Ё" takes two bytes, %D0%81. The space is %20 and the slash %2F, which keeps the
    // query one path segment.
    EXPECT_EQ(targets, (std::set<std::string>{"/search/0/10/100/0/%D0%81%D0%BB%D0%BA%D0%B8%202%2F3",
                                              "/search/0/7/100/0/%D0%81%D0%BB%D0%BA%D0%B8%202%2F3"}));

    auto posts = nnm_.requests();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].target, "/forum/tracker.php");
    EXPECT_EQ(posts[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The same query goes out here as windows-1251 form data: "Ё" is the single byte %A8 and the
    // space becomes a plus. The comparison is on the whole string, so the order of the fields
    // counts too.
    EXPECT_EQ(posts[0].body,
              "f[]=-1&o=10&s=2&tm=-1&shf=1&sha=1&ta=-1&sns=-1&sds=-1&nm=%A8%EB%EA%E8+2%2F3&submit=%CF%EE%E8%F1%EA");

    auto all = rutor_.requests();
    all.insert(all.end(), posts.begin(), posts.end());
    for (const auto& r : all)
    {
        // Counting the headers catches a second User-Agent, for example a library default sent
        // next to the client's own. Looking up the value alone would not reveal it.
        auto agents = std::count_if(r.headers.begin(), r.headers.end(),
                                    [](const auto& h) { return h.first == "User-Agent" || h.first == "user-agent"; });
        EXPECT_EQ(agents, 1);
        EXPECT_EQ(r.header("User-Agent"), std::string(kUserAgent));
    }

    // Only the anime category of NNM-Club stays; the RuTor anime sections were empty.
    ASSERT_EQ(result.releases.size(), 1u);
    EXPECT_EQ(result.releases[0].source.value, "104");
}

TEST_F(TrackerClient, FailingSiteIsListedAndLogged)
{
    nnm_.route("POST", "/forum/tracker.php", [](const HttpRequest&) { return HttpResponse::text(503, "busy"); });
    // The capture has to exist before the search runs, or the warning would be written without
    // being recorded.
    LogCapture logs;
    auto c = client();
    auto result = c.search(Context::background(), kBoth, "фильм", "movie");

    EXPECT_EQ(result.failed, (std::vector<std::string>{"NNM-Club"}));
    ASSERT_EQ(result.releases.size(), 3u);
    for (const auto& r : result.releases)
        EXPECT_EQ(r.tracker, "RuTor");
    // "Фильм три" comes last because its seeders cell reads "1 234", which does not parse as a
    // number and counts as 0, against 15 for the other two.
    EXPECT_EQ(result.releases[2].title, "Фильм три (2018) DVDRip");

    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("WARN"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" search "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("tracker=NNM-Club"), std::string::npos) << lines[0];
    // The message names host, port and status, but the check does not expect the body text "busy".
    EXPECT_NE(lines[0].find(nnm_.hostPort() + ": 503 Service Unavailable"), std::string::npos) << lines[0];
}

TEST_F(TrackerClient, RutorFailsOnlyWhenNoSectionAnswered)
{
    // One client serves all three searches. The routes change behind it while the server's address
    // stays the same.
    auto c = client();
    const Sites rutorOnly{.rutor = true, .nnm = false};

    // Sections other than 1 fail: what section 1 found is enough.
    rutor_.route("GET", "/search/*",
                 [](const HttpRequest& r)
                 { return sectionOf(r.path()) == 1 ? html(test::kRutorRows) : HttpResponse::text(500, "oops"); });
    auto partial = c.search(Context::background(), rutorOnly, "фильм", "");
    EXPECT_TRUE(partial.failed.empty());
    EXPECT_EQ(partial.releases.size(), 3u);

    // Empty answers everywhere: no releases and no failure.
    rutor_.route("GET", "/search/*", [](const HttpRequest&) { return html(test::kRutorEmpty); });
    auto empty = c.search(Context::background(), rutorOnly, "фильм", "");
    EXPECT_TRUE(empty.failed.empty());
    EXPECT_TRUE(empty.releases.empty());

    // Some sections empty, the others failing: still no releases, so the site failed.
    rutor_.route("GET", "/search/*",
                 [](const HttpRequest& r)
                 { return sectionOf(r.path()) == 7 ? html(test::kRutorEmpty) : HttpResponse::text(503, ""); });
    LogCapture logs;
    // Differs from the all-empty case above in one point: some sections failed, so the missing
    // releases cannot be taken as a true "nothing found".
    auto failed = c.search(Context::background(), rutorOnly, "фильм", "movie");
    EXPECT_EQ(failed.failed, (std::vector<std::string>{"RuTor"}));
    EXPECT_TRUE(failed.releases.empty());
    // One line is expected for the whole site, however many of its sections answered 503.
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_NE(logs.lines()[0].find("503 Service Unavailable"), std::string::npos);
    // Covers all three searches above: a site that is switched off gets no request at all.
    EXPECT_EQ(nnm_.requestCount(), 0u);
}

// A site that was not asked is not a failed site, so both lists stay empty and no request leaves
// the client.
TEST_F(TrackerClient, BothSitesOff)
{
    auto c = client();
    auto result = c.search(Context::background(), Sites{.rutor = false, .nnm = false}, "фильм", "");
    EXPECT_TRUE(result.releases.empty());
    EXPECT_TRUE(result.failed.empty());
    EXPECT_EQ(rutor_.requestCount() + nnm_.requestCount(), 0u);
}

TEST_F(TrackerClient, SlowSiteHitsTheTimeLimit)
{
    nnm_.route("POST", "/forum/tracker.php",
               [](const HttpRequest&)
               {
                   auto r = nnmPage(test::kNNMRows);
                   r.delay = 30s;
                   return r;
               });
    // The limit applies to both sites, but RuTor answers at once, so its three releases survive
    // the timeout of the other.
    auto c = client(300ms);
    auto started = std::chrono::steady_clock::now();
    auto result = c.search(Context::background(), kBoth, "фильм", "");
    // The bound sits between the 300 ms limit and the 30 s delay: wide enough for a slow machine,
    // yet out of reach if the client waited for the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_EQ(result.failed, (std::vector<std::string>{"NNM-Club"}));
    EXPECT_EQ(result.releases.size(), 3u);
}

TEST_F(TrackerClient, CancelledContextEndsEverySearch)
{
    auto c = client();
    auto ctx = Context::background().withCancel();
    ctx.cancel();
    auto before = c.search(ctx, kBoth, "фильм", "");
    // Sorted so that the check does not depend on which site is reported first.
    std::sort(before.failed.begin(), before.failed.end());
    EXPECT_EQ(before.failed, (std::vector<std::string>{"NNM-Club", "RuTor"}));
    EXPECT_TRUE(before.releases.empty());

    // Cancelled while the sites are still thinking.
    auto slow = [](const HttpRequest&)
    {
        auto r = html(test::kRutorRows);
        r.delay = 30s;
        return r;
    };
    rutor_.route("GET", "/search/*", slow);
    nnm_.route("POST", "/forum/tracker.php", slow);
    // A fresh context is needed, since the first one is already cancelled.
    auto live = Context::background().withCancel();
    // Waits until both servers have a request, so that the cancel hits searches in flight. The 10
    // s limit stays below the 15 s bound checked later. Declared after the context it uses by
    // reference, the thread is joined before that context is destroyed.
    std::jthread canceller(
        [&]
        {
            nemra::test::waitFor([&] { return rutor_.requestCount() > 0 && nnm_.requestCount() > 0; }, 10s);
            live.cancel();
        });
    auto started = std::chrono::steady_clock::now();
    auto during = c.search(live, kBoth, "фильм", "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_EQ(during.failed.size(), 2u);
    EXPECT_TRUE(during.releases.empty());
}

TEST_F(TrackerClient, MalformedAnswersNeverCrash)
{
    const Sites nnmOnly{.rutor = false, .nnm = true};
    auto c = client();

    // Since 131 is odd, the formula runs through all 256 byte values before it repeats: 7, 138, 13
    // and so on. Zero bytes and markup characters are therefore included.
    std::string garbage;
    for (int i = 0; i < 100000; ++i)
        garbage += static_cast<char>((i * 131 + 7) & 0xFF);
    nnm_.route("POST", "/forum/tracker.php", [&](const HttpRequest&) { return html(garbage, "windows-1251"); });
    auto binary = c.search(Context::background(), nnmOnly, "x", "");
    // A complete answer without any usable row counts as an empty result, not as a failure of the
    // site.
    EXPECT_TRUE(binary.failed.empty());
    EXPECT_TRUE(binary.releases.empty());

    std::string truncated = test::toWindows1251(test::kNNMRows);
    // Cutting at any byte leaves whole characters, as windows-1251 uses one byte for each. The
    // response itself is complete, only the markup breaks off.
    truncated.resize(truncated.size() / 2);
    nnm_.route("POST", "/forum/tracker.php", [&](const HttpRequest&) { return html(truncated, "windows-1251"); });
    auto half = c.search(Context::background(), nnmOnly, "x", "");
    EXPECT_TRUE(half.failed.empty());
    // Only an upper bound is checked, because how many of the five video rows survive depends on
    // where the cut falls.
    EXPECT_LE(half.releases.size(), 5u);

    // Bigger than any real page: refused before parsing.
    nnm_.route("POST", "/forum/tracker.php",
               [](const HttpRequest&) { return html(std::string(9u << 20, '<'), "windows-1251"); });
    // The body is 9 * 1,048,576 = 9,437,184 bytes. Unlike the garbage page, an oversized one makes
    // the site count as failed.
    auto huge = c.search(Context::background(), nnmOnly, "x", "");
    EXPECT_EQ(huge.failed, (std::vector<std::string>{"NNM-Club"}));

    // A body cut short of its Content-Length.
    nnm_.route("POST", "/forum/tracker.php",
               [](const HttpRequest&)
               {
                   auto r = nnmPage(test::kNNMRows);
                   r.truncateBodyAt = 100;
                   return r;
               });
    // Here the transfer itself is incomplete, unlike the half page above, so even rows that did
    // arrive must not hide the failure.
    auto cut = c.search(Context::background(), nnmOnly, "x", "");
    EXPECT_EQ(cut.failed, (std::vector<std::string>{"NNM-Club"}));

    nnm_.route("POST", "/forum/tracker.php",
               [](const HttpRequest&)
               {
                   HttpResponse r;
                   r.raw = "not http at all\r\n\r\n";
                   return r;
               });
    auto junk = c.search(Context::background(), nnmOnly, "x", "");
    EXPECT_EQ(junk.failed, (std::vector<std::string>{"NNM-Club"}));
}

TEST_F(TrackerClient, MagnetOfEachSourceKind)
{
    // The fake topic page knows two topics, one with a magnet link and one without. Any other
    // query gets a 404.
    nnm_.route("GET", "/forum/viewtopic.php",
               [](const HttpRequest& r)
               {
                   if (r.query() == "t=5")
                       return nnmPage(test::kNNMTopicWithMagnet);
                   if (r.query() == "t=409969")
                       return nnmPage(test::kNNMTopicWithoutMagnet);
                   return HttpResponse::text(404, "no such topic");
               });
    auto c = client();
    auto ctx = Context::background();

    // The value of a "magnet" source is already the link, so it comes back unchanged and no
    // request is made.
    auto direct = c.magnet(ctx, "magnet", "magnet:?xt=urn:btih:abc");
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(*direct, "magnet:?xt=urn:btih:abc");
    EXPECT_EQ(nnm_.requestCount(), 0u);

    auto topic = c.magnet(ctx, "nnm_topic", "5");
    ASSERT_TRUE(topic.has_value()) << topic.error().message;
    // The page holds two magnet links and the first one wins. Its tracker parameter keeps the
    // percent escapes as written.
    EXPECT_EQ(*topic, "magnet:?xt=urn:btih:ABCDEFABCDEFABCDEFABCDEFABCDEFABCDEFABCD&tr=http%3A%2F%2Fbt.example%2Fann");
    EXPECT_EQ(nnm_.requests().back().header("User-Agent"), std::string(kUserAgent));

    auto closed = c.magnet(ctx, "nnm_topic", "409969");
    ASSERT_FALSE(closed.has_value());
    // The page loads normally here, so the error comes from its content and names the topic.
    EXPECT_EQ(closed.error().message, "no magnet on NNM-Club topic 409969");

    auto missing = c.magnet(ctx, "nnm_topic", "12 34&x");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, nnm_.hostPort() + ": 404 Not Found");
    // The topic value is escaped before it goes into the query: the space becomes a plus and the
    // ampersand %26, so it cannot start a second parameter.
    EXPECT_EQ(nnm_.requests().back().target, "/forum/viewtopic.php?t=12+34%26x");

    auto unknown = c.magnet(ctx, "torrent", "x");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message, R"(unknown source kind "torrent")");
    // The kind holds a quote, a backslash, a newline and a control byte. The message has to show
    // them escaped, which keeps it on one line.
    auto odd = c.magnet(ctx, "a\"b\\\n\x01", "x");
    ASSERT_FALSE(odd.has_value());
    EXPECT_EQ(odd.error().message, R"(unknown source kind "a\"b\\\n\x01")");

    auto cancelled = Context::background().withCancel();
    cancelled.cancel();
    // Topic 5 worked above, so only the cancelled context can explain this error, and its code has
    // to say so.
    auto gone = c.magnet(cancelled, "nnm_topic", "5");
    ASSERT_FALSE(gone.has_value());
    EXPECT_TRUE(gone.error().is(Errc::Canceled)) << gone.error().message;
}

} // namespace
} // namespace nemra::trackers
