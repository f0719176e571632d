/*
 * Checks the window's small helpers that need no running service: the sentence shown for an error,
 * sizes and shortened titles, the log file with its size limit, and the clickable wrapper around a
 * widget. The log is state shared by the whole process, so the log test takes its sink away with
 * setSink({}) after each line written and before the file is read or replaced. The wrapper test
 * shows a real widget, so a QApplication has to exist before it runs.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "core/log.h"
#include "desktop/format.h"
#include "desktop/human.h"
#include "desktop/tappable.h"
#include "desktop/window_log.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

using nemra::Error;
using nemra::desktop::human;

TEST(Human, MessagesByPhraseInRowOrder)
{
    const std::string unavailable =
        "Это видео сейчас не загружается. Попробуйте другую озвучку или качество — или загляните позже.";
    const std::string down = "nemra не отвечает. Закройте окно и откройте nemra снова.";
    const std::string gone = "Видео больше недоступно. Выберите другую озвучку или качество.";
    const std::string slow = "Сервер долго не отвечает. Проверьте интернет и попробуйте ещё раз.";
    const std::string other = "Что-то пошло не так. Попробуйте ещё раз.";
    // The status alone does not decide: "404 Not Found: no release fits" gives the unavailable
    // text, while "404 Not Found: torrent is not open" gives the gone text. The row with REFUSED
    // in capitals keeps the match independent of case, and an empty error still gets a sentence.
    const std::pair<std::string, std::string> cases[] = {
        {"502 Bad Gateway: no peers answered with the file list in 90 s", unavailable},
        {"502 Bad Gateway: no data from peers", unavailable},
        {"502 Bad Gateway: no magnet link on the topic page", unavailable},
        {"502 Bad Gateway: the release did not open in time", unavailable},
        {"404 Not Found: no release fits", unavailable},
        {"Get \"http://127.0.0.1:9200/api/home\": Couldn't connect to server (Connection REFUSED)", down},
        {"recv failure: Connection reset by peer", down},
        {"404 Not Found: torrent is not open", gone},
        {"404 Not Found: no such title", gone},
        {"Get \"http://x\": Timeout: no complete answer within 120000 ms", slow},
        {"context deadline exceeded", slow},
        {"500 Internal Server Error: disk full", other},
        {"", other},
    };
    nemra::test::LogCapture logs;
    for (const auto& [text, want] : cases)
        EXPECT_EQ(human(Error(text)), want) << text;
    auto lines = logs.lines();
    // Each call to human() logs one line, the empty error included, so the count equals the number
    // of rows.
    ASSERT_EQ(lines.size(), std::size(cases));
    EXPECT_NE(lines[0].find("WARN shown to the viewer err=\"502 Bad Gateway: no peers"), std::string::npos) << lines[0];
}

TEST(Format, SizesAndShortTexts)
{
    using nemra::desktop::shortText;
    using nemra::desktop::sizeText;
    // 1073741824 is 1024 * 1024 * 1024, where ГБ begins. One byte less is just under 1024 МБ and
    // rounds up to that, not to 1.0 ГБ.
    EXPECT_EQ(sizeText(1073741824), "1.0 ГБ");
    EXPECT_EQ(sizeText(1073741823), "1024 МБ");
    EXPECT_EQ(sizeText(1610612736), "1.5 ГБ");
    EXPECT_EQ(sizeText(734003200), "700 МБ");
    EXPECT_EQ(sizeText(0), "0 МБ");
    EXPECT_EQ(shortText("Брат", 19), "Брат");
    EXPECT_EQ(shortText("Ровно девятнадцать", 19), "Ровно девятнадцать");
    // The limit counts characters, not UTF-8 bytes, and includes the ellipsis: 18 characters are
    // kept and "…" is the 19th.
    EXPECT_EQ(shortText("Властелин колец: Братство кольца", 19), "Властелин колец: Б…");
    EXPECT_EQ(shortText("Очень длинное имя фильма", 7), "Очень…") << "trailing blank trimmed before the ellipsis";
}

TEST(WindowLog, AppendsUntilFourMebibytesThenStartsAgain)
{
    nemra::test::Sandbox sb;
    auto file = sb / "nemra/window.log";
    ASSERT_TRUE(nemra::desktop::openWindowLog(file));
    nemra::log::info("first", {{"n", 1}});
    nemra::log::setSink({});
    std::string text = nemra::test::readFile(file);
    EXPECT_NE(text.find(" INFO first n=1\n"), std::string::npos) << text;

    // A file of exactly the limit is still appended to; one byte more, as below, makes it start
    // empty.
    nemra::test::writeFile(file, std::string(nemra::desktop::kWindowLogLimit, 'x'));
    ASSERT_TRUE(nemra::desktop::openWindowLog(file));
    nemra::log::info("kept");
    nemra::log::setSink({});
    EXPECT_GT(nemra::test::readFile(file).size(), nemra::desktop::kWindowLogLimit);

    nemra::test::writeFile(file, std::string(nemra::desktop::kWindowLogLimit + 1, 'x'));
    ASSERT_TRUE(nemra::desktop::openWindowLog(file));
    nemra::log::info("fresh");
    nemra::log::setSink({});
    text = nemra::test::readFile(file);
    EXPECT_EQ(text.find('x'), std::string::npos);
    EXPECT_NE(text.find(" INFO fresh\n"), std::string::npos);

    // A file that can't be opened leaves the log where it was.
    nemra::test::writeFile(sb / "blocker", "");
    // The parent here is a regular file, so no path below it can be opened.
    EXPECT_FALSE(nemra::desktop::openWindowLog(sb / "blocker/window.log"));
}

TEST(Tappable, ClickRunsTheTapAndTheVeilFollowsTheMouse)
{
    int taps = 0;
    nemra::desktop::Tappable t(new QLabel("карточка"), [&] { ++taps; });
    t.resize(150, 200);
    t.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
    EXPECT_EQ(t.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(&t, Qt::LeftButton, {}, QPoint(75, 100));
    QTest::mouseClick(&t, Qt::RightButton, {}, QPoint(75, 100));
    EXPECT_EQ(taps, 1);
    // Enter and leave are sent by hand, so the result does not depend on where the real pointer
    // is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&t, &enter);
    EXPECT_TRUE(t.hovered());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&t, &leave);
    EXPECT_FALSE(t.hovered());
}
