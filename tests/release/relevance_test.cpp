#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "release/relevance.h"
#include "trackers/info.h"
#include "trackers/parse.h"

namespace nemra::release
{
namespace
{

catalog::Title title(std::string kind, std::string name, std::string original, int year)
{
    catalog::Title t;
    t.id = "x1";
    t.kind = std::move(kind);
    t.title = std::move(name);
    t.original = std::move(original);
    t.year = year;
    return t;
}

trackers::Release listing(std::string releaseTitle)
{
    trackers::Release r;
    r.tracker = "RuTor";
    r.title = std::move(releaseTitle);
    r.info = trackers::parse(r.title);
    return r;
}

struct RelevanceCase
{
    catalog::Title title;
    std::string release;
    bool relevant;
};

TEST(Relevant, NamesYearsAndJunk)
{
    const auto dune = title("movie", "Дюна", "Dune", 2021);
    const auto robot = title("tv", "Mr. Robot", "Mr. Robot", 2015);
    const auto battle = title("anime", "Магическая битва", "Jujutsu Kaisen", 2020);
    const auto code = title("movie", "Код", "", 0);
    const auto dark = title("tv", "Тьма", "Dark", 2017);
    const auto matrix = title("movie", "Матрица", "The Matrix", 1999);
    const RelevanceCase cases[] = {
        {dune, "Дюна / Dune (2021) WEB-DL 1080p", true},
        // 1984 is outside 2020 to 2022.
        {dune, "Дюна (1984) BDRip", false},
        // A colon followed by another name is another title.
        {dune, "Дюна: Пророчество (2024)", false},
        // The name is followed by a number, which may follow a title, but its only year is 2024.
        {dune, "Дюна 2 / Dune: Part Two (2024)", false},
        {dune, "Dune OST (2021) MP3", false},
        // Without a year the year test passes.
        {dune, "Дюна [BDRip]", true},
        // Neighbouring years count, and the original name alone is enough.
        {dune, "Dune (2020) BDRip 1080p", true},
        // Dots between the words of a scene name are no separator that may follow a title.
        {dune, "Dune.2021.WEB-DL.2160p", false},
        {dune, "Дюна / Dune (2023) WEB-DL", false},
        // A year inside a resolution or a longer number is none.
        {dune, "Дюна / Dune 1920x1080", true},
        {dune, "Дюна / Dune 12019", true},
        {dune, "Песчаная Дюна (2021)", false},
        {dune, "Дюнкерк / Dunkirk (2017)", false},
        // A name with a full stop: anything may follow it.
        {robot, "Mr. Robot / Мистер Робот S01-S04 WEB-DL 1080p", true},
        {robot, "Мистер Робот / Mr Robot Anything Goes Here", true},
        {robot, "Mr. Robotics (2015)", false},
        // The leading tag goes, then the first part is the local name.
        {battle, "[AniLibria] Магическая битва / Jujutsu Kaisen [TV] [01-24]", true},
        {battle, "[AniLibria] [HEVC] Магическая битва 2 сезон", true},
        {battle, "Магическая битва: Нулевой том", false},
        {code, "Код да Винчи (2006)", false},
        {code, "Код (2019) WEB-DL 1080p", true},
        {code, "Код 8 (2019)", true},
        // A season may follow; the year test is for films only.
        {dark, "Тьма 2 сезон", true},
        {dark, "Тьма / Dark (2019) S03 WEB-DL", true},
        {dark, "Тьма - S01", true},
        {dark, "Тьма TV", true},
        {dark, "Тьма и свет", false},
        // A trilogy after a colon is the title's films; one part with a year range counts by
        // its first year.
        {matrix, "Матрица: Трилогия / The Matrix: Trilogy (1999-2003) BDRip 1080p", true},
        {matrix, "Матрица: Перезагрузка / The Matrix: Reloaded (2003) UHD BDRip 2160p", false},
        {matrix, "Матрица / The Matrix (1999) WEBRip-AVC | Open Matte | P | Jaskier", true},
        {matrix, "Матрица 4 / Matrix 4 - As It Should Be (2021/2022) HDRip-AVC", false},
        {matrix, "Матрица: Путь Нео / The Matrix: Path of Neo  (2005) PC | RePack от Yaroslav98", false},
        {matrix, "OST - Don Davis - The Matrix (1999) FLAC (tracks)", false},
        {matrix, "Вход в Матрицу / Return to the Matrix (1999) DVDRip", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.title.title + " ← " + c.release);
        EXPECT_EQ(relevant(c.title, listing(c.release)), c.relevant);
    }
}

TEST(NamesTitle, SeparatorsTagsAndWhatMayFollow)
{
    struct Case
    {
        std::string release;
        std::string name;
        bool names;
    };
    const Case cases[] = {
        {"Дюна / Dune (2021)", "Dune", true},
        {"Дюна|Dune (2021)", "Dune", true},
        // A slash without blanks around it is part of a name.
        {"Дюна/Dune (2021)", "Dune", false},
        {"AC/DC (2021)", "AC/DC", true},
        {"  [Group] [HEVC]   Ёлки 2 (2011)", "Елки", true},
        {"ЁЛКИ (2010)", "ёлки", true},
        {"Мастер и Маргарита (2024)", "Мастер и Маргарита", true},
        {"Мастер и Маргарита. Фильм второй", "Мастер и Маргарита", false},
        {"Мастер и Маргарита, [1080p]", "Мастер и Маргарита", true},
        {"Мастер и Маргарита, WEB-DL [1080p]", "Мастер и Маргарита", false},
        {"Мастер и Маргарита — Эпизод", "Мастер и Маргарита", false},
        {"Мастер и Маргарита – 1", "Мастер и Маргарита", true},
        {"Ходячие мертвецы 11x05", "Ходячие мертвецы", true},
        {"Ходячие мертвецы 11 сезон", "Ходячие мертвецы", true},
        {"Ходячие мертвецы Сезон 11", "Ходячие мертвецы", true},
        {"Ходячие мертвецы: Мир за пределами", "Ходячие мертвецы", false},
        {"Naruto Shippuden the Movie", "Naruto Shippuden", true},
        {"Гарри Поттер: Коллекция", "Гарри Поттер", true},
        {"Гарри Поттер и философский камень", "Гарри Поттер", false},
        {"Звёздные войны: Эпизод 4", "Звёздные войны: Эпизод 4", true},
        // Any text follows a name with a colon, a full stop or an em dash.
        {"Звёздные войны: Эпизод 4 Новая надежда", "Звёздные войны: Эпизод 4", true},
        {"Звёздные войны — Эпизод 4 Новая надежда", "Звёздные войны — Эпизод 4", true},
        {"Что угодно", "", false},
        {"Что угодно", " — ", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name + " ← " + c.release);
        EXPECT_EQ(namesTitle(c.release, c.name), c.names);
    }
}

TEST(AfterWords, RestAfterTheNthWord)
{
    struct Case
    {
        std::string text;
        int n;
        std::string rest;
        bool enough;
    };
    const Case cases[] = {
        {"Код да Винчи (2006)", 1, " да Винчи (2006)", true},
        {"Код да Винчи (2006)", 3, " (2006)", true},
        {"Код да Винчи (2006)", 4, ")", true},
        {"Код да Винчи (2006)", 5, "", false},
        {"Тьма", 1, "", true},
        {"Тьма", 2, "", false},
        {"", 1, "", false},
        {"...Ёлки!!", 1, "!!", true},
        {"Mr. Robot", 2, "", true},
        {"Mr. Robot", 1, ". Robot", true},
        {"Кураж-Бамбей 2", 1, "-Бамбей 2", true},
        {"10x05 серия", 1, " серия", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.n));
        auto [rest, enough] = afterWords(c.text, c.n);
        EXPECT_EQ(rest, c.rest);
        EXPECT_EQ(enough, c.enough);
    }
}

TEST(YearsIn, StandAloneYearsLeftToRight)
{
    EXPECT_EQ(yearsIn("Трилогия (1999-2003)"), (std::vector<int>{1999}));
    EXPECT_EQ(yearsIn("Коллекция (1999 - 2021)"), (std::vector<int>{1999, 2021}));
    // The slash went with the first year, so nothing stands before the second.
    EXPECT_EQ(yearsIn("2021/2022"), (std::vector<int>{2021}));
    EXPECT_EQ(yearsIn("1920x1080 2160x3840"), std::vector<int>{});
    EXPECT_EQ(yearsIn("12019 20211 1899 2100 x2005"), std::vector<int>{});
    EXPECT_EQ(yearsIn("2005"), (std::vector<int>{2005}));
    EXPECT_EQ(yearsIn("1920X1080"), (std::vector<int>{1920}));
}

TEST(IsJunk, MusicBooksAndSoftware)
{
    const std::string junk[] = {
        "Dune OST (2021) MP3",
        "Книга (2020) PDF",
        "Дюна. Аудиокнига",
        "Герберт - Книга 1 Дюна",
        "Album (2020) FLAC (image+.cue)",
        "Album (2020) FLAC (tracks)",
        "Don Davis - The Matrix (score)",
        "Hans Zimmer - Dune Soundtrack",
        "Дискография Linkin Park",
        "Dune: Spice Wars [RePack]",
        "Игра [Steam-Rip]",
        "Игра (GOG)",
        "Игра v 1.2.3",
        "Игра v1.04a",
        "Игра + 3 DLCs",
        "Photoshop Portable",
        "Kodi [RU/Multi]",
    };
    for (const auto& t : junk)
        EXPECT_TRUE(isJunk(t)) << t;
    const std::string video[] = {
        "Дюна / Dune (2021) WEB-DL 1080p",
        "Пост (2019)",
        "Costa (2020)",
        "Матрица (1999) [PCM]",
        "Книга джунглей (2016)",
        "Kodi 19.4 (Matrix) [Multi/Ru]",
        "The Epicurean (2020)",
    };
    for (const auto& t : video)
        EXPECT_FALSE(isJunk(t)) << t;
}

TEST(SearchNames, OriginalOnlyInLatinLetters)
{
    struct Case
    {
        std::string original;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"Dune", {"Имя", "Dune"}},
        {"Pokémon", {"Имя", "Pokémon"}},
        {"Ça tourne à Manhattan", {"Имя", "Ça tourne à Manhattan"}},
        {"Schindler’s List", {"Имя", "Schindler’s List"}},
        {"", {"Имя"}},
        {"Наруто", {"Имя"}},
        {"進撃の巨人", {"Имя"}},
        {"Ἀλέξανδρος", {"Имя"}},
        {"Mission – Impossible", {"Имя"}},
        {"Wait…", {"Имя"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.original);
        EXPECT_EQ(searchNames(title("anime", "Имя", c.original, 0)), c.names);
    }
}

} // namespace
} // namespace nemra::release
