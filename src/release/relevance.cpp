/*
 * Decides whether a release found on a tracker is of a given catalog title, and which names to
 * search by. relevant() rejects junk, then asks namesTitle() about both names of the title, then
 * compares years for movies. namesTitle() splits the release title into its alternative names and
 * tests the start of each, first in normalized form, then by what follows the name in the raw
 * text. The patterns are compiled once and shared by all calls.
 */
#include "release/relevance.h"

#include <algorithm>
#include <memory>

#include <re2/re2.h>

#include "catalog/catalog.h"
#include "core/text.h"
#include "trackers/word_pattern.h"

namespace nemra::release
{

namespace
{

using re2::RE2;

std::unique_ptr<RE2> compile(std::string_view pattern)
{
    RE2::Options o;
    o.set_log_errors(false);
    return std::make_unique<RE2>(pattern, o);
}

struct Patterns
{
    // flac counts only with a bracket such as "(tracks" after it, so a plain FLAC sound label
    // doesn't match by that word.
    trackers::WordPattern junk{
        R"(pdf|epub|fb2|djvu|mobi|mp3|flac\s*\((?:tracks|image|log)|\(score\)|аудиокниг\pL*|книг\pL* \d|ost|soundtrack|)"
        R"(саундтрек\pL*|дискографи\pL*|repack|steam|gog|pc|dlcs?|v ?\d+\.\d+\pL?|portable|ru/multi)"};
    // Group 1 is the year. A digit or an x beside it rules it out, so "1920x1080" gives no year.
    std::unique_ptr<RE2> year = compile(R"((?:^|[^\dx])((?:19|20)\d\d)(?:[^\dx]|$))");
    // A slash needs blanks on both sides: "AC/DC" and "1/2" are parts of a name.
    std::unique_ptr<RE2> separator = compile(R"(\s+/\s+|\s*\|\s*)");
    // Release groups put themselves first in brackets: "[AniLibria] Магическая битва".
    std::unique_ptr<RE2> leadingTags = compile(R"(^(?:\[[^\]]*\]\s*)+)");
    // What may stand after a title's name without making it another title: the end, brackets,
    // a year, a season or episode, a part or volume, a dash before a number, or a colon before
    // a word for a collection of the title's films. "Код да Винчи" is not "Код", and
    // "Дюна: Пророчество" is not "Дюна".
    std::unique_ptr<RE2> follow = compile(
        R"((?i)^(?:$|[\s.,]*[\[(]|\s+(?:(?:19|20)\d\d|s\d|сезон|\d+\s*сезон|tv|тв|ova|the movie|фильм|\d{1,2}x\d|\d{1,3}\s|)"
        R"(\d{1,3}$|часть|part|vol|серии|сер)|\s*[-–]\s*(?:\d|tv|тв|s\d)|\s*:\s*(?:трилоги|дилоги|тетралоги|квадрилоги|)"
        R"(антологи|коллекци|trilogy|duology|quadrilogy|anthology|collection)))");
};

const Patterns& patterns()
{
    // Built on the first call; the language makes that happen once even when several threads
    // arrive together.
    static const Patterns p;
    return p;
}

// Whether a name stays below code point 0x250, which takes in accented Latin letters: "é" (0xE9)
// passes, Cyrillic "Д" (0x414) doesn't. The curly apostrophe 0x2019 is let through as well.
bool searchable(std::string_view original)
{
    if (original.empty())
        return false;
    std::size_t pos = 0;
    while (pos < original.size())
    {
        char32_t cp = text::nextCodePoint(original, pos);
        if (cp >= 0x250 && cp != 0x2019)
            return false;
    }
    return true;
}

// Calls part() with every piece of text between matches of the name separator.
template <class Fn>
bool anyPart(std::string_view text, Fn&& part)
{
    const RE2& sep = *patterns().separator;
    std::size_t pos = 0;
    re2::StringPiece m;
    while (sep.Match(text, pos, text.size(), RE2::UNANCHORED, &m, 1))
    {
        // The match points into text, so the difference of the pointers is its offset.
        auto start = static_cast<std::size_t>(m.data() - text.data());
        if (part(text.substr(pos, start - pos)))
            return true;
        // A separator match holds at least a slash or a bar, so pos moves on with each round and
        // the loop ends.
        pos = start + m.size();
    }
    return part(text.substr(pos));
}

std::string_view withoutLeadingTags(std::string_view part)
{
    re2::StringPiece m;
    if (patterns().leadingTags->Match(part, 0, part.size(), RE2::ANCHOR_START, &m, 1))
        part.remove_prefix(m.size());
    return part;
}

// The name must end where a word ends: "код" starts "код да винчи" but not "кодекс".
bool startsWithName(std::string_view normalized, std::string_view name)
{
    return normalized.starts_with(name) && (normalized.size() == name.size() || normalized[name.size()] == ' ');
}

} // namespace

std::vector<std::string> searchNames(const catalog::Title& title)
{
    std::vector<std::string> names{title.title};
    if (searchable(title.original))
        names.push_back(title.original);
    return names;
}

bool isJunk(std::string_view releaseTitle)
{
    return patterns().junk.matches(releaseTitle);
}

std::vector<int> yearsIn(std::string_view releaseTitle)
{
    const RE2& re = *patterns().year;
    std::vector<int> years;
    re2::StringPiece g[2];
    std::size_t pos = 0;
    while (pos < releaseTitle.size() && re.Match(releaseTitle, pos, releaseTitle.size(), RE2::UNANCHORED, g, 2))
    {
        int y = 0;
        // The pattern leaves exactly four ASCII digits here, so the sum can't overflow.
        for (char c : std::string_view(g[1]))
            y = y * 10 + (c - '0');
        years.push_back(y);
        pos = static_cast<std::size_t>(g[0].data() - releaseTitle.data()) + g[0].size();
    }
    return years;
}

bool relevant(const catalog::Title& title, const trackers::Release& release)
{
    std::string_view t = release.title;
    if (isJunk(t))
        return false;
    // An empty original name matches nothing, so such a title is judged by its main name alone.
    if (!namesTitle(t, title.title) && !namesTitle(t, title.original))
        return false;
    if (title.kind != "movie" || title.year <= 0)
        return true;
    auto years = yearsIn(t);
    // One year within reach is enough, because a name may hold a year of its own: "Blade Runner
    // 2049 (2017)" gives 2049 and 2017 and fits a film of 2017. A release without a year passes.
    return years.empty() ||
           std::any_of(years.begin(), years.end(), [&](int y) { return y >= title.year - 1 && y <= title.year + 1; });
}

bool namesTitle(std::string_view releaseTitle, std::string_view name)
{
    std::string n = catalog::normalize(name);
    if (n.empty())
        return false;
    // A name with a colon, dot or long dash is taken as specific enough that whatever follows it
    // is accepted.
    bool distinctive = name.find_first_of(":.") != std::string_view::npos || name.find("—") != std::string_view::npos;
    // Words are counted in the normalized name, then counted off in the raw text, because the
    // follow pattern needs the brackets, dashes and colons standing there.
    int words = static_cast<int>(std::count(n.begin(), n.end(), ' ')) + 1;
    const RE2& follow = *patterns().follow;

    return anyPart(releaseTitle,
                   [&](std::string_view part)
                   {
                       // Blanks go first, since the tag pattern matches only at the very start of
                       // the part.
                       std::string_view p = withoutLeadingTags(text::trimSpace(part));
                       if (!startsWithName(catalog::normalize(p), n))
                           return false;
                       if (distinctive)
                           return true;
                       // For "Дюна (2021)" and the name "Дюна" the rest is " (2021)", which the
                       // pattern accepts. For "Дюна: Пророчество" it is ": Пророчество", which it
                       // doesn't.
                       auto [rest, enough] = afterWords(p, words);
                       return enough && follow.Match(rest, 0, rest.size(), RE2::ANCHOR_START, nullptr, 0);
                   });
}

// Gives the text after its first n words, a word being a run of letters and digits, and whether
// there were that many. "Код да Винчи" with 1 gives " да Винчи". If the text ends with word n, the
// rest is empty and the answer still true.
std::pair<std::string_view, bool> afterWords(std::string_view text, int n)
{
    if (n <= 0)
        return {text, true};
    int words = 0;
    bool inWord = false;
    std::size_t pos = 0;
    while (pos < text.size())
    {
        // nextCodePoint moves pos past the character, so its start is kept to leave the separator
        // in the rest.
        std::size_t at = pos;
        char32_t cp = text::nextCodePoint(text, pos);
        bool wordChar = text::isLetter(cp) || text::isDigit(cp);
        if (wordChar && !inWord)
            ++words;
        else if (!wordChar && inWord && words == n)
            return {text.substr(at), true};
        inWord = wordChar;
    }
    return {{}, words >= n};
}

// Compiles the patterns ahead of use, so the first match doesn't bear the cost.
void warmUp()
{
    patterns();
}

} // namespace nemra::release
