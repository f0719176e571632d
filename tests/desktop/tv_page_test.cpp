// The TV connection page: the steps for each state of the service's addresses, the copy
// buttons, and the visit that is left before the addresses come.
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "desktop/section_pages.h"
#include "desktop/tv_page.h"
#include "desktop/ui.h"
#include "playback_support.h"
#include "support/test_http_server.h"

using namespace nemra::desktop;
using nemra::test::HttpRequest;
using nemra::test::HttpResponse;

namespace
{

// Searches the whole tree below page, because findChildren recurses by default; a label nested
// deep inside a row counts too.
QList<QLabel*> labels(QWidget* page)
{
    return page->findChildren<QLabel*>();
}

// Compares the complete text, so a label that merely contains it is no match. Among equal labels
// the first one found wins. The tests use the nullptr result to check that a text is absent as
// well.
QLabel* labelWith(QWidget* page, const QString& text)
{
    for (auto* l : labels(page))
        if (l->text() == text)
            return l;
    return nullptr;
}

// Takes each push button below the page, whatever its caption. StepThreeFollowsTheAddresses
// compares this count with the address rows, so a button of another kind on the page would fail
// that test.
std::vector<QPushButton*> copyButtons(QWidget* page)
{
    std::vector<QPushButton*> out;
    for (auto* b : page->findChildren<QPushButton*>())
        out.push_back(b);
    return out;
}

const QString kOpenUp = "Сейчас nemra закрыт для других устройств: в его настройках (файл config.toml) строка listen "
                        "начинается с 127.0.0.1. Замените её на listen = \"0.0.0.0:%1\", перезапустите nemra и "
                        "откройте эту страницу снова — здесь появится адрес.";
const QString kEnter = "Введите этот адрес и подтвердите:";
const QString kAnother = "Если не подключится, попробуйте другой адрес этого компьютера:";
const QString kNoNetwork = "Компьютер не подключён к домашней сети: подключитесь к роутеру по Wi-Fi или кабелем и "
                           "откройте эту страницу снова.";

} // namespace

