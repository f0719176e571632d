/*
 * Feeds tracker pages to the scraping code and checks the releases, magnets and category filters
 * that come out. Small snippets pin single rules for sizes, encodings, selectors and rows; saved
 * pages then confirm those rules at full scale, and broken input comes last. RuTor text goes
 * straight to the HTML parser and on to parseRutor, while the saved NNM-Club pages are
 * Windows-1251 and pass through decodeWindows1251 before parseNNM or topicMagnet. Expected sizes,
 * ids and counts are tied to the exact fixture text, so changing a fixture means changing the
 * numbers here.
 */
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.h"
#include "pages.h"
#include "support/sandbox.h"
#include "trackers/cp1251.h"
#include "trackers/html.h"
#include "trackers/scrape.h"
#include "trackers/size.h"

namespace nemra::trackers
{
namespace
{

// Turns a parse failure into an exception, which GoogleTest reports as a failure of the running
// test. The ASSERT macros can't be used here because they need a function that returns void. Tests
// that allow or expect a refusal call html::Document::parse themselves.
html::Document parseOrDie(std::string_view page)
{
    auto doc = html::Document::parse(page);
    if (!doc)
        throw std::runtime_error(doc.error().message);
    // The move is needed: *doc is an lvalue inside the result object, so returning it plainly
    // would ask for a copy of the document.
    return std::move(*doc);
}

// Reduces releases to their source values, so one comparison catches a missing, extra or reordered
// row. For RuTor the value is a magnet link, for NNM-Club a topic id.
std::vector<std::string> topics(const std::vector<Release>& releases)
{
    std::vector<std::string> out;
    for (const auto& r : releases)
        out.push_back(r.source.value);
    return out;
}

std::size_t countOf(std::string_view haystack, std::string_view needle)
{
    std::size_t n = 0;
    // Stepping by one character, not by the needle's length, counts overlapping matches too: "aa"
    // in "aaa" gives 2. An empty needle matches at each position and at the end, so it gives the
    // length plus one.
    for (auto pos = haystack.find(needle); pos != std::string_view::npos; pos = haystack.find(needle, pos + 1))
        ++n;
    return n;
}

// --- sizes and encodings -------------------------------------------------------------------

TEST(ParseSize, AcceptsTrackerSizes)
{
    // Units are powers of 1024 whatever their case, and the fraction of a byte is lost: 1.46 *
    // 1073741824 = 1567663063.04 becomes 1567663063. A comma works as the decimal point, and a
    // no-break space or a tab may stand between number and unit.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"1.46 GB", 1567663063}, {"1,46 GB", 1567663063}, {"700\u00a0MB", 734003200}, {"3 kb", 3072}, {"3 kB", 3072},
        {"  12 B  ", 12},        {"1 TB", 1099511627776}, {"0.5\tmb", 524288},        {"0 B", 0},
    };
    for (const auto& [text, bytes] : cases)
    {
        SCOPED_TRACE(text);
        auto size = parseSize(text);
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(*size, bytes);
    }
}

TEST(ParseSize, RejectsEverythingElse)
{
    // The whole text must be one non-negative, finite number, a gap and a known unit. "1.46GB"
    // fails for want of the gap, "1e300 TB" would not fit in 64 bits, and the last two are a date
    // and a pair of numbers, which must not pass for a size.
    const char* cases[] = {
        "1.46GB", "1.46 GiB", "about 1.46 GB",       "",     "GB", "1.46", "x GB", "1.4.6 GB", "1,46,1 GB", "-1 GB", "nan GB",
        "inf GB", "1e300 TB", "16\u00a0Май\u00a026", "15 3",
    };
    for (const char* text : cases)
    {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseSize(text).has_value());
    }
}

TEST(Cp1251, FormEncodesInTheCodePage)
{
    EXPECT_EQ(cp1251("Ёлки"), "%A8%EB%EA%E8");
    EXPECT_EQ(cp1251("Поиск"), "%CF%EE%E8%F1%EA");
    // Form encoding, not path encoding: a space becomes '+', so a real '+' has to go out as %2B.
    // Each Cyrillic letter takes one escape because it is one byte in the code page, where UTF-8
    // would need two.
    EXPECT_EQ(cp1251("Ёлки 2: матрица"), "%A8%EB%EA%E8+2%3A+%EC%E0%F2%F0%E8%F6%E0");
    EXPECT_EQ(cp1251("a-b_c.d~e&f=g+h/i"), "a-b_c.d~e%26f%3Dg%2Bh%2Fi");
    // Characters outside the code page go as '?', and the rest still arrives.
    EXPECT_EQ(cp1251("Ёлки 🎄 漢"), "%A8%EB%EA%E8+%3F+%3F");
    // The literal is split because a hex escape takes in as many hex digits as follow, so "\xFFb"
    // would be read as one oversized character. The lone 0xFF is not valid UTF-8 and is replaced
    // like any character that can't be encoded.
    EXPECT_EQ(cp1251("a\xFF"
                     "b"),
              "a%3Fb");
    EXPECT_EQ(cp1251(""), "");
}

