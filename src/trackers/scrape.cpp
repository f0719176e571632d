/*
 * Extracts releases from parsed RuTor and NNM-Club pages and decides which sections and categories
 * suit a kind of title. Each page parser walks the table rows, skips those lacking a required part
 * and fills a Release from the rest. Unreadable peer counts become 0 and do not cost the row.
 * NNM-Club rows carry only a topic number, which topicMagnet's page later resolves to a link. The
 * category patterns are compiled once and shared.
 */
#include "trackers/scrape.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "core/text.h"
#include "trackers/size.h"
#include "trackers/word_pattern.h"

namespace nemra::trackers
{

namespace
{

struct Section
{
    int number;
    std::string_view name;
};

constexpr Section kSections[] = {
    {1, "Зарубежные фильмы"},  {4, "Зарубежные сериалы"}, {5, "Наши фильмы"},
    {6, "Телевизор"},          {7, "Мультипликация"},     {10, "Аниме"},
    {12, "Научно-популярные"}, {16, "Наши сериалы"},      {17, "Иностранные релизы"},
};

constexpr std::array kMovieSections = {1, 5, 7, 12};
constexpr std::array kTVSections = {4, 16, 7, 6, 12};
constexpr std::array kAnimeSections = {10, 7};
// Holds every number in kSections, so a section added there belongs here too.
constexpr std::array kAllSections = {1, 5, 4, 16, 7, 10, 12, 6, 17};

// The patterns match whole words only, hence both "сериал\pL*" and "мультсериал\pL*": the first
// cannot start in the middle of "Мультсериалы".
struct CategoryFilters
{
    WordPattern nonVideo{
        R"(музык\pL*|аудио\pL*|книг\pL*|литератур\pL*|журнал\pL*|игр\pL*|софт\pL*|программ\pL*|windows|linux|macos|android|ios|обои|картинк\pL*|фото\pL*|караоке|ноты|lossless|mp3)"};
    WordPattern movie{R"(фильм\pL*|кино\pL*|новинк\pL*|мультфильм\pL*|hd|uhd|dvd|3d|классик\pL*)"};
    WordPattern tv{R"(сериал\pL*|мультсериал\pL*|шоу|тв)"};
    WordPattern anime{R"(аниме|anime|манга)"};
};

const CategoryFilters& filters()
{
    static const CategoryFilters f;
    return f;
}

// Accepts an optional sign followed by digits and nothing else: "+7" is 7, while "", "12a" and a
// number too large for Int give nullopt.
template <class Int>
std::optional<Int> parseDecimal(std::string_view s)
{
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-'))
    {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // The sign is removed by hand because from_chars refuses a plus. It would still take a minus,
    // so this check is what rejects "+-5".
    if (s.empty() || s.front() < '0' || s.front() > '9')
        return std::nullopt;
    Int value{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size())
        return std::nullopt;
    return negative ? -value : value;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// RuTor prefixes the counts with an arrow picture and a no-break space.
int peerCount(const html::Node& row, std::string_view css)
{
    std::string text;
    for (const auto& span : row.select(css))
        text += span.text();
    std::string_view s = text;
    // Trimming byte by byte is fine in UTF-8, where no byte of a multi-byte character equals an
    // ASCII digit. Anything other than digits left in the middle makes the count 0.
    while (!s.empty() && !isDigit(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && !isDigit(s.back()))
        s.remove_suffix(1);
    return parseDecimal<int>(s).value_or(0);
}

int trimmedCount(const html::Node& row, std::string_view css)
{
    auto cell = row.first(css);
    if (!cell)
        return 0;
    return parseDecimal<int>(text::trimSpace(cell->text())).value_or(0);
}

} // namespace

// The spans point at constants with static storage, so callers may keep them. An unknown kind
// searches all sections.
std::span<const int> rutorSections(std::string_view kind)
{
    if (kind == "movie")
        return kMovieSections;
    if (kind == "tv")
        return kTVSections;
    if (kind == "anime")
        return kAnimeSections;
    return kAllSections;
}

std::string_view rutorSectionName(int section)
{
    for (const auto& s : kSections)
    {
        if (s.number == section)
            return s.name;
    }
    return {};
}

std::vector<Release> parseRutor(const html::Document& doc)
{
    std::vector<Release> out;
    for (const auto& row : doc.select("tr.gai, tr.tum"))
    {
        auto link = row.first(R"(a[href^="magnet:"])");
        std::optional<std::string> magnet = link ? link->attr("href") : std::nullopt;
        auto topic = row.first(R"(a[href^="/torrent/"])");
        std::string title = topic ? std::string(text::trimSpace(topic->text())) : std::string();
        if (!magnet || title.empty())
            continue;

        std::int64_t size = 0;
        for (const auto& cell : row.select("td"))
        {
            // The first cell whose entire text is a number and a unit is the size; other cells
            // fail parseSize and are passed over.
            if (auto s = parseSize(cell.text()))
            {
                size = *s;
                break;
            }
        }
        // Zero means that no cell held a size or that the size itself was zero; both drop the row.
        if (size == 0)
            continue;

        Release r;
        r.tracker = kRutorName;
        r.title = std::move(title);
        r.size = size;
        r.seeders = peerCount(row, "span.green");
        r.leechers = peerCount(row, "span.red");
        r.source = {std::string(kSourceMagnet), std::move(*magnet)};
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<Release> parseNNM(const html::Document& doc)
{
    std::vector<Release> out;
    for (const auto& row : doc.select("table.forumline.tablesorter > tbody > tr"))
    {
        constexpr std::string_view topicPrefix = "viewtopic.php?t=";
        auto link = row.first(R"(a[href^="viewtopic.php?t="])");
        std::string topic;
        if (link)
        {
            // The check guarantees that substr removes exactly the prefix: "viewtopic.php?t=123"
            // leaves "123".
            if (auto href = link->attr("href"); href && href->starts_with(topicPrefix))
                topic = href->substr(topicPrefix.size());
        }
        auto sizeCell = row.first("td:nth-child(6) > u");
        std::optional<std::int64_t> size;
        if (sizeCell)
            size = parseDecimal<std::int64_t>(text::trimSpace(sizeCell->text()));
        // A negative byte count is no size either.
        if (topic.empty() || !size || *size < 0)
            continue;

        Release r;
        r.tracker = kNNMName;
        if (auto category = row.first(R"(a[href^="tracker.php?f="])"))
            r.category = text::trimSpace(category->text());
        // link is set here, because topic stays empty without it and the row would have been
        // skipped.
        r.title = text::trimSpace(link->text());
        r.size = *size;
        r.seeders = trimmedCount(row, "td.seedmed > b");
        r.leechers = trimmedCount(row, "td.leechmed > b");
        r.source = {std::string(kSourceNNMTopic), std::move(topic)};
        out.push_back(std::move(r));
    }
    return out;
}

void warmUpCategories()
{
    (void)filters();
}

bool keepNNMCategory(std::string_view category, std::string_view kind)
{
    // Must come before the kind checks: "Музыка к фильмам" also fits the movie pattern and would
    // pass otherwise.
    const auto& f = filters();
    if (f.nonVideo.matches(category))
        return false;
    if (kind == "movie")
        return f.movie.matches(category);
    if (kind == "tv")
        return f.tv.matches(category);
    if (kind == "anime")
        return f.anime.matches(category);
    return true;
}

// Takes the first magnet link on the page; topic serves only the error message.
Result<std::string> topicMagnet(const html::Document& doc, std::string_view topic)
{
    if (auto link = doc.root().first(R"(a[href^="magnet:"])"))
    {
        if (auto href = link->attr("href"))
            return *href;
    }
    return failf("no magnet on NNM-Club topic {}", topic);
}

} // namespace nemra::trackers
