/*
 * Tests the desktop client from two sides. The ClientService tests call a running service and
 * check that its replies, errors and stored state come through; most use a shared instance, while
 * two use ports of their own to cover a service that is late or absent. The ClientWire tests use a
 * scripted server, which records the exact requests and gives replies that are hard to get from a
 * live service. Results are checked for success before they are read, and a failed one carries the
 * error text.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/client.h"
#include "engine/types.h"
#include "live_service.h"
#include "media/tracks.h"
#include "release/files.h"
#include "state/json.h"
#include "support/sandbox.h"
#include "support/test_http_server.h"

using namespace std::chrono_literals;
using nemra::desktop::Client;
using nemra::test::HttpRequest;
using nemra::test::HttpResponse;
using nemra::test::LiveService;
using nemra::test::TestHttpServer;

namespace
{

// Calls must keep giving the same instance, because the quit test sets a callback through one call
// and reaches it through the URL of another. Preferences and progress saved by a test therefore
// remain for those that follow.
LiveService& service()
{
    return nemra::test::sharedService();
}

// Takes an id from the live catalog so that the tests need not fix one. Gives an empty string when
// the request fails or the first shelf has no titles, so a caller that needs a real id has to
// check for that.
std::string firstShelfTitleId(Client& c)
{
    auto shelves = c.home();
    if (!shelves || shelves->empty() || shelves->front().titles.empty())
        return {};
    return shelves->front().titles.front().id;
}

} // namespace

TEST(ClientService, CatalogOperationsReadTheServiceReplies)
{
    Client c(service().url());
    auto shelves = c.home();
    ASSERT_TRUE(shelves) << shelves.error().what();
    ASSERT_FALSE(shelves->empty());
    const auto& first = shelves->front();
    EXPECT_FALSE(first.name.empty());
    ASSERT_FALSE(first.titles.empty());
    const auto& t = first.titles.front();
    EXPECT_FALSE(t.id.empty());
    EXPECT_FALSE(t.title.empty());

    // The same title read by its id must agree with the entry on the shelf.
    auto one = c.title(t.id);
    ASSERT_TRUE(one) << one.error().what();
    EXPECT_EQ(one->id, t.id);
    EXPECT_EQ(one->title, t.title);
    EXPECT_EQ(one->kind, t.kind);

    auto found = c.catalogSearch(t.title);
    ASSERT_TRUE(found) << found.error().what();
    // Other titles may match the same words, so only presence in the answer is required, not a
    // place in it.
    EXPECT_TRUE(std::any_of(found->begin(), found->end(), [&](const auto& x) { return x.id == t.id; })) << t.title;

    // The arguments are kind, genre, order, first year and offset. Ordering by rating also asks
    // for at least 7, which the loop below relies on, and a year of 0 sets no limit.
    auto films = c.browse("movie", "", "rating", 0, 0);
    ASSERT_TRUE(films) << films.error().what();
    ASSERT_EQ(films->size(), 60u);
    for (const auto& f : *films)
    {
        EXPECT_EQ(f.kind, "movie");
        EXPECT_GE(f.rating, 7.0) << f.id;
    }
    // Starts where the first 60 ended, so its first title has to be a different one.
    auto next = c.browse("movie", "", "rating", 0, 60);
    ASSERT_TRUE(next);
    ASSERT_FALSE(next->empty());
    EXPECT_NE(next->front().id, films->front().id);
    auto recent = c.browse("tv", "", "year", 2020, 0);
    ASSERT_TRUE(recent);
    for (const auto& f : *recent)
        EXPECT_GE(f.year, 2020) << f.id;

    auto genres = c.genres("movie");
    ASSERT_TRUE(genres) << genres.error().what();
    EXPECT_FALSE(genres->empty());

    auto lan = c.lan();
    EXPECT_TRUE(lan) << lan.error().what();
    EXPECT_TRUE(lan->loopback) << "the test service listens on 127.0.0.1";
}

TEST(ClientService, StateOperationsRoundTrip)
{
    Client c(service().url());
    std::string id = firstShelfTitleId(c);
    ASSERT_FALSE(id.empty());

    ASSERT_TRUE(c.setPrefs(id, "Дубляж", "1080p", 0));
    // With no choice passed, the answer is based on the preferences saved just above.
    auto opts = c.options(id, std::nullopt);
    ASSERT_TRUE(opts) << opts.error().what();
    EXPECT_EQ(opts->selected.voice, "Дубляж");
    EXPECT_EQ(opts->selected.quality, "1080p");
    EXPECT_FALSE(opts->found) << "no tracker answers in the tests";
    EXPECT_FALSE(opts->failed.empty());
    // A choice in the query wins over the stored preferences.
    auto chosen = c.options(id, nemra::release::Choice{"Авторский", "720p", 0});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->selected.voice, "Авторский");
    EXPECT_EQ(chosen->selected.quality, "720p");

    nemra::state::Progress p;
    p.titleId = id;
    // Forty hex digits, the length of a BitTorrent v1 info-hash; no such torrent has to exist for
    // progress to be stored.
    p.hash = std::string(40, 'a');
    p.file = 2;
    p.position = 600;
    p.duration = 5400;
    ASSERT_TRUE(c.setProgress(p));
    auto cont = c.continueWatching();
    ASSERT_TRUE(cont) << cont.error().what();
    // Found by id, since the shared service may hold progress for other titles as well.
    auto it = std::find_if(cont->begin(), cont->end(), [&](const auto& item) { return item.title.id == id; });
    ASSERT_NE(it, cont->end());
    EXPECT_EQ(it->progress.file, 2);
    EXPECT_DOUBLE_EQ(it->progress.position, 600);
    EXPECT_DOUBLE_EQ(it->progress.duration, 5400);
    // Asks again and keeps the new answer, because the earlier one was read before the progress
    // was saved and can't show a place to resume from.
    ASSERT_TRUE(opts = c.options(id, std::nullopt));
    ASSERT_TRUE(opts->resume.has_value());
    EXPECT_EQ(opts->resume->hash, p.hash);
}

TEST(ClientService, ServiceErrorsCarryTheStatusLineAndTheMessage)
{
    Client c(service().url());
    // Well formed but not open in the service, so the torrent calls below fail with 404.
    const std::string hash(40, 'b');
    struct Case
    {
        const char* name;
        // The calls return different result types, so each is wrapped in a function that gives
        // back just the error.
        std::function<nemra::Error()> call;
        std::string want;
    };
    // A call that succeeds turns into the text "no error", so the table reports it as a plain
    // mismatch and never reads an error that isn't there.
    auto errorOf = [](auto r)
    {
        return r ? nemra::Error("no error") : r.error();
    };
    const Case cases[] = {
        {"title", [&] { return errorOf(c.title("m999999999")); }, "404 Not Found: no such title"},
        {"preload", [&] { return errorOf(c.preload(hash, 0)); }, "404 Not Found: torrent is not open"},
        {"preloadStatus", [&] { return errorOf(c.preloadStatus(hash, 0)); }, "404 Not Found: not preloading"},
        {"tracks", [&] { return errorOf(c.tracks(hash, 0)); }, "404 Not Found: torrent is not open"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.call().what(), k.want) << k.name;

    auto opened = c.open({"carrier pigeon", "x"});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().what(), "502 Bad Gateway: unknown source kind \"carrier pigeon\"");

    auto files = c.files(firstShelfTitleId(c), "", "", 0);
    ASSERT_FALSE(files);
    // Just the status is fixed; the text after it depends on what went wrong behind the service.
    EXPECT_TRUE(files.error().what().starts_with("502 Bad Gateway: ")) << files.error().what();

    // Nothing the trackers give is an error of the service: the failed sites are listed.
    auto raw = c.search("война и мир");
    ASSERT_TRUE(raw) << raw.error().what();
    EXPECT_TRUE(raw->releases.empty());
    EXPECT_EQ(raw->failed.size(), 2u);

    auto img = c.image("w185", "/nothing-here.jpg");
    ASSERT_FALSE(img);
    // Errors for images are the status line alone, without the colon and message that the other
    // calls add. A size the service does not accept gives 400, while a picture that can't be had
    // gives 502.
    EXPECT_EQ(img.error().what(), "502 Bad Gateway");
    auto bad = c.image("w9999", "/x.jpg");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().what(), "400 Bad Request");

    c.cancelPreload(hash, 0); // its answer is not examined
    // The address is put together from the base URL, the hash and the file number; nothing has to
    // be open under that hash.
    EXPECT_EQ(c.streamURL(hash, 3), service().url() + "/stream/" + hash + "/3");
}

TEST(ClientService, QuitReachesTheDaemonsCallback)
{
    // Atomic because the callback may run on a thread of the service while the test polls the
    // count.
    std::atomic<int> quits{0};
    service().server().quit = [&]
    {
        ++quits;
    };
    Client(service().url()).quit();
    // The callback may run after the client's call has returned, so it is waited for.
    EXPECT_TRUE(nemra::test::waitFor([&] { return quits.load() == 1; }, 5s));
    // The callback holds a reference to the local counter, and the shared service outlives this
    // test, so it must be removed before returning.
    service().server().quit = nullptr;
}

TEST(ClientService, WaitsForAServiceThatStartsLate)
{
    std::uint16_t port = nemra::test::freePort();
    Client c("http://127.0.0.1:" + std::to_string(port));
    auto started = std::chrono::steady_clock::now();
    // The async policy starts the call at once on another thread. A deferred one would first run
    // at get(), after the service is up, and would not test the waiting.
    auto pending = std::async(std::launch::async, [&] { return c.genres("anime"); });
    std::this_thread::sleep_for(3s);
    LiveService late(port);
    auto genres = pending.get();
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(genres) << genres.error().what();
    EXPECT_FALSE(genres->empty());
    // No answer can come before the service starts at 3 s. The upper bound requires the client to
    // notice it within about 3 s more.
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 6s);
}

TEST(ClientService, GivesUpOnARefusedConnectionAfterItsRetries)
{
    // Nothing listens on this port. Three retries with 50 ms before each give the 150 ms lower
    // bound checked below.
    Client c("http://127.0.0.1:" + std::to_string(nemra::test::freePort()), {.refusedRetries = 3, .refusedWait = 50ms});
    auto started = std::chrono::steady_clock::now();
    auto r = c.home();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().what().find("refused"), std::string::npos) << r.error().what();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
}

// The requests as they go out, and replies of the shapes only a swarm would give the real
// service, from the service's own encoders.
TEST(ClientWire, RequestsAreFormedAsTheServiceReadsThem)
{
    TestHttpServer site;
    // One answer for every request. Many of the calls can't decode it, which doesn't matter
    // because their results are discarded and the recorded requests are what is compared.
    site.fallback([](const HttpRequest&) { return HttpResponse::text(200, "[]", "application/json"); });
    Client c(site.url());
    (void)c.catalogSearch("война и мир");
    (void)c.browse("movie", "", "rating", 0, 60);
    (void)c.browse("tv", "Драма & комедия", "year", 2010, 0);
    (void)c.files("m 1/2", "Дубляж", "1080p", 0);
    (void)c.files("t7", "", "", 2);
    (void)c.options("t7", std::nullopt);
    (void)c.options("t7", nemra::release::Choice{"", "4K", 3});
    (void)c.genres("anime");
    (void)c.setPrefs("t7", "Дубляж", "", 1);
    (void)c.image("w185", "/abc.jpg");
    // In the order of the calls above, with query keys sorted by name. A blank is + in a query and
    // %20 in a path, and the slash in "m 1/2" is escaped so that the id stays one segment. A
    // season of 0 is left out, while empty voice and quality are still sent. Options without a
    // choice have no query at all, so the stored preferences apply.
    const std::vector<std::string> want = {
        "/api/catalog/search?q=%D0%B2%D0%BE%D0%B9%D0%BD%D0%B0+%D0%B8+%D0%BC%D0%B8%D1%80",
        "/api/catalog/browse?genre=&kind=movie&limit=60&offset=60&rating=7&sort=rating",
        "/api/catalog/browse?genre=%D0%94%D1%80%D0%B0%D0%BC%D0%B0+%26+%D0%BA%D0%BE%D0%BC%D0%B5%D0%B4%D0%B8%D1%8F&kind=tv&"
        "limit=60&offset=0&sort=year&year=2010",
        "/api/title/m%201%2F2/files?quality=1080p&voice=%D0%94%D1%83%D0%B1%D0%BB%D1%8F%D0%B6",
        "/api/title/t7/files?quality=&season=2&voice=",
        "/api/title/t7/options",
        "/api/title/t7/options?quality=4K&season=3&voice=",
        "/api/catalog/genres?kind=anime",
        "/api/title/t7/prefs",
        "/img/w185/abc.jpg",
    };
    auto got = site.requests();
    // Must hold before the loop, which indexes both lists with the same number.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
    {
        EXPECT_EQ(got[i].target, want[i]);
        // Image requests go out without the header, and the others here carry it with the value 1.
        bool marked = got[i].header("X-Nemra") == std::optional<std::string>("1");
        EXPECT_EQ(marked, !got[i].target.starts_with("/img/")) << got[i].target;
    }
    // Index 8 is the ninth call, setPrefs. Its body keeps the order voice, quality, season and
    // includes the empty quality.
    EXPECT_EQ(got[8].method, "POST");
    EXPECT_EQ(got[8].body, R"({"voice":"Дубляж","quality":"","season":1})");
}

TEST(ClientWire, SuccessRepliesOfTheSwarmOperationsDecode)
{
    TestHttpServer site;
    nemra::engine::TorrentInfo info{std::string(40, 'c'), "Film", {{0, "Film/a.mkv", 1234}, {1, "Film/b.srt", 5}}};
    nemra::release::Files files;
    files.hash = info.hash;
    files.movie = nemra::release::File{0, 0, 0, "a.mkv", 1234};
    files.choice = {"Дубляж", "1080p", 0};
    site.route("POST", "/api/open",
               [&](const HttpRequest&)
               { return HttpResponse::text(200, nemra::engine::toJson(info).dump(), "application/json"); });
    // One handler serves starting, polling and cancelling, so the recorded method is what tells
    // the three calls apart.
    site.route("*", "/api/preload/*",
               [](const HttpRequest&)
               { return HttpResponse::text(200, R"({"done":5,"total":10,"ready":false,"peers":3})", "application/json"); });
    site.route("GET", "/api/tracks/*",
               [](const HttpRequest&)
               {
                   // The vector is converted by the encoder that belongs to the track type, so the
                   // client is tested against that format and not against JSON written by hand.
                   nlohmann::ordered_json j = std::vector<nemra::media::Track>{{1, "Дубляж", "rus"}, {2, "", "eng"}};
                   return HttpResponse::text(200, j.dump(), "application/json");
               });
    site.route("GET", "/api/title/m1/files",
               [&](const HttpRequest&)
               {
                   nlohmann::ordered_json j = files;
                   return HttpResponse::text(200, j.dump(), "application/json");
               });
    Client c(site.url());

    auto opened = c.open({"magnet", "magnet:?xt=urn:btih:" + info.hash});
    ASSERT_TRUE(opened) << opened.error().what();
    EXPECT_EQ(opened->hash, info.hash);
    ASSERT_EQ(opened->files.size(), 2u);
    EXPECT_EQ(opened->files[0].path, "Film/a.mkv");
    EXPECT_EQ(opened->files[0].size, 1234);
    // back() is the latest request, so this has to be checked before the client makes another
    // call.
    EXPECT_EQ(site.requests().back().body, R"({"kind":"magnet","value":"magnet:?xt=urn:btih:)" + info.hash + R"("})");

    auto pre = c.preload(info.hash, 0);
    ASSERT_TRUE(pre) << pre.error().what();
    EXPECT_EQ(pre->done, 5);
    EXPECT_EQ(pre->total, 10);
    EXPECT_EQ(pre->peers, 3);
    EXPECT_EQ(site.requests().back().method, "POST");
    ASSERT_TRUE(c.preloadStatus(info.hash, 0));
    EXPECT_EQ(site.requests().back().method, "GET");
    c.cancelPreload(info.hash, 0);
    // The request is already recorded here, so cancelPreload must not return before it has been
    // sent.
    EXPECT_EQ(site.requests().back().method, "DELETE");
    EXPECT_EQ(site.requests().back().target, "/api/preload/" + info.hash + "/0");

    auto tracks = c.tracks(info.hash, 0);
    ASSERT_TRUE(tracks) << tracks.error().what();
    ASSERT_EQ(tracks->size(), 2u);
    EXPECT_EQ((*tracks)[0].name, "Дубляж");
    EXPECT_EQ((*tracks)[1].language, "eng");

    auto got = c.files("m1", "", "", 0);
    ASSERT_TRUE(got) << got.error().what();
    // The movie entry is optional in the reply, so its presence is checked before the label is
    // read.
    ASSERT_TRUE(got->movie.has_value());
    EXPECT_EQ(got->movie->label, "a.mkv");
    EXPECT_EQ(got->choice.voice, "Дубляж");
}

TEST(ClientWire, ErrorTextsAndBrokenReplies)
{
    TestHttpServer site;
    site.route("GET", "/api/title/gw",
               [](const HttpRequest&) { return HttpResponse::text(502, "no peers answered with the file list in 90 s\n"); });
    site.route("GET", "/api/title/long",
               [](const HttpRequest&)
               { return HttpResponse::text(500, std::string(1000, ' ') + std::string(100, 'x') + "END"); });
    site.route("GET", "/api/title/empty", [](const HttpRequest&) { return HttpResponse::text(404, ""); });
    // Valid JSON, but the year is text where a number is expected. The error has to name the key
    // "y".
    site.route("GET", "/api/title/typo",
               [](const HttpRequest&) { return HttpResponse::text(200, R"({"id":"m1","y":"nineteen"})", "application/json"); });
    // The closing brace is missing, so parsing itself fails. The status is 200 here and in the
    // case above, so both errors come from decoding the body.
    site.route("GET", "/api/title/cut",
               [](const HttpRequest&) { return HttpResponse::text(200, R"({"id":"m1")", "application/json"); });
    Client c(site.url());
    // The line break at the end of the body is trimmed from the message.
    EXPECT_EQ(c.title("gw").error().what(), "502 Bad Gateway: no peers answered with the file list in 90 s");
    // Cut to 1,024 bytes before trimming: the blanks go, 24 x's stay, the end is cut off.
    EXPECT_EQ(c.title("long").error().what(), "500 Internal Server Error: " + std::string(24, 'x'));
    // An empty body still leaves the colon and the blank after the status line.
    EXPECT_EQ(c.title("empty").error().what(), "404 Not Found: ");
    EXPECT_NE(c.title("typo").error().what().find("\"y\""), std::string::npos);
    EXPECT_TRUE(c.title("cut").error().what().starts_with("json: "));
}