TEST(Cp1251, DecodesPages)
{
    EXPECT_EQ(decodeWindows1251("\xA8\xEB\xEA\xE8 \xCF\xEE\xE8\xF1\xEA"), "Ёлки Поиск");
    // 0x98 is the one byte the code page leaves undefined.
    EXPECT_EQ(decodeWindows1251("a\x98"
                                "b"),
              "a\uFFFDb");
    EXPECT_EQ(decodeWindows1251(""), "");
}

// --- the HTML layer --------------------------------------------------------------------------

TEST(Html, SelectorListsComeInDocumentOrderOnce)
{
    // Row 2 carries both classes and so matches both halves of the selector list, yet it must
    // appear once. The list names gai first, but row 1, a tum row, still leads because page order
    // decides.
    auto doc = parseOrDie(R"(<table><tr class="tum" id="1"><td>a</td></tr><tr class="gai tum" id="2"></tr>
        <tr class="gai" id="3"></tr><tr class="x" id="4"></tr></table>)");
    std::vector<std::string> ids;
    for (const auto& row : doc.select("tr.gai, tr.tum"))
        ids.push_back(row.attr("id").value_or("?"));
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3"}));
}

TEST(Html, ScopedSelectionSeesOnlyDescendants)
{
    auto doc = parseOrDie(R"(<div id="a"><p>one <b>two</b></p><!-- note --><p>three</p></div><p>four</p>)");
    auto div = doc.root().first("div");
    ASSERT_TRUE(div.has_value());
    EXPECT_EQ(div->select("p").size(), 2u);
    // The element a search starts from is not among its own results, so looking for a div inside
    // this one finds nothing.
    EXPECT_FALSE(div->first("div").has_value());
    // Text is joined without separators and the HTML comment adds nothing, hence "twothree" across
    // the two paragraphs.
    EXPECT_EQ(div->text(), "one twothree");
    EXPECT_EQ(div->attr("id"), "a");
    EXPECT_FALSE(div->attr("class").has_value());
}

TEST(Html, ImplicitTbodyAndEntities)
{
    // The source has no tbody, but HTML parsing inserts one. Selectors with child steps must name
    // it: "table > tr" would miss these rows. The &nbsp; stays U+00A0 in the text and does not
    // turn into a plain space.
    auto doc = parseOrDie(R"(<table class="forumline tablesorter"><tr><td>1&nbsp;&amp;&#x41;</td></tr></table>)");
    auto rows = doc.select("table.forumline.tablesorter > tbody > tr");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text(), "1\u00a0&A");
}

TEST(Html, BadSelectorMatchesNothing)
{
    // A malformed or empty selector yields an empty list, neither an exception nor a match on
    // everything.
    auto doc = parseOrDie("<p>x</p>");
    EXPECT_TRUE(doc.select("p..x").empty());
    EXPECT_TRUE(doc.select("").empty());
}

// --- RuTor rows ------------------------------------------------------------------------------

TEST(ParseRutor, RowRules)
{
    auto releases = parseRutor(parseOrDie(test::kRutorRows));
    // ASSERT, not EXPECT, because the checks below index up to releases[2]; with fewer rows they
    // would read past the end. The message prints the magnets that were found.
    ASSERT_EQ(releases.size(), 3u) << ::testing::PrintToString(topics(releases));

    EXPECT_EQ(releases[0].tracker, "RuTor");
    EXPECT_EQ(releases[0].title, "Фильм один / Film One (2020) WEB-DL 1080p | D |");
    EXPECT_EQ(releases[0].size, 1567663063);
    EXPECT_EQ(releases[0].seeders, 15);
    EXPECT_EQ(releases[0].leechers, 3);
    EXPECT_EQ(releases[0].source.kind, "magnet");
    EXPECT_EQ(releases[0].source.value, "magnet:?xt=urn:btih:1111111111111111111111111111111111111111&dn=rutor.info");
    EXPECT_EQ(releases[0].category, "");

    // The comments cell shifts the size one cell right; "↑ 15" reads as 15.
    EXPECT_EQ(releases[1].title, "Фильм два / Film Two (2019) BDRip 720p | P |");
    EXPECT_EQ(releases[1].size, 734003200);
    EXPECT_EQ(releases[1].seeders, 15);
    EXPECT_EQ(releases[1].leechers, 0);

    // "1 234" is no number once its edges are trimmed.
    EXPECT_EQ(releases[2].title, "Фильм три (2018) DVDRip");
    EXPECT_EQ(releases[2].size, 3072);
    EXPECT_EQ(releases[2].seeders, 0);
    EXPECT_EQ(releases[2].leechers, 7);
}

