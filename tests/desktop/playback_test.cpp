// Playback against a stand-in service and stand-in players: the preload behind
// the dialog, the rules for a player that fails, the progress and voice read
// back from the resume file.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "desktop/playback.h"
#include "desktop/player_dialog.h"
#include "desktop/tappable.h"
#include "desktop/ui.h"
#include "desktop/watch_later.h"
#include "playback_support.h"
#include "support/test_http_server.h"

using namespace std::chrono_literals;
using namespace nemra::desktop;
using nemra::test::HttpRequest;
using nemra::test::HttpResponse;
using nemra::test::Sandbox;
namespace fs = std::filesystem;

namespace
{

// Forty hex digits, the length of a torrent's info hash. The target, the stream address, the
// magnet link and the expected request paths all use this one value, so they agree.
const std::string kHash = "0123456789abcdef0123456789abcdef01234567";

// The service's side of playing: preload, tracks, open, options, and the writes
// it receives.
class PlayService
{
public:
    // Polls answered "not ready" before the ready one; -1: never ready.
    std::atomic<int> pollsBeforeReady{0};
    // Read on each status answer before readiness is looked at, so it wins over pollsBeforeReady.
    // The cancel test switches it on halfway through.
    std::atomic<bool> preloadFails{false};
    // The body that /api/open answers with. The handler reads it when the request comes, so set it
    // before calling playback.open; it stays in force for later opens.
    std::string torrent;

    PlayService()
    {
        // One handler answers both the POST that starts a preload and the GETs that follow, so the
        // POST counts as the first poll. With pollsBeforeReady at 3, answers one to three say "not
        // ready" and the fourth says "ready". The count is not reset between preloads of one test.
        auto status = [this](const HttpRequest&)
        {
            int n = ++polls_;
            if (preloadFails.load())
                return json(R"({"done":0,"total":100,"ready":false,"peers":0,"error":"no peers answered in 90 s"})");
            // Without the first half, -1 would mean "ready at once", because every count is
            // greater than -1.
            bool ready = pollsBeforeReady.load() >= 0 && n > pollsBeforeReady.load();
            return json(ready ? R"({"done":100,"total":100,"ready":true,"peers":3})"
                              : R"({"done":40,"total":100,"ready":false,"peers":3})");
        };
        site.route("POST", "/api/preload/*", status);
        site.route("GET", "/api/preload/*", status);
        site.route("DELETE", "/api/preload/*", [](const HttpRequest&) { return json("{}"); });
        site.route("GET", "/api/tracks/*",
                   [](const HttpRequest&)
                   {
                       // Tracks 1 and 2 carry the names of the two voices that /api/title offers,
                       // and track 3 matches neither. The tests use the first two to map a track
                       // to a voice and back.
                       return json(R"([{"number":1,"name":"Дубляж","language":"rus"},)"
                                   R"({"number":2,"name":"AniLibria","language":"rus"},)"
                                   R"({"number":3,"name":"Original","language":"eng"}])");
                   });
        site.route("POST", "/api/progress", [](const HttpRequest&) { return json("{}"); });
        site.route("POST", "/api/title/*", [](const HttpRequest&) { return json("{}"); });
        site.route("GET", "/api/title/*",
                   [](const HttpRequest&)
                   {
                       // The quality and season under "selected" are what a voice preference
                       // written later has to carry along unchanged: 720p and season 2.
                       return json(R"({"kind":"anime","voices":["Дубляж","AniLibria"],"qualities":["1080p","720p"],)"
                                   R"("seasons":[1,2],"selected":{"voice":"Дубляж","quality":"720p","season":2},)"
                                   R"("picked":{"voice":"Дубляж","quality":"720p","season":2},"found":true})");
                   });
        site.route("POST", "/api/open", [this](const HttpRequest&) { return json(torrent); });
    }

    // The status is 200 even for a preload that failed; the failure travels in the body's "error"
    // field.
    static HttpResponse json(std::string body) { return HttpResponse::text(200, std::move(body), "application/json"); }

