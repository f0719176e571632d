// The window against a warm service: (1) from starting `nemra ui <url>` to the first painted
// home page with its posters, watched on the X screen; (2) the window process's memory after
// scrolling a grid of 1,000 posters, and the poster cache's size. Runs on a virtual display
// (bench/desktop.sh); the service runs in this process with its pictures from a loopback CDN.
// (3) The films page scrolled through 2,000 titles: the mean time of a frame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include "config/config.h"
#include "desktop/application.h"
#include "desktop/browse_page.h"
#include "desktop/cards.h"
#include "desktop/client.h"
#include "desktop/image_view.h"
#include "desktop/section_pages.h"
#include "desktop/ui.h"
#include "server/server.h"
#include "support/sandbox.h"
#include "support/test_http_server.h"
#include "support/test_tls_front.h"

using namespace nemra;
using namespace std::chrono_literals;

namespace
{

constexpr int kGridPosters = 1000;
constexpr int kRuns = 5;

std::string greenPoster()
{
    QImage img(185, 278, QImage::Format_RGB32);
    img.fill(QColor(0, 255, 0));
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPEG", 90);
    return bytes.toStdString();
}

long statusKiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(key))
            return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    return -1;
}

// Poster pixels on the screen, sampled on a grid of 4 x 4 pixel steps.
int greenSamples()
{
    QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    int n = 0;
    for (int y = 0; y < screen.height(); y += 4)
    {
        const auto* row = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        for (int x = 0; x < screen.width(); x += 4)
        {
            QRgb c = row[x];
            n += qGreen(c) > 220 && qRed(c) < 40 && qBlue(c) < 40;
        }
    }
    return n;
}

// The window process's part: a grid of 1,000 poster cards scrolled from top to bottom.
int windowMemory(const std::string& url)
{
    auto app = desktop::makeApplication();
    desktop::Ui ui(url);
    std::vector<catalog::Title> titles;
    for (int offset = 0; static_cast<int>(titles.size()) < kGridPosters; offset += 60)
    {
        auto page = ui.client().browse("movie", "", "pop", 0, offset);
        if (!page || page->empty())
            break;
        titles.insert(titles.end(), page->begin(), page->end());
    }
    titles.resize(std::min<std::size_t>(titles.size(), kGridPosters));
    long before = statusKiB("VmRSS:");

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setSpacing(20);
    for (std::size_t i = 0; i < titles.size(); ++i)
        layout->addWidget(desktop::card(ui.pictures(), titles[i], {}), static_cast<int>(i / 6), static_cast<int>(i % 6));
    scroll->setWidget(grid);
    ui.showOnly(scroll);
    ui.window()->show();
    QTest::qWaitForWindowExposed(ui.window());
    QScrollBar* bar = scroll->verticalScrollBar();
    for (int v = 0; v <= bar->maximum(); v += 300)
    {
        bar->setValue(v);
        QTest::qWait(15);
    }
    // Every download done: the cache full (or holding them all) and nothing new for a second.
    auto views = grid->findChildren<desktop::ImageView*>();
    std::size_t want = std::min<std::size_t>(600, titles.size());
    QTest::qWaitFor([&] { return ui.pictures().cachedCount() >= want; }, 120000);
    for (std::size_t last = 0; last != ui.pictures().keys().size() || last == 0;)
    {
        last = ui.pictures().keys().size();
        QTest::qWait(1000);
    }
    for (int v = bar->maximum(); v >= 0; v -= 600)
    {
        bar->setValue(v);
        QTest::qWait(5);
    }
    long shown = std::count_if(views.begin(), views.end(), [](auto* v) { return !v->blank(); });
    std::printf("window: %zu cards, %ld pictures shown, cache %zu (bound 600), RSS %ld MiB before the grid, "
                "%ld MiB after scrolling, peak %ld MiB (target < 200)\n",
                titles.size(), shown, ui.pictures().cachedCount(), before / 1024, statusKiB("VmRSS:") / 1024,
                statusKiB("VmHWM:") / 1024);
    return 0;
}