TEST(ParseRutor, EmptyPages)
{
    EXPECT_TRUE(parseRutor(parseOrDie(test::kRutorEmpty)).empty());
    EXPECT_TRUE(parseRutor(parseOrDie("")).empty());
}

TEST(RutorSections, ByKind)
{
    // Copies the returned sections into a vector so they compare and print easily. The order is
    // part of what is checked: "tv" gives 4, 16, 7, 6, 12, which is not sorted.
    auto list = [](std::string_view kind)
    {
        auto s = rutorSections(kind);
        return std::vector<int>(s.begin(), s.end());
    };
    EXPECT_EQ(list("movie"), (std::vector<int>{1, 5, 7, 12}));
    EXPECT_EQ(list("tv"), (std::vector<int>{4, 16, 7, 6, 12}));
    EXPECT_EQ(list("anime"), (std::vector<int>{10, 7}));
    EXPECT_EQ(list(""), (std::vector<int>{1, 5, 4, 16, 7, 10, 12, 6, 17}));
    // Kinds are matched with case, so "Movie" is an unknown kind and falls back to the full list
    // that "" gives. An unknown section number gives an empty name.
    EXPECT_EQ(list("Movie"), list(""));
    EXPECT_EQ(rutorSectionName(10), "Аниме");
    EXPECT_EQ(rutorSectionName(17), "Иностранные релизы");
    EXPECT_EQ(rutorSectionName(2), "");
}

// --- NNM-Club rows ---------------------------------------------------------------------------

TEST(ParseNNM, RowRules)
{
    // The UTF-8 snippet is turned into Windows-1251 and decoded again, so the rows reach the
    // parser by the same route as a saved page.
    auto releases = parseNNM(parseOrDie(decodeWindows1251(test::toWindows1251(test::kNNMRows))));
    ASSERT_EQ(topics(releases), (std::vector<std::string>{"101", "102", "103", "104", "107", "108", "109"}));

    const Release& first = releases[0];
    EXPECT_EQ(first.tracker, "NNM-Club");
    EXPECT_EQ(first.category, "Фильмы HD");
    EXPECT_EQ(first.title, "Фильм один / Film One (2020) BDRip 1080p");
    // This is 2 * 1024^3, or 2^31, one more than a signed 32-bit integer can hold, so it also
    // shows that sizes are kept in a wider type.
    EXPECT_EQ(first.size, 2147483648);
    EXPECT_EQ(first.seeders, 15);
    EXPECT_EQ(first.leechers, 2);
    EXPECT_EQ(first.source.kind, "nnm_topic");

    EXPECT_EQ(releases[2].seeders, 0);  // "n/a"
    EXPECT_EQ(releases[3].leechers, 0); // no <b> at all
    EXPECT_EQ(releases[5].title, "Ёлки (2010) DVDRip");
}

TEST(NNMCategories, FilterByKind)
{
    auto releases = parseNNM(parseOrDie(decodeWindows1251(test::toWindows1251(test::kNNMRows))));
    // Runs the filter over the parsed rows and returns the topic ids that survive. Topics 102 and
    // 107 are parsed but are dropped for every kind tried here, even the empty one.
    auto kept = [&](std::string_view kind)
    {
        std::vector<std::string> out;
        for (const auto& r : releases)
        {
            if (keepNNMCategory(r.category, kind))
                out.push_back(r.source.value);
        }
        return out;
    };
    using V = std::vector<std::string>;
    // "Аниме (HD)" carries the whole word "HD", so a film search keeps it too.
    EXPECT_EQ(kept("movie"), (V{"101", "104", "108"}));
    EXPECT_EQ(kept("tv"), (V{"103", "109"}));
    EXPECT_EQ(kept("anime"), (V{"104"}));
    EXPECT_EQ(kept(""), (V{"101", "103", "104", "108", "109"}));
    // An unknown kind filters like the empty kind: it removes the categories that are never wanted
    // and narrows no further.
    EXPECT_EQ(kept("music"), kept(""));
}