    // Gives copies of the recorded requests in the order the server lists them. The path needs
    // only to begin with the prefix, so "/api/preload/" matches whatever hash and file follow. The
    // record covers the whole test, which is why a count includes requests from earlier steps.
    std::vector<HttpRequest> requests(const std::string& method, const std::string& prefix) const
    {
        std::vector<HttpRequest> out;
        for (const auto& r : site.requests())
            if (r.method == method && r.path().starts_with(prefix))
                out.push_back(r);
        return out;
    }

    nemra::test::TestHttpServer site;

private:
    std::atomic<int> polls_{0};
};

// A window on the stand-in service, mpv's resume files in a folder of the
// test's own, and the players looked for only in the test's folders.
class PlaybackTest : public ::testing::Test
{
protected:
    // The order of these members matters. The configuration folder is redirected before the window
    // and the playback are built and restored after they are gone, and the service has to be up
    // before ui asks for its address. Destruction runs the other way: playback goes before the ui
    // it refers to, and both go before the service and the script folders.
    nemra::test::ConfigHome home;
    PlayService svc;
    Sandbox program;
    Sandbox bin;
    Ui ui{svc.site.url()};
    Playback playback{ui, PlayerSearch{program.path(), bin.path().string()}};

    void SetUp() override
    {
        ui.window()->show();
        // A failed assertion here keeps the test's body from running, so no test clicks into a
        // window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(ui.window()));
    }

    void TearDown() override
    {
        // A test that stops at a failed assertion can leave a dialog open. The members are still
        // alive at this point, so the window can be searched before it is destroyed.
        for (auto* d : ui.window()->findChildren<QDialog*>())
            d->hide();
    }

    // The hash and file number have to stay in step with address(), which names the resume file
    // for this target. An empty id stands for a title from the tracker search, and an empty voice
    // asks for no particular track.
    PlayTarget target(const std::string& id = "a42", const std::string& voice = "")
    {
        PlayTarget t;
        t.title.id = id;
        t.title.title = "Атака титанов";
        t.hash = kHash;
        t.file = 3;
        t.season = 2;
        t.episode = 5;
        t.voice = voice;
        return t;
    }

    // What a page does to play: the dialog, then the preload and the player behind it.
    void start(const PlayTarget& t)
    {
        // The dialog is made first and handed to prepare, which carries on behind it. This returns
        // without waiting for the player, so callers can look for the dialog straight away and
        // then wait for what they expect.
        auto actions = playback.actions();
        actions.prepare(actions.dialog({}, t.title), t);
    }

    std::string address() const { return ui.client().streamURL(kHash, 3); }

