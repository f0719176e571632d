// Tests that need a real X server with a tray host: on_virtual_display.sh runs them with
// QT_QPA_PLATFORM=xcb on a display of their own.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include "desktop/client.h"
#include "desktop/daemon.h"
#include "desktop/image_view.h"
#include "desktop/ping.h"
#include "desktop/playback.h"
#include "desktop/player_dialog.h"
#include "desktop/section_pages.h"
#include "desktop/tv_page.h"
#include "desktop/ui.h"
#include "desktop/update_offer.h"
#include "live_service.h"
#include "server/cli.h"
#include "server/server_fixture.h"
#include "support/sandbox.h"
#include "support/test_http_server.h"
#include "support/test_tls_front.h"

using namespace std::chrono_literals;
using nemra::desktop::Daemon;
using nemra::test::HttpRequest;
using nemra::test::HttpResponse;
using nemra::test::Sandbox;
using nemra::test::TestHttpServer;

namespace
{

// The folder is made on demand, so the tests can run alone or in any order.
std::filesystem::path screenshotDir()
{
    std::filesystem::path dir = NEMRA_SCREENSHOT_DIR;
    std::filesystem::create_directories(dir);
    return dir;
}

// The tests here embed a tray icon and grab the whole screen, which takes a real X display.
void requireXcb()
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run through on_virtual_display.sh";
}

// A poster drawn for the path: a colour of its own and the file name on it.
std::string posterJpeg(const std::string& path)
{
    QImage img(185, 278, QImage::Format_RGB32);
    auto h = std::hash<std::string>{}(path);
    // The hue is the hash modulo 360, so a path keeps its colour within a run and different
    // posters are easy to tell apart.
    img.fill(QColor::fromHsv(static_cast<int>(h % 360), 120, 150));
    QPainter p(&img);
    p.setPen(Qt::white);
    p.drawText(img.rect().adjusted(8, 8, -8, -8), Qt::AlignBottom | Qt::TextWordWrap, QString::fromStdString(path));
    // Painting has to end before the image is encoded below.
    p.end();
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPEG", 85);
    return bytes.toStdString();
}

// The processes whose parent is pid.
std::vector<pid_t> childrenOf(pid_t pid)
{
    std::vector<pid_t> out;
    // Each process has a directory in /proc named by its number; its stat file holds the number of
    // its parent.
    for (const auto& e : std::filesystem::directory_iterator("/proc"))
    {
        std::string name = e.path().filename();
        // Leaves out entries such as /proc/meminfo. The cast matters because isdigit is undefined
        // for a negative char.
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        std::ifstream in(e.path() / "stat");
        // The extra parentheses keep this from being read as the declaration of a function. A
        // process that ended since the listing leaves the string empty, and the check for the
        // parenthesis then skips it.
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        // The command name stands in parentheses and may itself contain spaces and parentheses, so
        // the last one is searched for. In "42 (a) b) S 7" the name is "a) b", and two characters
        // further on come the state S and the parent 7.
        auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        // Stays 0 when the line is cut short, which matches no process the tests ask about.
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == pid)
            out.push_back(std::stoi(name));
    }
    return out;
}