TEST(NNMCategories, WholeWordsInAnyCase)
{
    // Keywords must stand as whole words, in any case: "Анимешки" is not "Аниме", and "FullHD"
    // does not count as "HD". With an empty kind, unknown or empty categories are kept; with a
    // named kind, a category has to match it.
    const struct
    {
        const char* category;
        const char* kind;
        bool keep;
    } cases[] = {
        {"Аудиокниги", "", false},
        {"Фильмы HD", "movie", true},
        {"Фильмы HD", "tv", false},
        {"АНИМЕ (TV)", "anime", true},
        {"Anime", "anime", true},
        {"Манга", "anime", true},
        {"Анимешки", "anime", false},
        {"Зарубежные Фильмы (UHD)", "movie", true},
        {"Аниме с озвучкой (FullHD)", "movie", false},
        {"Архив Программ", "", false},
        {"Офис, Интернет для macOS", "", false},
        {"Игры для Windows", "movie", false},
        {"Шрифты", "", true},
        {"Шрифты", "movie", false},
        {"Мультсериалы", "tv", true},
        {"Видеоигры", "", true},
        {"", "", true},
        {"", "movie", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.category) + " / " + c.kind);
        EXPECT_EQ(keepNNMCategory(c.category, c.kind), c.keep);
    }
}

TEST(TopicMagnet, FirstMagnetOrError)
{
    auto with = topicMagnet(parseOrDie(test::kNNMTopicWithMagnet), "5");
    ASSERT_TRUE(with.has_value()) << with.error().message;
    EXPECT_EQ(*with, "magnet:?xt=urn:btih:ABCDEFABCDEFABCDEFABCDEFABCDEFABCDEFABCD&tr=http%3A%2F%2Fbt.example%2Fann");

    // The topic id given by the caller is what the error message names, so it must be the id of
    // the page being parsed.
    auto without = topicMagnet(parseOrDie(test::kNNMTopicWithoutMagnet), "409969");
    ASSERT_FALSE(without.has_value());
    EXPECT_EQ(without.error().message, "no magnet on NNM-Club topic 409969");
}

// --- the real pages --------------------------------------------------------------------------

class RealPages : public ::testing::Test
{
protected:
    // GoogleTest runs this before the body of each RealPages test. dir_ has to be set here because
    // page() builds its paths from it.
    void SetUp() override
    {
        dir_ = nemra::test::sharedDir() / "fixtures" / "trackers";
        NEMRA_REQUIRE_FIXTURE(std::filesystem::exists(dir_), dir_);
    }

    // Returns the file's bytes as they are. Callers decode the NNM-Club pages themselves; the
    // RuTor pages are parsed directly.
    std::string page(const std::string& name) const { return nemra::test::readFile(dir_ / name); }

    std::filesystem::path dir_;
};

TEST_F(RealPages, RutorSearchMatrix)
{
    std::string body = page("rutor/rutor_search_matrix_2026-05_torflash.html");
    auto releases = parseRutor(parseOrDie(body));
    // Every row of the page has a magnet, a title and a size.
    ASSERT_EQ(releases.size(), 100u);
    // Counts row tags in the raw text as a check that does not depend on the parser: if the site's
    // row classes and the parser's selectors drift apart, the two numbers differ.
    EXPECT_EQ(countOf(body, "<tr class=\"gai\">") + countOf(body, "<tr class=\"tum\">"), releases.size());

    EXPECT_EQ(releases[0].title,
              "Матрица: Воскрешение / The Matrix Resurrections (2021) WEB-DL 1080p | D | Локализованная версия");
    // 8.28 * 1073741824 is 8890582302.72, so the expected value shows that sizes are cut down, not
    // rounded up to ...303.
    EXPECT_EQ(releases[0].size, 8890582302); // 8.28 GB
    EXPECT_EQ(releases[0].seeders, 7);
    EXPECT_EQ(releases[0].leechers, 1);
    EXPECT_EQ(releases[0].source.value, "magnet:?xt=urn:btih:ae0cf422fa0bc9669ad605ea564999a8fbe5aa4b&dn=rutor.info&"
                                        "tr=udp://opentor.net:6969&tr=http://retracker.local/announce");

    // A row of the other shape: a comments cell before the size.
    auto trilogy = std::find_if(releases.begin(), releases.end(),
                                [](const Release& r) { return r.title.starts_with("Матрица: Трилогия"); });
    ASSERT_NE(trilogy, releases.end());
    EXPECT_EQ(trilogy->size, 46009837158); // 42.85 GB
    EXPECT_EQ(trilogy->seeders, 23);
    EXPECT_EQ(trilogy->leechers, 3);

    std::set<std::string> magnets;
    for (const auto& r : releases)
    {
        SCOPED_TRACE(r.title);
        EXPECT_EQ(r.title, text::trimSpace(r.title));
        EXPECT_FALSE(r.title.empty());
        EXPECT_GT(r.size, 1000);
        EXPECT_TRUE(r.source.value.starts_with("magnet:?xt=urn:btih:"));
        EXPECT_EQ(r.source.kind, "magnet");
        magnets.insert(r.source.value);
    }
    // A set drops duplicates, so equal counts mean that no two rows share a magnet, as they would
    // if a link were taken from a neighbouring row.
    EXPECT_EQ(magnets.size(), releases.size());
}

