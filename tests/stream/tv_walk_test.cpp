#include "stream/fixture.h"
#include "stream/release_sites.h"

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/text.h"
#include "server/server.h"
#include "server/tv_endpoints.h"
#include "support/msx_check.h"
#include "support/sandbox.h"
#include "support/saved_sites.h"
#include "support/test_http_server.h"
#include "support/test_tls_front.h"
#include "swarm/swarm.h"

using namespace nemra;
using namespace nemra::server;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

namespace
{

const std::string kHost = "127.0.0.1:9200";
const std::string kBase = "http://" + kHost;
const std::string kJpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(2000, 'p');
// The series' best-ranked release is one nobody seeds; the next opens this much later, after the
// title page has stopped waiting, so the page first says the video is being prepared.
constexpr auto kStagger = std::chrono::duration_cast<std::chrono::milliseconds>(kTvTitleWait + 2s);
// How long the walk may keep reloading a title page that is still preparing its video.
constexpr auto kTitlePatience = 60s;

// Every string under key in doc, depth first.
void collect(const json& doc, std::string_view key, std::vector<std::string>& out)
{
    if (doc.is_object())
    {
        for (const auto& [k, v] : doc.items())
        {
            if (k == key && v.is_string())
                out.push_back(v.get<std::string>());
            else
                collect(v, key, out);
        }
    }
    else if (doc.is_array())
    {
        for (const json& v : doc)
            collect(v, key, out);
    }
}

std::vector<std::string> strings(const json& doc, std::string_view key)
{
    std::vector<std::string> out;
    collect(doc, key, out);
    return out;
}

// The item (at any depth) whose action is exactly action, or null.
const json* itemWithAction(const json& doc, const std::string& action)
{
    if (doc.is_object() && doc.value("action", "") == action)
        return &doc;
    if (doc.is_structured())
    {
        for (const json& v : doc)
            if (const json* found = itemWithAction(v, action))
                return found;
    }
    return nullptr;
}

// The buttons of a title page that play something, as (label, play URL).
std::vector<std::pair<std::string, std::string>> playButtons(const json& doc)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::function<void(const json&)> walk = [&](const json& j)
    {
        if (j.is_object() && j.value("action", "").starts_with("video:"))
            out.emplace_back(j.value("label", ""), j["action"].get<std::string>().substr(6));
        if (j.is_structured())
            for (const json& v : j)
                walk(v);
    };
    walk(doc);
    return out;
}

// A TV app in front of the assembled service: releases on a saved RuTor page pointed at a
// loopback seeder, pictures from a loopback https site. Every request goes through the
// service's handler with the Host the TV would send.
class TvWalk : public test::SeededReleases
{
protected:
    void SetUp() override
    {
        NEMRA_REQUIRE_FIXTURE(test::SavedSites::available(), test::SavedSites::dir());
        serveReleases(rutor_);
        pictures_.route("GET", "/*",
                        [](const test::HttpRequest&) { return test::HttpResponse::text(200, kJpeg, "image/jpeg"); });

        ServerOptions o = test::swarmServerOptions(data_.path(), rutor_.url(), kStagger);
        o.images.dir = data_ / "img";
        o.images.caFile = tls_.caFile().string();
        o.imageHosts = {.tmdb = tls_.url("/t/p/"), .shikimori = tls_.url()};
        auto cfg = config::defaultConfig();
        cfg.trackers.nnm = false;
        auto s = Server::create(cfg, o);
        ASSERT_TRUE(s.has_value()) << s.error().message;
        server_ = std::move(*s);
    }

    // A request for an address the service wrote; appKeys adds the query keys the app puts on
    // every document it asks for (not on what its player or image loader fetches).
    Reply call(const std::string& url, bool appKeys, std::vector<Header> headers = {})
    {
        EXPECT_TRUE(url.starts_with(kBase)) << url;
        std::string target = url.starts_with(kBase) ? url.substr(kBase.size()) : url;
        if (appKeys)
            target += std::string(target.find('?') == std::string::npos ? "?" : "&") + "v=0.1.128&t=1612867695816";
        Request req = newRequest("GET", target);
        req.remoteAddr = "127.0.0.1";
        req.headers.push_back({"Host", kHost});
        for (auto& h : headers)
            req.headers.push_back(std::move(h));
        return server_->handler()(req);
    }