TEST(TvPage, PortOfTheFirstAddress)
{
    struct Case
    {
        std::vector<std::string> addrs;
        std::string port;
    };
    // The first address alone decides, so 9300 wins over 9400. An empty list, an address without a
    // port and an IPv6 address without brackets all give 9200: in fe80::1:9201 the last group may
    // belong to the address, so it is not taken for a port.
    const Case cases[] = {
        {{"192.168.1.5:9300", "10.0.0.2:9400"}, "9300"},
        {{"[fe80::1]:9201"}, "9201"},
        {{}, "9200"},
        {{"192.168.1.5"}, "9200"},
        {{"fe80::1:9201"}, "9200"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(port(c.addrs), c.port) << (c.addrs.empty() ? "" : c.addrs.front());
}

TEST(TvPage, StepThreeFollowsTheAddresses)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> addrs;
        bool loopback;
        QString stepThree;                         // the label of step 3
        std::vector<std::pair<QString, int>> rows; // addresses shown and their size
        bool another;
    };
    // Loopback outranks the addresses: the first case has two of them, yet expects no rows and no
    // copy buttons, and they matter only for the port 9300 in the hint.
    const Case cases[] = {
        {"loopback with addresses", {"192.168.1.5:9300", "10.0.0.2:9300"}, true, kOpenUp.arg("9300"), {}, false},
        {"loopback without addresses", {}, true, kOpenUp.arg("9200"), {}, false},
        {"one address", {"192.168.1.5:9200"}, false, kEnter, {{"192.168.1.5:9200", 30}}, false},
        {"three addresses",
         {"192.168.1.5:9200", "10.0.0.7:9200", "172.16.0.3:9200"},
         false,
         kEnter,
         {{"192.168.1.5:9200", 30}, {"10.0.0.7:9200", 18}, {"172.16.0.3:9200", 18}},
         true},
        {"no address", {}, false, kNoNetwork, {}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> page(tvPage(c.addrs, c.loopback));
        page->resize(900, 1400);
        // Showing the page lays it out, and the y positions compared further down depend on that.
        page->show();
        ASSERT_NE(labelWith(page.get(), "Смотреть на телевизоре"), nullptr);
        ASSERT_NE(labelWith(page.get(), "Если телевизор не подключается"), nullptr);
        EXPECT_NE(labelWith(page.get(), c.stepThree), nullptr);
        // The hint is tried with both ports, so a page that should name 9300 fails if it names
        // 9200.
        for (const QString& other : {kOpenUp.arg("9300"), kOpenUp.arg("9200"), kEnter, kNoNetwork})
            if (other != c.stepThree)
                EXPECT_EQ(labelWith(page.get(), other), nullptr) << other.toStdString();
        EXPECT_EQ(labelWith(page.get(), kAnother) != nullptr, c.another);
        // Steps are numbered 1 to 4 in the accent colour.
        for (const char* n : {"1", "2", "3", "4"})
            EXPECT_NE(labelWith(page.get(), n), nullptr) << n;

        auto buttons = copyButtons(page.get());
        // Must hold before the loop, which indexes buttons by row number.
        ASSERT_EQ(buttons.size(), c.rows.size());
        for (std::size_t i = 0; i < c.rows.size(); ++i)
        {
            QLabel* row = labelWith(page.get(), c.rows[i].first);
            ASSERT_NE(row, nullptr) << c.rows[i].first.toStdString();
            EXPECT_EQ(row->font().pixelSize(), c.rows[i].second);
            EXPECT_EQ(buttons[i]->text(), "Копировать");
            // In the reply's order down the page.
            if (i > 0)
                EXPECT_GT(row->mapTo(page.get(), QPoint()).y(),
                          labelWith(page.get(), c.rows[i - 1].first)->mapTo(page.get(), QPoint()).y());
        }
        // Only the case with three addresses gets here. Pressing the middle button catches a
        // handler tied to the first or last address, and the captions beside it must stay as they
        // were.
        if (buttons.size() == 3)
        {
            QTest::mouseClick(buttons[1], Qt::LeftButton);
            EXPECT_EQ(QGuiApplication::clipboard()->text(), "10.0.0.7:9200");
            EXPECT_EQ(buttons[0]->text(), "Копировать");
            EXPECT_EQ(buttons[1]->text(), "Скопировано");
            EXPECT_EQ(buttons[2]->text(), "Копировать");
        }
    }
}

TEST(TvPage, AskedOnEveryVisitAndDroppedWhenLeftBeforeTheAnswer)
{
    nemra::test::TestHttpServer site;
    // Atomic, so that the route handler may read it on another thread while the test changes it
    // between visits.
    std::atomic<int> delayMs{0};
    site.route("GET", "/api/lan",
               [&](const HttpRequest&)
               {
                   auto r = HttpResponse::text(200, R"({"addrs":["192.168.1.5:9200"],"loopback":false})", "application/json");
                   r.delay = std::chrono::milliseconds(delayMs.load());
                   return r;
               });
    site.route("GET", "/api/home", [](const HttpRequest&) { return HttpResponse::text(200, "[]", "application/json"); });
    site.route("GET", "/api/continue", [](const HttpRequest&) { return HttpResponse::text(200, "[]", "application/json"); });
    Ui ui(site.url());
    installSections(ui);
    ui.window()->show();
    // Home has to be cached before the clicks, because the later checks compare the shown page
    // with cachedSection(0), which would be null until then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.cachedSection(0) != nullptr; }, 5000));

    auto lanRequests = [&]
    {
        int n = 0;
        for (const auto& r : site.requests())
            n += r.path() == "/api/lan";
        return n;
    };
    QTest::mouseClick(ui.tab(4), Qt::LeftButton);
    // The page appears only once /api/lan has answered, so the test waits for its object name
    // instead of looking right after the click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui.body()->currentWidget()->objectName() == "tvPage"; }, 5000));
    EXPECT_EQ(ui.pages().size(), 1u);
    EXPECT_EQ(ui.cachedSection(4), nullptr) << "never cached";
    EXPECT_NE(labelWith(ui.body()->currentWidget(), "192.168.1.5:9200"), nullptr);

    QTest::mouseClick(ui.tab(0), Qt::LeftButton);
    EXPECT_EQ(ui.body()->currentWidget(), ui.cachedSection(0));
    // Set before the click, so the second answer is held back for 600 ms and the click on tab 0
    // leaves while it is still on its way.
    delayMs = 600;
    QTest::mouseClick(ui.tab(4), Qt::LeftButton);
    QTest::mouseClick(ui.tab(0), Qt::LeftButton);
    // Proves that the second visit did send its request; without this the checks below would pass
    // even if nothing had been asked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lanRequests() == 2; }, 5000)) << "asked again";
    // Twice the 600 ms delay, so the answer has had time to arrive and be dropped before the page
    // is checked.
    QTest::qWait(1200);
    EXPECT_EQ(ui.body()->currentWidget(), ui.cachedSection(0)) << "the late answer is not shown";
    for (auto* d : ui.window()->findChildren<QDialog*>())
        EXPECT_FALSE(d->isVisible());
}