    // A stand-in player that writes its arguments, one a line, beside itself,
    // then runs body.
    fs::path standIn(const fs::path& file, const std::string& body)
    {
        // The arguments are written before body runs, so "mpv.args" appears while the player is
        // still sleeping. Tests take the file's presence as "the player was started" and its
        // absence as "no player ran".
        nemra::test::writeScript(file, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n" + body);
        return file;
    }

    // Splits the recorded text back into arguments and relies on the line feed that the script
    // prints after each one, the last included. For "a\nb\n" it cuts at 1 and 3, gives "a" and
    // "b", and ends when from reaches 4. An argument with a line feed inside would come back as
    // two.
    std::vector<std::string> argsOf(const fs::path& player)
    {
        std::vector<std::string> out;
        std::string text = nemra::test::readFile(player.string() + ".args");
        std::size_t from = 0;
        while (from < text.size())
        {
            auto nl = text.find('\n', from);
            out.push_back(text.substr(from, nl - from));
            from = nl + 1;
        }
        return out;
    }

    // The title tells this dialog from error dialogs, which are children of the same window. A
    // hidden dialog counts as closed, so null means either "never opened" or "already hidden".
    QDialog* playerDialog()
    {
        for (auto* d : ui.window()->findChildren<QDialog*>())
            if (d->isVisible() && d->windowTitle() == "Готовим видео")
                return d;
        return nullptr;
    }

    QMessageBox* waitBox(std::chrono::milliseconds timeout = 10s)
    {
        QMessageBox* box = nullptr;
        // The wait keeps the event loop running, which the playback needs to make progress. The
        // condition stores what it finds, so box holds the last lookup and is null after a
        // timeout; callers have to check it.
        QTest::qWaitFor([&] { return (box = nemra::test::shownBox(ui.window())) != nullptr; },
                        static_cast<int>(timeout.count()));
        return box;
    }
};

} // namespace

TEST_F(PlaybackTest, APlayerThatEndsAtOnceOrCannotBeFoundOrStarted)
{
    struct Case
    {
        const char* name;
        // Writes the players; mpv in the program's folder, VLC on the search path.
        std::function<void()> install;
        const char* boxTitle; // nullptr: no box, the dialog just closes
        std::string boxText;
    };
    const std::string noStart = "Видео не запустилось. Попробуйте другую озвучку или качество.";
    // The same quick exit with status 0 is a failure for mpv but not for VLC, where only a nonzero
    // status brings up the box. Two seconds of mpv are still too short to count as having played.
    const Case cases[] = {
        {"mpv ends at once with success", [&] { standIn(program / "mpv" / "mpv", "exit 0"); }, "Не получилось", noStart},
        {"mpv ends at once with an error",
         [&] { standIn(program / "mpv" / "mpv", "echo 'Setting commandline option --x failed.'; exit 1"); }, "Не получилось",
         noStart},
        {"mpv ends after two seconds", [&] { standIn(program / "mpv" / "mpv", "sleep 2; exit 0"); }, "Не получилось", noStart},
        {"VLC ends at once with an error", [&] { standIn(bin / "vlc", "exit 2"); }, "Не получилось", noStart},
        {"VLC ends at once with success", [&] { standIn(bin / "vlc", "exit 0"); }, nullptr, ""},
        {"no player", [] {}, "Нужен видеоплеер", "Не найден встроенный плеер. Скачайте nemra заново с nemra.app."},
        {"the player cannot be started",
         [&]
         {
             // Executable, but its interpreter does not exist.
             nemra::test::writeScript(program / "mpv" / "mpv", "exit 0");
             // Only the text is meant to change here: the execute bits set by writeScript have to
             // survive, or the search would pass over the file and the case would turn into "no
             // player".
             nemra::test::writeFile(program / "mpv" / "mpv", "#!/nonexistent/interpreter\n");
         },
         "Не получилось", "Не получилось открыть плеер. Переустановите nemra с nemra.app."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts with no player at all. A leftover mpv would be found ahead of VLC and
        // hide what the later cases check. Removing something that is not there is no error.
        fs::remove_all(program / "mpv");
        fs::remove_all(bin / "vlc");
        c.install();
        bool done = false;
        auto t = target();
        t.onDone = [&]
        {
            done = true;
        };
        // A widget is put in the cache so that its survival can be checked below. A normal end
        // would drop it, as the next test shows.
        ui.cacheSection(0, new QWidget);
        start(t);
        // Ten seconds leave room for the slowest case, whose player sleeps for two.
        ASSERT_TRUE(QTest::qWaitFor([&] { return playerDialog() == nullptr; }, 10000)) << "the dialog closes";
        if (c.boxTitle != nullptr)
        {
            QMessageBox* box = waitBox();
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), c.boxTitle);
            EXPECT_EQ(box->text().toStdString(), c.boxText);
            // Hidden before the next case, because waitBox returns any visible box and would
            // otherwise pick up this one.
            box->hide();
        }
        else
        {
            // There is no event to wait for when nothing should appear, so the loop runs for a
            // while to give a late box its chance.
            QTest::qWait(300);
            EXPECT_EQ(nemra::test::shownBox(ui.window()), nullptr);
        }
        // The same holds for onDone: a late call gets a moment to arrive before its absence is
        // checked.
        QTest::qWait(100);
        EXPECT_FALSE(done) << "no normal end";
        EXPECT_NE(ui.cachedSection(0), nullptr) << "the home page stays";
        EXPECT_TRUE(svc.requests("POST", "/api/progress").empty());
    }
}