    // The document at url, checked as the app would take it.
    json document(const std::string& url, test::MsxShape shape, std::string_view hostFlag = {})
    {
        Reply r = call(url, true);
        EXPECT_EQ(r.status, 200) << url << " " << r.body;
        EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json; charset=utf-8") << url;
        json doc = json::parse(r.body, nullptr, false);
        EXPECT_FALSE(doc.is_discarded()) << url << " " << r.body;
        for (const std::string& p : test::msxProblems(doc, shape, hostFlag))
            ADD_FAILURE() << url << ": " << p << "\n" << doc.dump(1);
        return doc;
    }

    // The menu, reached from the start document as the app reaches it.
    json menu()
    {
        json start = document(kBase + "/msx/start.json", test::MsxShape::Start);
        const std::string parameter = start.value("parameter", "");
        EXPECT_TRUE(parameter.starts_with("menu:")) << parameter;
        return document(parameter.substr(std::min<std::size_t>(5, parameter.size())), test::MsxShape::Menu);
    }

    // The "data" of the menu entry labelled label.
    static std::string menuData(const json& menu, const std::string& label)
    {
        for (const json& e : menu["menu"])
            if (e.value("label", "") == label)
                return e.value("data", "");
        ADD_FAILURE() << "no menu entry " << label << "\n" << menu.dump(1);
        return {};
    }

    // The search reply for query, typed into the input page the menu's search entry opens.
    json search(const json& menu, const std::string& query)
    {
        const std::string data = menuData(menu, "Поиск");
        const std::string prefix = "request:interaction:";
        EXPECT_TRUE(data.starts_with(prefix)) << data;
        std::string url = data.substr(std::min(prefix.size(), data.size()));
        url = url.substr(0, url.find('|'));
        const auto input = url.find("{INPUT}");
        EXPECT_NE(input, std::string::npos) << data;
        if (input != std::string::npos)
            url.replace(input, 7, text::pathEscape(query));
        return document(url, test::MsxShape::Input);
    }

    // A picture the documents name answers as the app's image loader needs: the upstream's
    // picture for a poster or backdrop, a PNG for the logo.
    void expectPicture(const std::string& url)
    {
        Reply r = call(url, false);
        EXPECT_EQ(r.status, 200) << url << " " << r.body;
        if (url.ends_with("/img/logo"))
        {
            EXPECT_EQ(r.header("Content-Type").value_or(""), "image/png") << url;
            EXPECT_FALSE(r.bodyBytes().empty()) << url;
        }
        else
        {
            EXPECT_EQ(r.header("Content-Type").value_or(""), "image/jpeg") << url;
            EXPECT_EQ(r.bodyBytes(), kJpeg) << url;
        }
    }

    // Follows a title page, reloading it as its own refresh button does while the video is
    // being prepared, until it offers something to play; the page that does. reloads counts
    // the reloads it took.
    json titleUntilPlayable(const std::string& url, int* reloads = nullptr)
    {
        const auto deadline = std::chrono::steady_clock::now() + kTitlePatience;
        std::string at = url;
        for (;;)
        {
            json page = document(at, test::MsxShape::Content);
            if (!playButtons(page).empty())
                return page;
            // Still preparing: the page names itself as what to reload.
            auto targets = test::replaceTargets(page);
            EXPECT_EQ(targets.size(), 1u) << page.dump(1);
            if (targets.empty() || std::chrono::steady_clock::now() > deadline)
            {
                ADD_FAILURE() << "nothing to play on " << url << "\n" << page.dump(1);
                return page;
            }
            EXPECT_EQ(targets[0].first, page.value("flag", "")) << page.dump(1);
            at = targets[0].second;
            if (reloads)
                ++*reloads;
        }
    }

    // Plays url as the player would and checks it ends on the stream of file of torrent ti,
    // serving the file's own bytes.
    void play(const std::string& url, const libtorrent::torrent_info& ti, const test::SwarmTorrent& made, int file)
    {
        Reply r = call(url, false);
        ASSERT_EQ(r.status, 302) << url << " " << r.body;
        const std::string location = r.header("Location").value_or("");
        const std::string magnet = seeder_->magnet(ti);
        const std::string hash = magnet.substr(magnet.find("urn:btih:") + 9, 40);
        ASSERT_EQ(location, fmt::format("{}/stream/{}/{}", kBase, hash, file));

        Reply s = call(location, false);
        ASSERT_TRUE(s.status == 200 || s.status == 206) << location << " " << s.status << " " << s.body;
        EXPECT_EQ(s.header("Content-Type").value_or("").substr(0, 6), "video/") << location;
        std::string got = s.body;
        if (s.stream)
        {
            char buf[64 * 1024];
            for (;;)
            {
                auto n = s.stream->read(buf, sizeof buf);
                ASSERT_TRUE(n.has_value()) << n.error().message;
                if (*n == 0)
                    break;
                got.append(buf, *n);
            }
        }
        ASSERT_EQ(static_cast<std::int64_t>(got.size()), made.files[file].size) << location;
        EXPECT_EQ(test::firstMismatch(made.seed, file, 0, got), -1) << location;
    }

