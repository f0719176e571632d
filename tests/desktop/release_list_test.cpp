/*
 * Hands a ReleaseList made-up releases and reads back its heading, filter options, shown order and
 * cards, with no service behind it. A builder makes the records, and small readers flatten widgets
 * and results into string lists, so one comparison covers both content and order. Selections stay
 * in force between the steps of a test, so each expectation depends on the filters set before it
 * and a step can't be moved alone. The last test checks the wording that marks a collection and
 * needs no window.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QTest>

#include "desktop/release_list.h"
#include "desktop/tappable.h"
#include "desktop/ui.h"
#include "page_helpers.h"
#include "qt_print.h"

using nemra::desktop::ReleaseList;
using nemra::trackers::Release;

namespace
{

Release release(std::string title, std::string quality, std::string source, std::string season, std::vector<std::string> voices,
                std::int64_t size, int seeders)
{
    Release r;
    r.tracker = "RuTor";
    r.title = std::move(title);
    r.size = size;
    r.seeders = seeders;
    // Built from r.title because the title parameter has already been moved from. Different titles
    // therefore give different links.
    r.source = {"magnet", "magnet:?xt=urn:btih:" + r.title};
    r.info.quality = std::move(quality);
    r.info.source = std::move(source);
    r.info.season = std::move(season);
    r.info.voice = std::move(voices);
    return r;
}

QStringList options(QComboBox* s)
{
    QStringList out;
    for (int i = 0; i < s->count(); ++i)
        out << s->itemText(i);
    return out;
}

// Reads the outcome of filtering and sorting from the list itself rather than from the cards, so
// order checks don't depend on layout.
std::vector<std::string> shownTitles(const ReleaseList& list)
{
    std::vector<std::string> out;
    for (const auto& r : list.shown())
        out.push_back(r.title);
    return out;
}

// Names each select in the filter row by its first entry. A select kept out of the row is missing
// here even though quality() and the other getters still return it, which is how hidden filters
// are told from offered ones.
QStringList shownSelects(const ReleaseList& list)
{
    QStringList out;
    for (auto* s : list.filters()->findChildren<QComboBox*>())
        out << s->itemText(0);
    return out;
}

class ReleaseListTest : public ::testing::Test
{
protected:
    // No request leaves this window: the list gets its releases handed in.
    nemra::desktop::Ui ui{"http://127.0.0.1:9"};
    // Has no id, only a title. The tap test expects exactly these values to reach the opened page.
    nemra::catalog::Title query{.title = "дюна"};
};

} // namespace

TEST_F(ReleaseListTest, FiltersOfferWhatTheReleasesHaveInTheirOrder)
{
    ReleaseList list(ui, query);
    EXPECT_EQ(list.heading()->text(), "Раздачи");
    // Before set() is called the list already shows that a search is running.
    EXPECT_TRUE(nemra::test::labelTexts(list.cards()).contains("Ищем раздачи на трекерах…"));
    list.set(
        {
            release("a", "1080p", "WEBRip", "2", {"Дубляж"}, 100, 5),
            release("b", "2160p", "BDRemux", "10", {"Многоголосый", "Дубляж"}, 300, 50),
            release("c", "4K", "HDTV", "1", {"LostFilm"}, 200, 1),
            release("d", "", "TS", "", {}, 50, 12),
            release("e", "720p", "BDRip", "1", {"Дубляж"}, 200, 7),
            release("f", "SD", "CAMRip", "", {}, 10, 0),
        },
        {"NNM-Club"});
    // The count covers the releases that came, and a tracker that failed is named beside it, since
    // a partial result is still shown.
    EXPECT_EQ(list.heading()->text(), "Раздачи · 6 (не ответили: NNM-Club)");
    // Release d has no quality and adds no entry, so five distinct spellings become four options.
    EXPECT_EQ(options(list.quality()), (QStringList{"Любое качество", "4K", "1080p", "720p", "SD"}));
    // The order is neither that of arrival nor alphabetical: WEBRip came first but stands third,
    // and TS came before CAMRip but stands last.
    EXPECT_EQ(options(list.source()), (QStringList{"Любой источник", "BDRemux", "BDRip", "WEBRip", "HDTV", "CAMRip", "TS"}));
    // Release b has two voices and adds both, while Дубляж occurs in three releases and is listed
    // once.
    EXPECT_EQ(options(list.voice()), (QStringList{"Любая озвучка", "Дубляж", "Многоголосый", "LostFilm"}));
    EXPECT_EQ(options(list.season()), (QStringList{"Все сезоны", "Сезон 1", "Сезон 10", "Сезон 2"}));
    EXPECT_EQ(options(list.sortBy()), (QStringList{"Больше сидов", "Меньше размер", "Больше размер"}));
    EXPECT_EQ(shownSelects(list),
              (QStringList{"Любое качество", "Любой источник", "Любая озвучка", "Все сезоны", "Больше сидов"}));
    // Seeders run 50, 12, 7, 5, 1, 0.
    EXPECT_EQ(shownTitles(list), (std::vector<std::string>{"b", "d", "e", "a", "c", "f"})) << "most seeders first";

    // 2160p and 4K are one quality: one entry, both pass it.
    list.quality()->setCurrentText("4K");
    EXPECT_EQ(shownTitles(list), (std::vector<std::string>{"b", "c"}));
    list.voice()->setCurrentText("Дубляж");
    // Filters add up: c passes the quality but has another voice, while b matches through the
    // second of its two voices.
    EXPECT_EQ(shownTitles(list), (std::vector<std::string>{"b"}));
    list.season()->setCurrentText("Сезон 1");
    // The one release left, b, belongs to season 10, so season 1 empties the list.
    EXPECT_TRUE(list.shown().empty());
    // Comparing with a one-entry list also proves that no card text stays beside the message.
    EXPECT_EQ(nemra::test::labelTexts(list.cards()), QStringList{"С такими фильтрами раздач нет"});
    list.quality()->setCurrentIndex(0);
    list.voice()->setCurrentIndex(0);
    // Season 1 is still selected here, leaving e with 7 seeders and c with 1.
    EXPECT_EQ(shownTitles(list), (std::vector<std::string>{"e", "c"})) << "a release without a season never matches one";
    list.season()->setCurrentIndex(0);
    list.source()->setCurrentText("BDRip");
    EXPECT_EQ(shownTitles(list), (std::vector<std::string>{"e"}));
    list.source()->setCurrentIndex(0);

    // Sizes: equal sizes keep the service's order; back to seeders restores theirs.
    list.sortBy()->setCurrentText("Больше размер");
    // Both c and e have size 200 and c was handed in first. It leads in both directions, although
    // e has more seeders, so one order is not simply the other reversed.
    EXPECT_EQ(shownTitles(list), (std::vector<std::string>{"b", "c", "e", "a", "d", "f"}));
    list.sortBy()->setCurrentText("Меньше размер");
    EXPECT_EQ(shownTitles(list), (std::vector<std::string>{"f", "d", "a", "c", "e", "b"}));
    list.sortBy()->setCurrentText("Больше сидов");
    EXPECT_EQ(shownTitles(list), (std::vector<std::string>{"b", "d", "e", "a", "c", "f"}));
    // The window is never shown, so visibility is asked relative to cards(). Hidden cards are
    // found by the search too but add nothing to the count.
    int cards = 0;
    for (auto* c : list.cards()->findChildren<nemra::desktop::Tappable*>())
        cards += c->isVisibleTo(list.cards());
    EXPECT_EQ(cards, 6);
}

// Quality, source and voice have one value each and season has none, so choosing in them could not
// narrow the list.
TEST_F(ReleaseListTest, OneValueBesidesAnyHidesItsFilterButNeverTheSort)
{
    ReleaseList list(ui, query);
    list.set({release("a", "1080p", "WEB-DL", "", {"Дубляж"}, 1, 1), release("b", "1080p", "WEB-DL", "", {"Дубляж"}, 2, 2)},
             {});
    EXPECT_EQ(list.heading()->text(), "Раздачи · 2");
    EXPECT_EQ(options(list.quality()), (QStringList{"Любое качество", "1080p"}));
    EXPECT_EQ(shownSelects(list), QStringList{"Больше сидов"});
    EXPECT_EQ(list.quality()->currentText(), "Любое качество");
}

TEST_F(ReleaseListTest, OutcomesWithoutReleasesAreMessages)
{
    struct Case
    {
        std::vector<std::string> failed;
        std::optional<nemra::Error> error;
        QString want;
    };
    // An empty list has three causes: nothing found, trackers silent, or the whole request failed.
    // In the last one the transport's own text is replaced by a readable sentence.
    const Case cases[] = {
        {{}, std::nullopt, "Раздач этого тайтла на трекерах не нашлось"},
        {{"RuTor", "NNM-Club"}, std::nullopt, "Трекеры сейчас недоступны (не ответили: RuTor, NNM-Club). Попробуйте позже."},
        {{},
         nemra::Error("Get \"x\": Timeout was reached"),
         "Не удалось найти раздачи: Сервер долго не отвечает. Проверьте интернет и попробуйте ещё раз."},
    };
    for (const auto& c : cases)
    {
        ReleaseList list(ui, query);
        list.set({}, c.failed, c.error);
        EXPECT_EQ(nemra::test::labelTexts(list.cards()), QStringList{c.want});
        EXPECT_EQ(list.heading()->text(), "Раздачи");
        // With nothing to order, even the sort is left out.
        EXPECT_TRUE(list.filters()->findChildren<QComboBox*>().isEmpty());
    }
}

TEST_F(ReleaseListTest, CardsTellWhatTheReleaseIsAndATapOpensIt)
{
    nemra::test::PlayRecorder play;
    play.install(ui);
    Release r = release("Дюна: Трилогия / Dune Collection", "2160p", "BDRemux", "", {"Дубляж", "Авторский"}, 53687091200, 9);
    r.info.codec = "HEVC";
    r.info.hdr = "DV";
    Release bare = release("Дюна", "", "", "", {}, 734003200, 2);
    bare.category = "Зарубежные фильмы";
    ReleaseList list(ui, query);
    list.set({r, bare}, {});
    auto cards = list.cards()->findChildren<nemra::desktop::Tappable*>();
    ASSERT_EQ(cards.size(), 2);
    QStringList first = nemra::test::labelTexts(cards[0]);
    // The word for a collection comes from the title, not from a field of the release.
    EXPECT_TRUE(first.contains("BDRemux · HEVC · DV · сборник")) << first.join(" | ");
    // 53687091200 bytes is 50 × 1024³, so sizes are counted in binary units.
    EXPECT_TRUE(first.contains("50.0 ГБ"));
    EXPECT_TRUE(first.contains("▲ 9"));
    EXPECT_TRUE(first.contains("RuTor"));
    QStringList second = nemra::test::labelTexts(cards[1]);
    // With no quality, source or codec known, the tracker's category describes the release.
    EXPECT_TRUE(second.contains("Зарубежные фильмы")) << second.join(" | ");
    EXPECT_TRUE(second.contains("700 МБ"));

    // The card gets a definite size first, so that the click at its middle is sure to land inside
    // it.
    cards[1]->resize(600, 80);
    QTest::mouseClick(cards[1], Qt::LeftButton, {}, QPoint(300, 40));
    ASSERT_EQ(play.opened.size(), 1u);
    EXPECT_EQ(play.opened[0].first, bare);
    EXPECT_EQ(play.opened[0].second.title, "дюна");
    EXPECT_TRUE(play.opened[0].second.id.empty());
}

// Коллекционное passes by its stem, but the English word must stand whole: COLLECTION passes,
// while collections and Recollection don't.
TEST(ReleaseCollection, WholeWordStemsInAnyCase)
{
    const std::pair<const char*, bool> cases[] = {
        {"Матрица: Трилогия / The Matrix", true},
        {"Чужой (Квадрилогия)", true},
        {"Star Wars COLLECTION 1977-2019", true},
        {"Коллекционное издание", true},
        {"Антология ужасов", true},
        {"Dune collections", false},
        {"Recollection 2020", false},
        {"Дюна 2021 BDRip", false},
    };
    for (const auto& [title, want] : cases)
        EXPECT_EQ(nemra::desktop::isCollection(title), want) << title;
}
