/*
 * Builds an episode tile and a file row, then checks their texts, their geometry and the callback
 * a tap runs. Each widget is shown in a real window first, because layout, text cutting and mouse
 * events are tested as the viewer meets them. Labels are found by their text, so the checks don't
 * depend on how the widgets are nested.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "desktop/elided_label.h"
#include "desktop/tappable.h"
#include "desktop/tiles.h"
#include "qt_print.h"

namespace
{

// Empty labels are skipped, so a tile without a state compares equal to just its number and word.
QStringList texts(const QWidget& w)
{
    QStringList out;
    for (auto* l : w.findChildren<QLabel*>())
    {
        if (!l->text().isEmpty())
            out << l->text();
    }
    return out;
}

// Takes the first exact match and returns null when there is none, so callers assert before using
// it.
QLabel* labelWith(const QWidget& w, const QString& text)
{
    for (auto* l : w.findChildren<QLabel*>())
    {
        if (l->text() == text)
            return l;
    }
    return nullptr;
}

} // namespace

TEST(Tiles, EpisodeTileShowsNumberWordAndStateAndPlaysOnTap)
{
    struct Case
    {
        int number;
        QString state;
        QStringList want;
    };
    const Case cases[] = {
        {7, "", {"7", "серия"}},
        {12, "просмотрено", {"12", "серия", "просмотрено"}},
        {1, "продолжить", {"1", "серия", "продолжить"}},
    };
    for (const auto& c : cases)
    {
        int taps = 0;
        // The tile has no parent, so the pointer owns it. The counter is declared earlier and
        // outlives the callback that refers to it.
        std::unique_ptr<QWidget> tile(nemra::desktop::episodeTile(c.number, c.state, [&] { ++taps; }));
        EXPECT_EQ(texts(*tile), c.want);
        EXPECT_EQ(tile->size(), QSize(150, 96)) << "one grid cell";
        QLabel* number = labelWith(*tile, QString::number(c.number));
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(number->font().pixelSize(), 28);
        EXPECT_TRUE(number->font().bold());
        if (!c.state.isEmpty())
        {
            QLabel* state = labelWith(*tile, c.state);
            ASSERT_NE(state, nullptr);
            EXPECT_EQ(state->palette().color(QPalette::WindowText), QColor(139, 92, 246));
        }
        tile->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tile.get()));
        auto* tap = tile->findChild<nemra::desktop::Tappable*>();
        ASSERT_NE(tap, nullptr);
        QTest::mouseClick(tap, Qt::LeftButton, {}, tap->rect().center());
        EXPECT_EQ(taps, 1) << c.number;
    }
}

TEST(Tiles, FileRowCutsALongLabelKeepsTheSizeAndPlaysOnTap)
{
    int taps = 0;
    const QString name = "Очень длинное название дополнительного видео из раздачи.mkv";
    // 1610612736 bytes is 1.5 × 1024³, shown below as 1.5 ГБ.
    std::unique_ptr<QWidget> row(nemra::desktop::fileRow(name, 1610612736, [&] { ++taps; }));
    row->resize(260, 40);
    row->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(row.get()));
    auto* label = row->findChild<nemra::desktop::ElidedLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->fullText(), name);
    // The cut affects only the displayed text, while fullText() keeps the name from which a wider
    // row restores it.
    EXPECT_TRUE(label->text().endsWith("…")) << label->text().toStdString();
    QLabel* size = labelWith(*row, "1.5 ГБ");
    ASSERT_NE(size, nullptr);
    EXPECT_LE(size->geometry().right(), row->width()) << "the size stays inside the row";
    EXPECT_GE(size->geometry().left(), label->geometry().right()) << "the size stays beside the label";

    row->resize(900, 40);
    // Lets the event loop deliver the new size before the text is read.
    QTest::qWait(10);
    EXPECT_EQ(label->text(), name) << "with room the whole label shows";
    QTest::mouseClick(row.get(), Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_EQ(taps, 1);
}