TEST_F(RealPages, RutorEmptySearch)
{
    EXPECT_TRUE(parseRutor(parseOrDie(page("rutor/rutor_search_empty_2026-04-30_lava.html"))).empty());
}

TEST_F(RealPages, NNMSearchMatrix)
{
    std::string body = decodeWindows1251(page("nnmclub/nnm_tracker_search_matrix_2026-05_torflash.cp1251.html"));
    auto releases = parseNNM(parseOrDie(body));
    ASSERT_EQ(releases.size(), 50u);
    // The needle leaves out the closing quote on purpose, so it counts rows of any class that
    // starts with "prow".
    EXPECT_EQ(countOf(body, "<tr class=\"prow"), releases.size());

    const Release& first = releases[0];
    EXPECT_EQ(first.category, "Зарубежные Фильмы (UHD)");
    EXPECT_EQ(first.title, "Матрица: Воскрешение / The Matrix Resurrections (2021) WEB-DL [H.265/2160p] [4K, HDR, "
                           "10-bit] [Локализованный видеоряд]");
    // A rounded figure such as 16.20 GB would give 17394617548, so this value is finer than two
    // decimals of a gigabyte can express.
    EXPECT_EQ(first.size, 17395138847);
    EXPECT_EQ(first.seeders, 9);
    EXPECT_EQ(first.leechers, 1);
    EXPECT_EQ(first.source, (Source{"nnm_topic", "1538573"}));

    for (const auto& r : releases)
    {
        SCOPED_TRACE(r.title);
        EXPECT_FALSE(r.category.empty());
        EXPECT_EQ(r.title, text::trimSpace(r.title));
        EXPECT_GT(r.size, 0);
        // Topic ids stay strings but must hold digits alone. Comparing with '0' and '9' also works
        // for bytes that are negative as char, which std::isdigit does not accept.
        EXPECT_TRUE(std::all_of(r.source.value.begin(), r.source.value.end(), [](char c) { return c >= '0' && c <= '9'; }));
    }

    auto keptFor = [&](std::string_view kind)
    {
        return std::count_if(releases.begin(), releases.end(),
                             [&](const Release& r) { return keepNNMCategory(r.category, kind); });
    };
    // Dropped everywhere: "Архив Программ" and "Офис, Интернет для macOS".
    EXPECT_EQ(keptFor(""), 48);
    EXPECT_EQ(keptFor("anime"), 2);
    EXPECT_EQ(keptFor("movie"), 29);
}

TEST_F(RealPages, NNMCategoryListing)
{
    // CRLF line ends and an older layout of the same table.
    auto releases = parseNNM(parseOrDie(decodeWindows1251(page("nnmclub/nnm_tracker_f270_2016-04-30_karidon.cp1251.html"))));
    ASSERT_EQ(releases.size(), 50u);
    EXPECT_EQ(releases[0].title, "Без границ (2015) DVDRip");
    EXPECT_EQ(releases[0].category, "Отечественные Новинки (HD*Rip/LQ, DVDRip)");
    EXPECT_EQ(releases[0].size, 1554841600);
    EXPECT_EQ(releases[0].seeders, 5);
    EXPECT_EQ(releases[0].leechers, 6);
    EXPECT_EQ(releases[0].source.value, "1012437");
}