// Whether the process has its own handler for SIGTERM yet: a window closes cleanly on it only then.
bool catchesTerm(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
    {
        // The mask is hexadecimal, with signal n at bit n - 1. SIGTERM is 15 on Linux, so the mask
        // is shifted right by 14: 4000 leaves 1, while 2000 leaves 0. stoull skips the blank after
        // the colon.
        if (line.starts_with("SigCgt:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    }
    // Reached when the process is gone and its file cannot be read, so a caller that polls just
    // sees "not yet".
    return false;
}

// The configuration and caches of child processes of this program, in a sandbox.
class ProgramHome
{
public:
    // Child processes inherit the environment, so this object has to exist before a program is
    // started, and must outlive it for the folders to stay in place.
    explicit ProgramHome(std::uint16_t port)
    {
        nemra::test::writeFile(sb_ / "config/nemra/config.toml",
                               "config_version = 1\nlisten = \"127.0.0.1:" + std::to_string(port) + "\"\nupdate_url = \"\"\n");
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((sb_ / "config").string()));
        qputenv("XDG_CACHE_HOME", QByteArray::fromStdString((sb_ / "cache").string()));
    }
    // Later tests in this process must not be led to this sandbox. It is a member and so is still
    // there while the variables are removed.
    ~ProgramHome()
    {
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_CACHE_HOME");
    }
    // The same folder the children find through XDG_CONFIG_HOME. Handing it to the daemon that
    // runs inside the test makes both sides read one config.toml and agree on the port.
    [[nodiscard]] std::filesystem::path configDir() const { return sb_ / "config/nemra"; }

private:
    Sandbox sb_;
};

// The real service on loopback with its posters from a local HTTPS picture site.
struct PosterService
{
    // Members are built in the order they are declared, and each needs the ones above it: the
    // front takes the port of cdn, and the service takes its folder from sb and its addresses and
    // certificate file from tls. Reordering them would use members not yet built.
    Sandbox sb;
    TestHttpServer cdn;
    // Routed before the service starts and warms its posters.
    bool routed = (cdn.route("GET", "/t/p/*",
                             [](const HttpRequest& r) { return HttpResponse::text(200, posterJpeg(r.path()), "image/jpeg"); }),
                   true);
    nemra::test::TestTlsFront tls{cdn.port()};
    nemra::test::LiveService service{0, [this](nemra::server::ServerOptions& o)
                                     {
                                         o.images.dir = sb / "img";
                                         o.images.caFile = tls.caFile().string();
                                         // The tmdb address carries the /t/p/ prefix that the
                                         // route above answers.
                                         o.imageHosts = {.tmdb = tls.url("/t/p/"), .shikimori = tls.url()};
                                     }};
};

} // namespace

// After the picture is saved the layout is also checked in numbers, so a misplaced part fails the
// test without anyone looking at the image.
TEST(XvfbWindow, ScreenshotOfTheShellOnTheRealService)
{
    requireXcb();
    // Declared before ui, so the window is destroyed first and its service is there for as long as
    // it lives.
    PosterService posters;
    nemra::test::LiveService& service = posters.service;

    nemra::desktop::Ui ui(service.url());
    nemra::desktop::installSections(ui);
    ui.window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ui.window()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.cachedSection(0) != nullptr; }, 15000));
    auto views = ui.cachedSection(0)->findChildren<nemra::desktop::ImageView*>();
    ASSERT_GT(views.size(), 10);
    // The posters in sight: the first few of the first rows.
    ASSERT_TRUE(QTest::qWaitFor(
        [&]
        {
            // Pictures arrive one by one while the event loop runs, so the count starts again at
            // each poll.
            int shown = 0;
            for (auto* v : views)
                shown += v->isVisible() && !v->blank();
            return shown >= 12;
        },
        20000));
    QTest::qWait(300);

    QImage shot = ui.window()->grab().toImage();
    auto file = screenshotDir() / "window-home.png";
    ASSERT_TRUE(shot.save(QString::fromStdString(file.string())));

    // Where the parts stand: search row across the top, sidebar on the left below it, the page
    // area filling the rest; the busy strip, idle, takes no room.
    QWidget* w = ui.window();
    // Maps a widget's corner into the window's coordinates, so parts with different parents can be
    // compared.
    auto in = [&](QWidget* x)
    {
        return QRect(x->mapTo(w, QPoint(0, 0)), x->size());
    };
    QRect search = in(ui.searchRow()), side = in(ui.sidebar()), body = in(ui.body());
    QRect field = in(ui.query()), back = in(ui.back());
    EXPECT_EQ(search.top(), 0);
    EXPECT_EQ(search.width(), w->width());
    EXPECT_LT(search.height(), 80);
    EXPECT_LT(back.right(), field.left()) << "back sits left of the search field";
    // The back button and the margins together get less than 100 pixels.
    EXPECT_GT(field.width(), w->width() - 100) << "the field takes the rest of the row";
    EXPECT_EQ(side.left(), 0);
    // bottom() is the last row inside a QRect, so a sidebar directly below the search row passes:
    // a row 60 high from 0 has its bottom at 59, and the sidebar starts at 60.
    EXPECT_GE(side.top(), search.bottom());
    EXPECT_LT(side.width(), 260);
    EXPECT_GE(body.left(), side.right());
    EXPECT_EQ(body.top(), side.top());
    EXPECT_GT(body.width(), w->width() - 260);
    // The 140 covers the search row, which is under 80, and leaves 60 for anything else above or
    // below the page area.
    EXPECT_GT(body.height(), w->height() - 140);
    // Every Russian button text fits its button.
    for (int i = 0; i < nemra::desktop::Ui::kSections; ++i)
    {
        // Text and icon are added without the gap between them, which is why the width has to be
        // strictly greater.
        QPushButton* b = ui.tab(i);
        int needed = b->fontMetrics().horizontalAdvance(b->text()) + b->iconSize().width();
        EXPECT_GT(b->width(), needed) << b->text().toStdString();
    }
    QRect exit = in(ui.exitButton());
    EXPECT_GT(exit.top(), in(ui.tab(4)).bottom() + 200) << "the exit button at the sidebar's foot";

    // The films section and the error dialog, for the eye.
    QTest::mouseClick(ui.tab(1), Qt::LeftButton);
    ui.fail(nemra::Error("502 Bad Gateway: no peers answered with the file list in 90 s"));
    QTest::qWait(300);
    // Grabs the screen and not the window, so that a dialog standing as a window of its own is in
    // the picture too.
    QImage dialog = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    ASSERT_TRUE(dialog.save(QString::fromStdString((screenshotDir() / "screen-dialog.png").string())));
}