TEST_F(PlaybackTest, ThePreloadIsShownThenMpvPlaysAndItsResumeFileBecomesTheProgressAndTheVoice)
{
    // Three "not ready" answers keep the preload going long enough for its label to be seen before
    // the player starts.
    svc.pollsBeforeReady = 3;
    // Plays four seconds, then writes the resume file as mpv does on quit: the
    // viewer switched to the third audio track, named after another voice of the
    // title.
    auto mpv = standIn(program / "mpv" / "mpv", "sleep 4");
    bool done = false;
    // The voice is the name of track 2, which is where the expected "--aid=2" further down comes
    // from.
    auto t = target("a42", "AniLibria");
    t.onDone = [&]
    {
        done = true;
    };
    ui.cacheSection(0, new QWidget);
    fs::create_directories(watchLaterDir());
    start(t);

    // Found without a wait, because the dialog has to be there as soon as the page asks to play.
    // The pointer is kept, so the label changes below are read from one and the same dialog.
    QDialog* d = playerDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->width(), 440);
    auto* bar = d->findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    // The two texts are awaited in the order they appear: loading while the service says "not
    // ready", then starting once it says "ready".
    ASSERT_TRUE(QTest::qWaitFor([&] { return nemra::test::labelsOf(d).contains("Загружаем начало…"); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return nemra::test::labelsOf(d).contains("Запускаем плеер…"); }, 5000));
    EXPECT_TRUE(nemra::test::labelsOf(d).contains("Атака титанов"));
    // The test writes this in the script's place, while the script sleeps, so it is there when the
    // player ends. The name comes from the stream address, so it has to be the address the player
    // was given. "aid=1" is the track called "Дубляж", not the "AniLibria" that was asked for.
    nemra::test::writeFile(watchLaterDir() / watchLaterName(address()), "start=283.750000\naid=1\n");

    // The script sleeps for four seconds, so the dialog goes while the player is still running.
    // That is why done has to be false on the next line and turns true only after a second wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return playerDialog() == nullptr; }, 10000)) << "hidden after three seconds";
    EXPECT_FALSE(done);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000)) << "the normal end runs onDone";
    EXPECT_EQ(ui.cachedSection(0), nullptr) << "the home page is loaded again on the next visit";
    EXPECT_EQ(nemra::test::shownBox(ui.window()), nullptr);

    // The voice's track is chosen, in front of mpv's own options.
    auto args = argsOf(mpv);
    auto want = mpvArgs("Атака титанов", address());
    // The track option is added to what mpvArgs gives, at the very front; the rest has to match in
    // content and order.
    want.insert(want.begin(), "--aid=2");
    EXPECT_EQ(args, want);

    auto progress = svc.requests("POST", "/api/progress");
    ASSERT_EQ(progress.size(), 1u);
    auto p = nlohmann::json::parse(progress[0].body);
    EXPECT_EQ(p["title_id"], "a42");
    EXPECT_EQ(p["hash"], kHash);
    EXPECT_EQ(p["file"], 3);
    EXPECT_EQ(p["season"], 2);
    EXPECT_EQ(p["episode"], 5);
    // The "start" of the resume file is the position, and a file that gives one means the viewer
    // stopped before the end, hence finished is false.
    EXPECT_DOUBLE_EQ(p["position"].get<double>(), 283.75);
    EXPECT_EQ(p["finished"], false);

    // Track 1 is "Дубляж": that voice becomes the title's, with the current
    // quality and season.
    auto prefs = svc.requests("POST", "/api/title/a42/prefs");
    ASSERT_EQ(prefs.size(), 1u);
    auto c = nlohmann::json::parse(prefs[0].body);
    EXPECT_EQ(c["voice"], "Дубляж");
    EXPECT_EQ(c["quality"], "720p");
    EXPECT_EQ(c["season"], 2);
}