TEST_F(RealPages, NNMTopics)
{
    auto with =
        topicMagnet(parseOrDie(decodeWindows1251(page("nnmclub/nnm_topic_1862694_2026-06_torflash.cp1251.html"))), "1862694");
    ASSERT_TRUE(with.has_value()) << with.error().message;
    EXPECT_EQ(*with, "magnet:?xt=urn:btih:ADE4E8C1971CEA66964999BC4F472562D14075AD");

    auto without = topicMagnet(
        parseOrDie(decodeWindows1251(page("nnmclub/nnm_topic_409969_2016-07_monitorrent_nomagnet.cp1251.html"))), "409969");
    ASSERT_FALSE(without.has_value());
    EXPECT_EQ(without.error().message, "no magnet on NNM-Club topic 409969");
}

// --- malformed pages -------------------------------------------------------------------------

TEST(Malformed, PagesNeverCrash)
{
    std::string rutor(test::kRutorRows);
    std::string nnm(test::kNNMRows);
    std::string garbage;
    // The bytes come from a fixed formula, so a failure repeats on each run. The largest product,
    // about 1.58 billion, still fits in a 32-bit int.
    for (int i = 0; i < 200000; ++i)
        garbage += static_cast<char>((i * 7919 + i / 13) & 0xFF);
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<div><span><b>";
    deep += "<tr class=gai><td><a href=\"magnet:x\">";

    // The second page ends right after "1.46", leaving a size with no unit. The last one gives its
    // length, 3 NULs + 16 characters of tag + 1 NUL = 20, because without it the string would stop
    // at the first NUL and be empty.
    std::vector<std::string> pages = {
        rutor.substr(0, rutor.size() / 2),
        rutor.substr(0, rutor.find("1.46&nbsp;GB") + 4),
        nnm.substr(0, nnm.size() / 3),
        garbage,
        decodeWindows1251(garbage),
        deep,
        std::string(1000, '<'),
        std::string("\0\0\0<tr class=\"gai\">\0", 20),
    };
    for (std::size_t i = 0; i < pages.size(); ++i)
    {
        SCOPED_TRACE(i);
        // A refusal is an acceptable outcome here, so the error is skipped, not thrown. Pages that
        // do parse go through both row parsers and the magnet search, whatever site they resemble.
        auto doc = html::Document::parse(pages[i]);
        if (!doc)
            continue;
        auto r = parseRutor(*doc);
        auto n = parseNNM(*doc);
        for (const auto& rel : r)
            EXPECT_GT(rel.size, 0);
        (void)n;
        (void)topicMagnet(*doc, "1");
    }
}

TEST(Malformed, TruncatedRowsKeepWhatIsWhole)
{
    std::string rutor(test::kRutorRows);
    // Cut inside the second row: the first row is complete and stays.
    auto cut = rutor.substr(0, rutor.find("Фильм два"));
    auto releases = parseRutor(parseOrDie(cut));
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].size, 1567663063);
}

TEST(Malformed, HugePage)
{
    // 20 000 rows, most of them broken: the parser copes and keeps the good ones.
    std::string page = "<table>";
    for (int i = 0; i < 20000; ++i)
    {
        // Whole rows come at i = 0, 1000, ..., 19000, which makes the 20 expected below. The
        // others have no magnet and leave their cells unclosed, so the HTML parser has to close
        // them.
        if (i % 1000 == 0)
            page += "<tr class=gai><td><a href='magnet:?xt=" + std::to_string(i) + "'>m</a><a href='/torrent/" +
                    std::to_string(i) + "'>t" + std::to_string(i) + "</a></td><td>1 GB</td></tr>";
        else
            page += "<tr class=tum><td>1 GB<td><a href='/torrent/'>x</a>";
    }
    auto releases = parseRutor(parseOrDie(page));
    EXPECT_EQ(releases.size(), 20u);
}

TEST(Malformed, DeepNestingIsRefusedNotParsedForMinutes)
{
    std::string deep;
    for (int i = 0; i < 200000; ++i)
        deep += "<div>";
    auto doc = html::Document::parse(deep);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().message, "html parser: elements nested more than 512 deep");

    // Nesting that real pages could have still parses.
    std::string fine;
    // 300 divs plus the table and the elements inside it stay under the limit of 512, so the one
    // row at the bottom must still be found.
    for (int i = 0; i < 300; ++i)
        fine += "<div>";
    fine += R"(<table><tr class="gai"><td><a href="magnet:?x">m</a><a href="/torrent/1">t</a></td><td>1 GB</td></tr></table>)";
    EXPECT_EQ(parseRutor(parseOrDie(fine)).size(), 1u);
}

} // namespace
} // namespace nemra::trackers