    test::TestHttpServer rutor_;
    test::TestHttpServer pictures_;
    test::TestTlsFront tls_{pictures_.port()};
    test::Sandbox data_;
    std::unique_ptr<Server> server_;
};

} // namespace

TEST_F(TvWalk, FromTheStartDocumentToAFilmAndAnEpisodePlaying)
{
    json m = menu();

    // Home, and every picture it and the menu show.
    json home = document(menuData(m, "Главная"), test::MsxShape::Content);
    std::vector<std::string> pictures = strings(home, "image");
    for (const std::string& b : strings(home, "background"))
        pictures.push_back(b);
    ASSERT_FALSE(pictures.empty()) << home.dump(1);
    pictures.push_back(m.value("logo", ""));
    for (const std::string& url : std::set<std::string>(pictures.begin(), pictures.end()))
        expectPicture(url);
    // Each picture came from the upstream once; the logo is the service's own.
    EXPECT_EQ(pictures_.requestCount(), std::set<std::string>(pictures.begin(), pictures.end()).size() - 1);

    // The browse pages of the menu, and the pages their sort buttons put in their place.
    for (const std::string label : {"Фильмы", "Сериалы", "Аниме"})
    {
        json browse = document(menuData(m, label), test::MsxShape::Content);
        EXPECT_FALSE(strings(browse, "action").empty()) << label;
        for (const auto& [flag, url] : test::replaceTargets(browse))
            EXPECT_EQ(document(url, test::MsxShape::Content).value("flag", ""), flag) << url;
    }

    // The film, found by its name through the search the menu opens.
    {
        auto t = server_->catalog().get(Context::background(), "m603");
        ASSERT_TRUE(t && *t);
        json found = search(m, (*t)->title);
        const std::string open = "content:" + kBase + "/msx/title/m603";
        ASSERT_NE(itemWithAction(found, open), nullptr) << found.dump(1);
        json page = titleUntilPlayable(open.substr(8));
        expectPicture(page.value("background", ""));
        auto buttons = playButtons(page);
        ASSERT_EQ(buttons.size(), 1u) << page.dump(1);
        EXPECT_NE(buttons[0].first.find("Смотреть"), std::string::npos) << buttons[0].first;
        play(buttons[0].second, **film_, test::matrixFilm(), 1);
    }

    // An episode of the series, found the same way; the page lists every episode of the pack.
    {
        auto t = server_->catalog().get(Context::background(), "t62560");
        ASSERT_TRUE(t && *t);
        json found = search(m, (*t)->title);
        const std::string open = "content:" + kBase + "/msx/title/t62560";
        ASSERT_NE(itemWithAction(found, open), nullptr) << found.dump(1);
        int reloads = 0;
        json page = titleUntilPlayable(open.substr(8), &reloads);
        EXPECT_GE(reloads, 1);
        auto buttons = playButtons(page);
        std::string second;
        int episodes = 0;
        for (const auto& [label, url] : buttons)
        {
            if (label.starts_with("Серия "))
                ++episodes;
            if (label == "Серия 2")
                second = url;
        }
        EXPECT_EQ(episodes, 12) << page.dump(1);
        ASSERT_FALSE(second.empty()) << page.dump(1);
        const test::SwarmTorrent pack = test::seasonPack();
        int file = -1;
        for (std::size_t i = 0; i < pack.files.size(); ++i)
            if (pack.files[i].path == "Mr.Robot.S01E02.720p.WEB-DL.mkv")
                file = static_cast<int>(i);
        ASSERT_NE(second.find(fmt::format("file={}&", file)), std::string::npos) << second;
        play(second, **pack_, pack, file);

        // Back on the title page, the episode played is the one it resumes.
        json again = titleUntilPlayable(open.substr(8));
        auto resumes = playButtons(again);
        ASSERT_FALSE(resumes.empty());
        EXPECT_TRUE(resumes[0].first.ends_with("Смотреть · серия 2")) << again.dump(1);
        EXPECT_EQ(resumes[0].second, second);
    }
}