// The films page paged out to 2,000 titles by scrolling, as the viewer would, then scrolled from
// top to bottom again with every posters' picture fetched once: the time of each frame, from
// moving the scroll bar to the repainted window.
int browseFrames(const std::string& url)
{
    constexpr int kTitles = 2000;
    auto app = desktop::makeApplication();
    desktop::Ui ui(url);
    desktop::installSections(ui);
    ui.window()->show();
    QTest::qWaitForWindowExposed(ui.window());
    ui.tapSection(1);
    auto* page = dynamic_cast<desktop::BrowsePage*>(ui.body()->currentWidget());
    if (page == nullptr)
        return 1;
    QScrollBar* bar = page->scroll()->verticalScrollBar();
    QElapsedTimer paging;
    paging.start();
    while (page->offset() < kTitles && page->more() && paging.elapsed() < 300000)
    {
        QTest::qWaitFor([&] { return !page->loading(); }, 30000);
        QTest::qWait(10);
        bar->setValue(bar->maximum());
    }
    QTest::qWaitFor([&] { return !page->loading(); }, 30000);
    // One pass to fetch what the cache can hold, then the measured pass.
    for (int v = 0; v <= bar->maximum(); v += 600)
    {
        bar->setValue(v);
        QTest::qWait(20);
    }
    QTest::qWait(2000);
    bar->setValue(0);
    QTest::qWait(200);
    std::vector<double> frames;
    for (int v = 0; v <= bar->maximum(); v += 120)
    {
        QElapsedTimer t;
        t.start();
        bar->setValue(v);
        ui.window()->repaint();
        QCoreApplication::processEvents();
        frames.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    double sum = 0;
    for (double f : frames)
        sum += f;
    std::sort(frames.begin(), frames.end());
    std::printf("browse: %d titles paged in %.1f s; scrolling frames: mean %.1f ms, median %.1f ms, p95 %.1f ms over %zu "
                "frames (target mean < 16 ms)\n",
                page->offset(), static_cast<double>(paging.elapsed()) / 1000, sum / static_cast<double>(frames.size()),
                frames[frames.size() / 2], frames[frames.size() * 95 / 100], frames.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--window-memory")
        return windowMemory(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--browse-frames")
        return browseFrames(argv[2]);
    const char* program = argc > 1 ? argv[1] : nullptr;
    if (program == nullptr)
    {
        std::fprintf(stderr, "usage: desktop_bench <nemra program>\n");
        return 2;
    }
    auto app = desktop::makeApplication();
    if (QGuiApplication::platformName() != "xcb")
    {
        std::fprintf(stderr, "desktop_bench: needs an X display (bench/desktop.sh)\n");
        return 1;
    }

    test::Sandbox dir;
    test::TestHttpServer cdn;
    std::string poster = greenPoster();
    cdn.route("GET", "/t/p/*", [&](const test::HttpRequest&) { return test::HttpResponse::text(200, poster, "image/jpeg"); });
    test::TestTlsFront tls(cdn.port());
    server::ServerOptions o;
    o.catalogPath = dir / "catalog.db";
    o.statePath = dir / "state.db";
    o.tuneEngine = [](engine::Settings& s)
    {
        s.listenInterfaces = "127.0.0.1:0";
        s.dht = false;
    };
    o.trackers.rutorBase = "http://127.0.0.1:9";
    o.trackers.nnmBase = "http://127.0.0.1:9";
    o.images.dir = dir / "img";
    o.images.caFile = tls.caFile().string();
    o.imageHosts = {.tmdb = tls.url("/t/p/"), .shikimori = tls.url()};
    o.backgroundTasks = false;
    auto cfg = config::defaultConfig();
    cfg.listen = "127.0.0.1:0";
    auto made = server::Server::create(cfg, o);
    if (!made)
    {
        std::fprintf(stderr, "service: %s\n", made.error().what().c_str());
        return 1;
    }
    auto& service = **made;
    std::thread serving([&] { service.run(); });
    while (service.port() == 0)
        std::this_thread::sleep_for(10ms);
    std::string url = "http://127.0.0.1:" + std::to_string(service.port());

    // Warm: the home page's answers and every home poster in the service's cache.
    desktop::Client client(url);
    auto shelves = client.home();
    int warmed = 0;
    if (shelves)
        for (const auto& s : *shelves)
            for (const auto& t : s.titles)
                warmed += !t.poster.empty() && client.image("w185", t.poster).has_value();
    (void)client.continueWatching();

    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir / "config").string()));
    std::vector<double> ms;
    for (int run = 0; run < kRuns; ++run)
    {
        QProcess window;
        QElapsedTimer clock;
        clock.start();
        window.start(program, {"ui", QString::fromStdString(url)});
        // Six posters in sight: 6 x (150 x 225) / 16 samples each, most of them green.
        bool painted = false;
        while (clock.elapsed() < 10000)
        {
            if (greenSamples() > 6 * 150 * 225 / 16 * 8 / 10)
            {
                painted = true;
                break;
            }
            QTest::qWait(5);
        }
        double took = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        window.terminate();
        window.waitForFinished(5000);
        if (!painted)
        {
            std::printf("first paint: run %d saw no posters within 10 s\n", run);
            continue;
        }
        ms.push_back(took);
        QTest::qWait(200);
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty())
        std::printf("first paint of the home page with posters (%d posters warm): median %.0f ms, worst %.0f ms over %zu runs "
                    "(target < 1000 ms)\n",
                    warmed, ms[ms.size() / 2], ms.back(), ms.size());

    QProcess memory;
    memory.setProcessChannelMode(QProcess::ForwardedChannels);
    memory.start(QCoreApplication::applicationFilePath(), {"--window-memory", QString::fromStdString(url)});
    memory.waitForFinished(300000);

    QProcess browse;
    browse.setProcessChannelMode(QProcess::ForwardedChannels);
    browse.start(QCoreApplication::applicationFilePath(), {"--browse-frames", QString::fromStdString(url)});
    browse.waitForFinished(600000);

    service.shutdown();
    serving.join();
    return ms.size() == kRuns ? 0 : 1;
}