TEST_F(PlaybackTest, CancelDuringThePreloadSendsOneCancelAndShowsNoError)
{
    // The preload never becomes ready, so it can end only by the cancel.
    svc.pollsBeforeReady = -1;
    // A player is installed all the same. Without it, the missing "mpv.args" at the end would
    // prove only that no player was found.
    standIn(program / "mpv" / "mpv", "sleep 5");
    start(target());
    QDialog* d = playerDialog();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return nemra::test::labelsOf(d).contains("Загружаем начало…"); }, 5000));
    QPushButton* cancel = nullptr;
    for (auto* b : d->findChildren<QPushButton*>())
        if (b->text() == "Отмена")
            cancel = b;
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The click is delivered before mouseClick returns, so the dialog has to be hidden at once and
    // not when the service has answered the cancel.
    EXPECT_EQ(playerDialog(), nullptr);
    // From here on a poll that is still under way gets an error. After a cancel that error must
    // not reach the viewer.
    svc.preloadFails = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return svc.requests("DELETE", "/api/preload/").size() == 1; }, 5000));
    // Another second after the first DELETE gives a second one, an error box or a started player
    // time to show up. The checks that follow are all about things that must not happen.
    QTest::qWait(1000);
    EXPECT_EQ(svc.requests("DELETE", "/api/preload/").size(), 1u);
    EXPECT_EQ(svc.requests("DELETE", "/api/preload/")[0].path(), "/api/preload/" + kHash + "/3");
    EXPECT_EQ(nemra::test::shownBox(ui.window()), nullptr);
    for (auto* dlg : ui.window()->findChildren<QDialog*>())
        EXPECT_FALSE(dlg->isVisible()) << "no error dialog";
    EXPECT_FALSE(fs::exists(program / "mpv" / "mpv.args")) << "no player";
}

TEST_F(PlaybackTest, APreloadErrorGoesThroughTheViewersMessages)
{
    svc.preloadFails = true;
    start(target());
    QDialog* error = nullptr;
    // A QMessageBox is also a QDialog, so this finds the error whichever of the two shows it. The
    // text checked below is the viewer's wording, not the service's "no peers answered in 90 s".
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            for (auto* d : ui.window()->findChildren<QDialog*>())
                if (d->isVisible() && d->windowTitle() == "Не получилось")
                    error = d;
            return error != nullptr;
        },
        5000));
    EXPECT_TRUE(nemra::test::labelsOf(error).contains("Это видео сейчас не загружается"));
    EXPECT_EQ(playerDialog(), nullptr);
}