// daemon.run blocks in the event loop, so the steps run in a timer callback inside it. Their
// results are collected in failures and reported once run has returned.
TEST(XvfbTray, IconMenuWindowsAndSecondStart)
{
    requireXcb();
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000)) << "no tray host";
    // The port goes into the configuration file and into base, so the daemon in this test, the
    // programs it starts and the pings all mean the same service.
    std::uint16_t port = nemra::test::freePort();
    ProgramHome home(port);
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    nemra::server::CliHooks hooks;
    hooks.configDir = home.configDir();
    hooks.tuneServer = [](nemra::server::ServerOptions& o)
    {
        o = nemra::test::testServerOptions();
    };
    // The service runs inside the test process, while its windows are separate processes of
    // NEMRA_PROGRAM. The callback refers to hooks, which is declared earlier and so outlives the
    // daemon.
    Daemon daemon(base,
                  [&](std::function<void()> quit, const nemra::Context& stop)
                  { return nemra::server::serveWith(std::move(quit), hooks, stop); },
                  {.program = NEMRA_PROGRAM});

    std::vector<std::string> failures;
    // Notes a failure and hands the result back, so a step can leave early. An ASSERT here would
    // return from the lambda alone and leave the daemon running.
    auto check = [&](bool ok, const std::string& what)
    {
        if (!ok)
            failures.push_back(what);
        return ok;
    };
    QProcess* firstWindow = nullptr;
    // With a delay of 0 the callback runs as soon as run starts handling events. Waiting inside it
    // keeps events flowing, so the daemon goes on working between the steps.
    QTimer::singleShot(
        0,
        [&]
        {
            // The window opens once the service answers.
            if (!check(QTest::qWaitFor([&] { return daemon.window() && daemon.window()->state() == QProcess::Running; }, 30000),
                       "the window process did not start"))
                return daemon.quit();
            // Kept to tell this window from a later one. Without any window the step above quits
            // the daemon before leaving, as run would otherwise go on waiting.
            firstWindow = daemon.window();
            QSystemTrayIcon* tray = daemon.tray();
            check(tray != nullptr && tray->isVisible(), "tray icon visible");
            // The icon's geometry is empty until the tray host has taken it in.
            check(QTest::qWaitFor([&] { return !tray->geometry().isEmpty(); }, 5000), "icon embedded in the tray");
            check(tray->toolTip() == "nemra — сервер для телевизора работает", "tooltip");
            auto actions = tray->contextMenu()->actions();
            check(actions.size() == 3, "three menu entries");
            if (actions.size() == 3)
            {
                check(actions[0]->text() == "Открыть" && actions[0]->toolTip() == "Открыть окно", "open entry");
                check(actions[1]->isSeparator(), "separator");
                check(actions[2]->text() == "Выход" && actions[2]->toolTip() == "Остановить сервер и выйти", "exit entry");
            }
            // The window belongs to another process, so there is no widget here whose exposure
            // could be waited for.
            QTest::qWait(1500); // the window paints itself
            QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            screen.save(QString::fromStdString((screenshotDir() / "screen-tray.png").string()));

            // "Открыть" with the window open does nothing.
            actions[0]->trigger();
            check(daemon.window() == firstWindow, "no second window");

            // A second start finds this daemon and only opens a window on it.
            QProcess second;
            // Keeps the error stream apart from the output, so the log can be read from it alone
            // below.
            second.setProcessChannelMode(QProcess::SeparateChannels);
            second.start(NEMRA_PROGRAM, {});
            check(second.waitForStarted(5000), "second start");
            std::vector<pid_t> windows;
            check(QTest::qWaitFor(
                      [&]
                      {
                          // The list is read anew at each poll, and its first entry is touched
                          // only when there is one. Waiting for the handler matters, because a
                          // SIGTERM before that would kill the window instead of closing it.
                          windows = childrenOf(static_cast<pid_t>(second.processId()));
                          return !windows.empty() && catchesTerm(windows.front());
                      },
                      15000),
                  "the second start opened a window");
            // The signal goes to the window and not to the second program, which has to end by
            // itself when its window does.
            for (pid_t w : windows)
                ::kill(w, SIGTERM);
            check(second.waitForFinished(15000), "the second start ended with its window");
            std::string err = second.readAllStandardError().toStdString();
            check(second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0, "second start status 0: " + err);
            check(err.find("INFO already running, opening its window") != std::string::npos, "second start log: " + err);

            // The viewer closes the window; the icon opens a new one.
            check(QTest::qWaitFor([&] { return catchesTerm(static_cast<pid_t>(firstWindow->processId())); }, 10000),
                  "the window is up");
            firstWindow->terminate();
            check(firstWindow->waitForFinished(10000), "window closed");
            // Gives the daemon time to notice that the window has ended, so the ping shows how it
            // stands after that.
            QTest::qWait(100);
            check(nemra::desktop::ping(base), "the service runs on without its window");
            // Raises the signal a plain click on the icon would cause, with no need to find the
            // icon on the screen.
            emit tray->activated(QSystemTrayIcon::Trigger);
            check(QTest::qWaitFor(
                      [&] {
                          // A new window is a different process object. The pointer is checked for
                          // null before its state is read.
                          return daemon.window() != firstWindow && daemon.window() &&
                                 daemon.window()->state() == QProcess::Running;
                      },
                      10000),
                  "a click on the icon opened a new window");
            // Has to be the last step, since it ends the loop that run is in.
            actions[2]->trigger();
        });
    // An empty result means the daemon ended without an error. The text after the expectation is
    // evaluated only when it fails, so what() is not read from an empty value.
    auto result = daemon.run();
    for (const auto& f : failures)
        ADD_FAILURE() << f;
    EXPECT_FALSE(result.has_value()) << result->what();
    ASSERT_NE(daemon.window(), nullptr);
    EXPECT_EQ(daemon.window()->state(), QProcess::NotRunning) << "Выход ends the window too";
    // Nothing may answer on the port any more, so the service ended together with the daemon.
    EXPECT_FALSE(nemra::desktop::ping(base));
}