TEST_F(PlaybackTest, RememberStoresWhatTheResumeFileSays)
{
    struct Case
    {
        const char* name;
        std::string id;
        std::string voice;
        std::optional<std::string> resume; // the file's text, none: no file
        std::chrono::seconds elapsed;
        std::optional<std::pair<double, bool>> progress; // position and finished; none: nothing sent
        std::optional<std::string> voiceLearned;         // none: no preference written
    };
    // Without a resume file the time played decides: 45 minutes count as finished, with position
    // 0, and 50 seconds send nothing. An empty id sends nothing even though a file exists. A voice
    // is learned only if the chosen track exists, its name is among the title's voices and it
    // differs from the current one: "aid=2" turns "Дубляж" into "AniLibria", while 3 ("Original")
    // and 9 (no such track) leave the voice alone.
    const Case cases[] = {
        {"stopped in the middle", "a42", "Дубляж", "start=300.5\n", 300s, std::pair{300.5, false}, std::nullopt},
        {"played to the end", "a42", "Дубляж", std::nullopt, 45min, std::pair{0.0, true}, std::nullopt},
        {"closed within a minute", "a42", "Дубляж", std::nullopt, 50s, std::nullopt, std::nullopt},
        {"a title from the tracker search", "", "", "start=10\naid=2\n", 300s, std::nullopt, std::nullopt},
        {"another voice's track chosen", "a42", "Дубляж", "start=12\naid=2\n", 300s, std::pair{12.0, false}, "AniLibria"},
        {"the voice's own track", "a42", "AniLibria", "start=12\naid=2\n", 300s, std::pair{12.0, false}, std::nullopt},
        {"a track of no voice on offer", "a42", "Дубляж", "start=12\naid=3\n", 300s, std::pair{12.0, false}, std::nullopt},
        {"a track the file does not have", "a42", "Дубляж", "start=12\naid=9\n", 300s, std::pair{12.0, false}, std::nullopt},
    };
    const std::vector<nemra::media::Track> tracks = {{1, "Дубляж", "rus"}, {2, "AniLibria", "rus"}, {3, "Original", "eng"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        nemra::test::TestHttpServer& site = svc.site;
        // The server's record grows through all the cases, so the number of requests so far marks
        // where this case's own begin.
        std::size_t before = site.requestCount();
        // Every case uses the same address and so the same file name. Without this, a case with no
        // file would read the one left by the case before.
        fs::remove_all(watchLaterDir());
        if (c.resume)
            nemra::test::writeFile(watchLaterDir() / watchLaterName(address()), *c.resume);
        // Called directly, with no player and no event loop. The requests are read right after it,
        // so remember has to have sent its writes by the time it returns.
        remember(ui.client(), address(), tracks, c.elapsed, target(c.id, c.voice));
        auto all = site.requests();
        std::vector<HttpRequest> progress, prefs;
        for (std::size_t i = before; i < all.size(); ++i)
        {
            // Only the two kinds of write are sorted out. Other requests, such as a read of the
            // title's voices, are allowed and not counted.
            if (all[i].path() == "/api/progress")
                progress.push_back(all[i]);
            if (all[i].path().ends_with("/prefs"))
                prefs.push_back(all[i]);
        }
        if (c.progress)
        {
            ASSERT_EQ(progress.size(), 1u);
            auto p = nlohmann::json::parse(progress[0].body);
            EXPECT_DOUBLE_EQ(p["position"].get<double>(), c.progress->first);
            EXPECT_EQ(p["finished"], c.progress->second);
        }
        else
            EXPECT_TRUE(progress.empty());
        if (c.voiceLearned)
        {
            ASSERT_EQ(prefs.size(), 1u);
            EXPECT_EQ(nlohmann::json::parse(prefs[0].body)["voice"], *c.voiceLearned);
        }
        else
            EXPECT_TRUE(prefs.empty());
    }
}

TEST_F(PlaybackTest, ARawReleasePlaysItsOnlyVideoOrListsItsVideos)
{
    standIn(program / "mpv" / "mpv", "sleep 4");
    nemra::trackers::Release release;
    release.title = "Film.2020.1080p";
    release.source = {"magnet", "magnet:?xt=urn:btih:" + kHash};
    nemra::catalog::Title untitled; // from the tracker search: no identifier

    // Wraps a list of files in the service's answer to an open. The hash is the one from the
    // magnet link, so the stream addresses and preload paths below can be built from kHash.
    auto torrent = [](const std::string& files)
    {
        return R"({"hash":")" + kHash + R"(","name":"Film","files":[)" + files + "]}";
    };

    // No video.
    svc.torrent = torrent(R"({"id":0,"path":"Film/readme.txt","size":10},{"id":1,"path":"Film.mkv/cover.jpg","size":10})");
    playback.open(release, untitled);
    QMessageBox* box = waitBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Нет видео");
    EXPECT_EQ(box->text(), "В этой раздаче нет видеофайлов — выберите другую.");
    box->hide();
    EXPECT_EQ(playerDialog(), nullptr);
    // One open so far in this test, hence exactly one request. Its body has to name the kind of
    // source the release came with.
    auto opened = svc.requests("POST", "/api/open");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(opened[0].body)["kind"], "magnet");

    // One video among other files: played at once, and nothing is stored for it.
    svc.torrent = torrent(R"({"id":0,"path":"Film/sample.txt","size":10},{"id":1,"path":"Film/Film.MKV","size":99})");
    playback.open(release, untitled);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(program / "mpv" / "mpv.args"); }, 10000));
    EXPECT_EQ(argsOf(program / "mpv" / "mpv").back(), ui.client().streamURL(kHash, 1));
    // The title is empty, so the player is given "nemra" as the name. This being the first
    // argument also shows that no "--aid" was put in front, as no voice was asked for.
    EXPECT_EQ(argsOf(program / "mpv" / "mpv").front(), "--force-media-title=nemra");
    EXPECT_EQ(svc.requests("POST", "/api/preload/" + kHash + "/1").size(), 1u);
    // The dialog of this player has to be gone before the next part, which checks that a list of
    // videos opens no dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return playerDialog() == nullptr; }, 10000));

    // Several videos: a page of them, pushed on the stack.
    ui.showOnly(new QWidget);
    // The first two episodes are listed in the wrong order: file 0 is episode 2 and file 1 is
    // episode 1. Episode 3 is file 2, so a tile numbered 3 has to ask for a preload ending in
    // "/2".
    svc.torrent = torrent(R"({"id":0,"path":"Show/Show.S01E02.mkv","size":300000000},)"
                          R"({"id":1,"path":"Show/Show.S01E01.mkv","size":300000000},)"
                          R"({"id":2,"path":"Show/Show.S01E03.mkv","size":300000000},)"
                          R"({"id":3,"path":"Show/Show.S01E04.mkv","size":300000000})");
    playback.open(release, untitled);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.pages().size() == 2; }, 10000));
    QWidget* page = ui.pages().back();
    EXPECT_EQ(page->objectName(), "rawFilesPage");
    EXPECT_TRUE(nemra::test::labelsOf(page).split("\n").contains("Film")) << "the torrent's name";
    EXPECT_TRUE(nemra::test::labelsOf(page).contains("Сезон 1"));
    EXPECT_EQ(playerDialog(), nullptr);
    auto tiles = page->findChildren<Tappable*>();
    ASSERT_EQ(tiles.size(), 4);
    // Each tile plays its episode's file, naming the episode in the dialog.
    auto tileOf = [&](int number) -> Tappable*
    {
        for (auto* t : page->findChildren<Tappable*>())
            if (nemra::test::labelsOf(t).split("\n").contains(QString::number(number)))
                return t;
        return nullptr;
    };
    // The click lands in the middle of the tile, so the layout gets a fixed size and a moment to
    // settle first.
    ui.window()->resize(1200, 800);
    QTest::qWait(100);
    Tappable* third = tileOf(3);
    ASSERT_NE(third, nullptr);
    QTest::mouseClick(third, Qt::LeftButton);
    QDialog* d = playerDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(nemra::test::labelsOf(d).contains("nemra · Серия 3"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !svc.requests("POST", "/api/preload/" + kHash + "/2").empty(); }, 5000));
    // The player's dialog has to close before the stack is used again for the last part.
    ASSERT_TRUE(QTest::qWaitFor([&] { return playerDialog() == nullptr; }, 10000));

    // A page left before the answer came is not replaced by the list.
    playback.open(release, untitled);
    ui.pop();
    QTest::qWait(1500);
    EXPECT_EQ(ui.pages().size(), 1u);
}