// The daemon is set up as in the test above, but the end comes from outside: a request to the
// service has to make run return and the window process stop.
TEST(XvfbTray, QuitFromTheWindowEndsTheDaemon)
{
    requireXcb();
    std::uint16_t port = nemra::test::freePort();
    ProgramHome home(port);
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    nemra::server::CliHooks hooks;
    hooks.configDir = home.configDir();
    hooks.tuneServer = [](nemra::server::ServerOptions& o)
    {
        o = nemra::test::testServerOptions();
    };
    Daemon daemon(base,
                  [&](std::function<void()> quit, const nemra::Context& stop)
                  { return nemra::server::serveWith(std::move(quit), hooks, stop); },
                  {.program = NEMRA_PROGRAM});
    bool windowOpened = false;
    QTimer::singleShot(0,
                       [&]
                       {
                           // The result is kept and not acted on at once, because quit has to be
                           // sent in either case; without it run would not return and the test
                           // would hang.
                           windowOpened = QTest::qWaitFor(
                               [&] { return daemon.window() && daemon.window()->state() == QProcess::Running; }, 30000);
                           // What the window's exit button sends.
                           nemra::desktop::Client(base).quit();
                       });
    auto result = daemon.run();
    EXPECT_TRUE(windowOpened);
    EXPECT_FALSE(result.has_value()) << result->what();
    ASSERT_NE(daemon.window(), nullptr);
    EXPECT_EQ(daemon.window()->state(), QProcess::NotRunning);
}