TEST_F(PlaybackTest, ProgressIsStoredEvenWhenTheWindowClosedWhileThePlayerRan)
{
    // Four seconds outlast the dialog, so the window below is closed while the player runs.
    standIn(program / "mpv" / "mpv", "sleep 4");
    nemra::test::writeFile(watchLaterDir() / watchLaterName(address()), "start=61.5\n");
    {
        // A second window and playback with a scope of their own, so that the closing brace stands
        // for the viewer closing the window. The playback is destroyed first, then the window it
        // uses. The fixture's own pair stays untouched.
        Ui window(svc.site.url());
        Playback closing(window, PlayerSearch{program.path(), ""});
        window.window()->show();
        auto actions = closing.actions();
        actions.prepare(actions.dialog({}, target().title), target());
        // Both conditions are needed. No visible dialog alone could also mean that nothing was
        // started, and the arguments file alone appears while the dialog is still up.
        ASSERT_TRUE(QTest::qWaitFor(
            [&]
            {
                for (auto* d : window.window()->findChildren<QDialog*>())
                    if (d->isVisible())
                        return false;
                return fs::exists(program / "mpv" / "mpv.args");
            },
            10000));
        // The viewer closes the window; the player plays on.
    }
    // Read with no wait after the scope ends. The progress is therefore there only if leaving the
    // scope lasts until the player has ended and the position has been sent.
    auto progress = svc.requests("POST", "/api/progress");
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_DOUBLE_EQ(nlohmann::json::parse(progress[0].body)["position"].get<double>(), 61.5);
}