TEST(XvfbTray, APortHeldByAnotherProgramEndsWithTheListenError)
{
    requireXcb();
    // Holds its port for the whole test. It speaks HTTP but is not the service, so the program
    // must not take it for a daemon already running.
    TestHttpServer other;
    ProgramHome home(other.port());
    QProcess p;
    p.start(NEMRA_PROGRAM, {});
    // The program has to end by itself, as nobody closes it; a run that opens a window would use
    // up the minute and fail here.
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
    std::string err = p.readAllStandardError().toStdString();
    EXPECT_NE(err.find("ERROR server err="), std::string::npos) << err;
    EXPECT_NE(err.find("nemra: listen tcp 127.0.0.1:" + std::to_string(other.port()) + ": bind: address already in use\n"),
              std::string::npos)
        << err;
    // A second start that finds its own daemon logs "opening its window", so the absence of that
    // word tells the two cases apart.
    EXPECT_EQ(err.find("opening"), std::string::npos) << "no window was opened";
}

TEST(XvfbWindow, ScreenshotsOfThePlayerDialogTheTvPageAndTheUpdateBanner)
{
    requireXcb();
    PosterService posters;
    Sandbox& sb = posters.sb;
    nemra::test::LiveService& service = posters.service;
    nemra::desktop::Ui ui(service.url());
    nemra::desktop::installSections(ui);
    nemra::desktop::UpdateOffer updates(ui);
    ui.window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ui.window()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.cachedSection(0) != nullptr; }, 15000));
    // A lambda without a result, as ASSERT_TRUE can only be used where nothing is returned.
    auto save = [](const QImage& image, const char* name)
    {
        ASSERT_TRUE(image.save(QString::fromStdString((screenshotDir() / name).string())));
    };

    // The update banner above the search row.
    updates.offerUpdate({"v0.3.0", "Доступна новая версия nemra 0.3.0"});
    QTest::qWait(300);
    save(ui.window()->grab().toImage(), "window-update-banner.png");
    QWidget* banner = ui.banner();
    EXPECT_TRUE(banner->isVisible());
    for (auto* b : banner->findChildren<QPushButton*>())
        EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text()) + b->iconSize().width()) << b->text().toStdString();
    // Looks the button up by its text; a click on it has to put the offer away.
    for (auto* b : banner->findChildren<QPushButton*>())
        if (b->text() == "Позже")
            QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_FALSE(banner->isVisible());

    // The TV page from the real service (listening on loopback only), then with addresses.
    QTest::mouseClick(ui.tab(4), Qt::LeftButton);
    // The page is recognised by its object name, and waited for because it does not appear at
    // once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.body()->currentWidget()->objectName() == "tvPage"; }, 10000));
    QTest::qWait(200);
    save(ui.window()->grab().toImage(), "window-tv-loopback.png");
    ui.showOnly(nemra::desktop::tvPage({"192.168.1.5:9200", "10.8.0.2:9200", "172.17.0.1:9200"}, false));
    QTest::qWait(200);
    for (auto* b : ui.body()->currentWidget()->findChildren<QPushButton*>())
    {
        if (b->text() == "Копировать")
        {
            // Stops after the first button, so the picture shows one address copied beside others
            // left alone.
            QTest::mouseClick(b, Qt::LeftButton);
            break;
        }
    }
    QTest::qWait(200);
    save(ui.window()->grab().toImage(), "window-tv.png");

    // The player dialog over the window, with a poster and the bar part way.
    auto shelves = ui.client().home();
    // Both conditions are needed before front() is read: the request succeeded and there is at
    // least one shelf.
    ASSERT_TRUE(shelves && !shelves->empty());
    // Takes the first title that has a poster. If none has, it stays blank and the wait for the
    // picture below fails.
    nemra::catalog::Title title;
    for (const auto& t : shelves->front().titles)
        if (!t.poster.empty())
        {
            title = t;
            break;
        }
    auto dialog = nemra::desktop::newPlayerDialog(ui, "Серия 2", title);
    // A share of 0.4 fills the bar part way; the -1 further down is the state in which no share is
    // known.
    dialog->setStatus("Загружаем начало…", 0.4);
    auto* view = dialog->dialog()->findChild<nemra::desktop::ImageView*>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->blank(); }, 10000));
    QTest::qWait(300);
    save(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), "screen-player-dialog.png");
    dialog->setStatus("Ищем источники…", -1);
    QTest::qWait(300);
    save(dialog->dialog()->grab().toImage(), "dialog-player-searching.png");
    dialog->hide();

    // A raw release's videos: a season of episodes with an extra, and files without numbers.
    nemra::desktop::Playback playback(ui, {sb.path(), ""});
    std::vector<nemra::engine::FileEntry> files;
    // The number is padded to two digits, S01E01 to S01E12, and the sizes differ by a byte from
    // file to file.
    for (int i = 1; i <= 12; ++i)
        files.push_back({i, fmt::format("Show S01 1080p/Show.S01E{:02}.1080p.WEB-DL.mkv", i), 1'500'000'000 + i});
    files.push_back({13, "Show S01 1080p/Extras/Show.S01.Trailer.mkv", 80'000'000});
    // A file that is no video, among the others as in a real release.
    files.push_back({14, "Show S01 1080p/cover.jpg", 100'000});
    // Forty letters give a hash of the right length, which is enough for a page that is only
    // drawn.
    ui.showOnly(playback.rawFilesPage(std::string(40, 'a'), "Show.S01.1080p.WEB-DL.Rus.Eng [Studio Band]", files, title));
    QTest::qWait(300);
    save(ui.window()->grab().toImage(), "window-raw-episodes.png");
    // None of these names carries a season or episode number. They try Cyrillic, brackets and a
    // name too long for its row.
    std::vector<nemra::engine::FileEntry> loose = {
        {0, "Films/Первый.фильм.2019.BDRip.1080p.mkv", 9'000'000'000},
        {1, "Films/Second Film (2021) [1080p] [HEVC].mkv", 700'000'000},
        {2, "Films/A very long file name of a film that does not fit in the row at all, not even in a wide window.2020.mkv",
         2'100'000'000}};
    ui.showOnly(playback.rawFilesPage(std::string(40, 'b'), "Сборник фильмов", loose, {}));
    QTest::qWait(300);
    save(ui.window()->grab().toImage(), "window-raw-files.png");
}
