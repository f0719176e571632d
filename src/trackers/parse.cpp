/*
 * Turns a release title into an Info by running RE2 patterns over it. Quality, source, codec and
 * HDR each come from an ordered table in which the first matching row wins. Voices come from a
 * list of letter codes between bars and then from whole-word searches, with both feeding one
 * duplicate-free list. The season comes from a single pattern whose alternatives cover the
 * different spellings. The compiled patterns sit in one constant object built on first use, so
 * calls share no changing state.
 */
#include "trackers/parse.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <re2/re2.h>
#include <re2/set.h>

#include "trackers/word_pattern.h"

namespace nemra::trackers
{

namespace
{

using re2::RE2;

// label is a view and does not own its text; the rows are filled from string literals, which
// outlive them.
struct Labelled
{
    std::unique_ptr<RE2> re;
    std::string_view label;
};

struct LabelledWord
{
    WordPattern pattern;
    std::string_view label;
};

struct VoiceWord
{
    std::string_view alternatives;
    std::string_view label;
};

// The alternatives are RE2 syntax and go into the word pattern unescaped, so \pL* can take any
// ending: "субтитр\pL*" finds "субтитры". Row order is also the order in which labels reach the
// result.
constexpr VoiceWord kVoiceWords[] = {
    {R"(dub|дубляж\pL*|дублированн\pL*|лицензия|lic)", kCanonicalVoices[0]},
    {R"(mvo|многоголос\pL*|профессиональн\pL* многоголос\pL*)", kCanonicalVoices[1]},
    {R"(dvo|двухголос\pL*)", kCanonicalVoices[2]},
    {R"(avo|авторск\pL*|одноголос\pL*)", kCanonicalVoices[3]},
    {R"(любительск\pL*)", kCanonicalVoices[4]},
    {R"(original|eng|jap|jpn|оригинал\pL*)", kCanonicalVoices[5]},
    {R"(subs?|субтитр\pL*)", kCanonicalVoices[6]},
};

// Translators are listed by surname as titles write them; the first one is a pseudonym that
// titles spell in both alphabets.
struct Studio
{
    std::string_view name;
    std::string_view label;
};

// Names are plain text, escaped before they become patterns. Two spellings may share a label, as
// "Dream Cast" and "DreamCast" do; LabelList then keeps it once.
constexpr Studio kStudios[] = {
    {"LostFilm", "LostFilm"},
    {"HDrezka", "HDrezka"},
    {"Jaskier", "Jaskier"},
    {"NewStudio", "NewStudio"},
    {"AlexFilm", "AlexFilm"},
    {"Кубик в Кубе", "Кубик в Кубе"},
    {"Кураж-Бамбей", "Кураж-Бамбей"},
    {"TVShows", "TVShows"},
    {"Пифагор", "Пифагор"},
    {"Кравец", "Кравец"},
    {"Red Head Sound", "Red Head Sound"},
    {"Gears Media", "Gears Media"},
    {"Novamedia", "Novamedia"},
    {"SDI Media", "SDI Media"},
    {"Невафильм", "Невафильм"},
    {"Pazl Voice", "Pazl Voice"},
    {"Ozz", "Ozz"},
    {"BaibaKo", "BaibaKo"},
    {"IdeaFilm", "IdeaFilm"},
    {"Flarrow Films", "Flarrow Films"},
    {"Goblin", "Goblin"},
    {"Гоблин", "Goblin"},
    {"Володарский", "Володарский"},
    {"Гаврилов", "Гаврилов"},
    {"Горчаков", "Горчаков"},
    {"Живов", "Живов"},
    {"Сербин", "Сербин"},
    {"Визгунов", "Визгунов"},
    {"AniLibria", "AniLibria"},
    {"AniDub", "AniDub"},
    {"AniMedia", "AniMedia"},
    {"AniBaza", "AniBaza"},
    {"AnimeVost", "AnimeVost"},
    {"SHIZA", "SHIZA"},
    {"DreamCast", "DreamCast"},
    {"StudioBand", "StudioBand"},
    {"Dream Cast", "DreamCast"},
    {"JAM", "JAM"},
    {"Persona99", "Persona99"},
    {"Crunchyroll", "Crunchyroll"},
    {"Wakanim", "Wakanim"},
    {"RHS", "Red Head Sound"},
};
// Together with the 7 voice words this makes the 49 patterns mentioned at Patterns::words, so a
// new studio means updating both numbers.
static_assert(std::size(kStudios) == 42);

// A pattern RE2 rejects still yields an object, but one that matches nothing, and with logging off
// no message appears.
std::unique_ptr<RE2> compile(std::string_view pattern)
{
    RE2::Options o;
    o.set_log_errors(false);
    return std::make_unique<RE2>(pattern, o);
}

bool found(const RE2& re, std::string_view text)
{
    // Asking for no submatches lets RE2 stop as soon as it knows there is a match, without working
    // out where it lies.
    return re.Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0);
}

struct Patterns
{
    std::vector<Labelled> quality;
    std::unique_ptr<RE2> qualityFallback;
    std::vector<Labelled> source;
    std::vector<Labelled> codec;
    std::vector<Labelled> hdr;
    std::unique_ptr<RE2> voiceCodes;
    // The voice words and then the studios, as one set: a single pass over the title tells
    // which of them occur, instead of 49 searches.
    std::unique_ptr<RE2::Set> words;
    // Indexed by the set's pattern number. Set::Add numbers patterns from 0 in the order they are
    // added, so each Add below must be paired with one push here.
    std::vector<std::string_view> wordLabels;
    std::unique_ptr<RE2> season;

    Patterns()
    {
        auto add = [](std::vector<Labelled>& to, std::string_view pattern, std::string_view label)
        {
            to.push_back({compile(pattern), label});
        };

        // Written resolutions come before the looser words, so "UHD BDRip 1080p" is "1080p" and
        // not "2160p". The SD row is last for the same reason: a "DVDRip 720p" stays "720p".
        add(quality, R"((?i)2160p)", "2160p");
        add(quality, R"((?i)1080[pi])", "1080p");
        add(quality, R"((?i)720p)", "720p");
        add(quality, R"((?i)\b4k\b|\buhd\b)", "2160p");
        add(quality, R"((?i)\b(480p|576p|360p|dvdrip|satrip|tvrip|vhsrip|xvid)\b)", "SD");
        // Kept out of the table because these rips say little about resolution: parse asks it only
        // when no row matched, so "WEB-DLRip" alone becomes "SD".
        qualityFallback = compile(R"((?i)dlrip|hdrip|bdrip(?:-avc)?\b)");

        // Specific rows must precede general ones. "Blu-Ray Remux" fits the first two rows and has
        // to stop at the first; "HDRip-AVC" is taken as "BDRip" before the plain hdrip row at the
        // end can see it.
        add(source, R"((?i)remux)", "BDRemux");
        add(source, R"((?i)\b(bdrip|blu-?ray|bd-?rip|hdrip-avc|bdrip-avc|bdrip-hevc))", "BDRip");
        add(source, R"((?i)web-?dl)", "WEB-DL");
        // \bweb\b also matches the start of "WEB-DL", since the hyphen is a boundary, so this row
        // has to stay below the previous one.
        add(source, R"((?i)web-?rip|\bweb\b)", "WEBRip");
        add(source, R"((?i)hdtv|hdtvrip)", "HDTV");
        add(source, R"((?i)dvdrip|dvd5|dvd9|\bdvd\b)", "DVDRip");
        // The word boundaries matter for the short codes: without them "ts" would be found inside
        // "Fights".
        add(source, R"((?i)\b(camrip|cam|ts|telesync|tc|telecine|hdcam)\b)", "CAMRip");
        add(source, R"((?i)hdrip)", "HDRip");

        add(codec, R"((?i)hevc|x265|h\.?265)", "HEVC");
        add(codec, R"((?i)\bavc\b|x264|h\.?264)", "AVC");

        add(hdr, R"((?i)dolby\s*vision|\bdv\b|\bdovi\b)", "DV");
        // The closing \b keeps "HDRip" from counting as HDR. A title naming both formats gets
        // "DV", the earlier row.
        add(hdr, R"((?i)hdr(10\+?)?\b)", "HDR");

        // Case-sensitive, unlike the tables. Group 1 is the whole list after a bar, up to the next
        // bar or the end of the title: "| D, P2 |" gives "D, P2".
        voiceCodes = compile(R"(\|\s*((?:[DPLA]\d?\s*,\s*)*[DPLA]\d?)\s*(?:\||$))");

        RE2::Options o;
        o.set_log_errors(false);
        words = std::make_unique<RE2::Set>(o, RE2::UNANCHORED);
        bool added = true;
        for (const auto& w : kVoiceWords)
        {
            // After one refusal the short circuit stops further adds, so pattern numbers and
            // labels drift apart; that does no harm because the set is then dropped below.
            added = added && words->Add(wordPatternText(w.alternatives), nullptr) >= 0;
            wordLabels.push_back(w.label);
        }
        for (const auto& st : kStudios)
        {
            added = added && words->Add(wordPatternText(RE2::QuoteMeta(st.name)), nullptr) >= 0;
            wordLabels.push_back(st.label);
        }
        // A set must be compiled after its last Add and before any Match. On failure the null
        // pointer sends addWordVoices to the separate patterns.
        if (!added || !words->Compile())
            words.reset();

        // Each of the four alternatives owns two groups, first and last season; the empty () in
        // the last one keeps that pairing for "[2x05]". E\d is accepted after the number because
        // "S01E05" has no word boundary there.
        season = compile(
            R"((?i)\bS(\d{1,2})(?:-S?(\d{1,2}))?(?:\b|E\d)|сезон[ыа]?:?\s*(\d{1,2})(?:\s*-\s*(\d{1,2}))?|(\d{1,2})(?:\s*-\s*(\d{1,2}))?\s*сезон|\[(\d{1,2})()x\d{1,3})");
    }
};

const Patterns& patterns()
{
    // Initialisation of a local static runs once even when several threads arrive together, and
    // the object is const afterwards.
    static const Patterns p;
    return p;
}

// One pattern per voice word and studio, in list order, for titles the set cannot handle.
const std::vector<LabelledWord>& separateWords()
{
    // Built only when a caller first needs it, not by warmUp. The tables are walked in the same
    // order as in Patterns, so both routes list labels alike.
    static const std::vector<LabelledWord> words = []
    {
        std::vector<LabelledWord> out;
        for (const auto& w : kVoiceWords)
            out.push_back({WordPattern(w.alternatives), w.label});
        for (const auto& st : kStudios)
            out.push_back({WordPattern::literal(st.name), st.label});
        return out;
    }();
    return words;
}

std::string_view firstLabel(const std::vector<Labelled>& table, std::string_view text)
{
    for (const auto& row : table)
    {
        if (found(*row.re, text))
            return row.label;
    }
    return {};
}

// Codes that pass the pattern but have no entry here, such as "D1" or "P3", give nullopt and are
// skipped.
std::optional<std::string_view> codeLabel(std::string_view code)
{
    if (code == "D")
        return "Дубляж";
    if (code == "P")
        return "Многоголосый";
    if (code == "P1" || code == "A")
        return "Авторский";
    if (code == "P2")
        return "Двухголосый";
    if (code == "L" || code == "L1" || code == "L2")
        return "Любительский";
    return std::nullopt;
}

std::string_view trimBlanks(std::string_view s)
{
    constexpr std::string_view blanks = " \t\n\v\f\r";
    auto b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos)
        return {};
    auto e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

// "01" becomes "1", and "00" becomes empty, which parseSeason reads as no usable number.
std::string_view dropLeadingZeros(std::string_view s)
{
    auto b = s.find_first_not_of('0');
    return b == std::string_view::npos ? std::string_view{} : s.substr(b);
}

// Keeps labels in the order they were first added and drops repeats. take() moves the contents
// out, so it is the last call on a list.
class LabelList
{
public:
    void add(std::string_view label)
    {
        if (std::find(labels_.begin(), labels_.end(), label) == labels_.end())
            labels_.emplace_back(label);
    }
    std::vector<std::string> take() { return std::move(labels_); }

private:
    std::vector<std::string> labels_;
};

void addCodeVoices(const Patterns& p, std::string_view title, LabelList& out)
{
    re2::StringPiece groups[2];
    if (!p.voiceCodes->Match(title, 0, title.size(), RE2::UNANCHORED, groups, 2))
        return;
    std::string_view list = groups[1];
    while (!list.empty())
    {
        // On the last code comma is npos and substr takes the rest, so that code is handled before
        // the loop breaks. For "P, L1" the second round sees " L1", which needs the trim to match.
        auto comma = list.find(',');
        if (auto label = codeLabel(trimBlanks(list.substr(0, comma))))
            out.add(*label);
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
}

void addWordVoicesOneByOne(std::string_view title, LabelList& out)
{
    for (const auto& w : separateWords())
    {
        if (w.pattern.matches(title))
            out.add(w.label);
    }
}

void addWordVoices(const Patterns& p, std::string_view title, LabelList& out)
{
    if (p.words)
    {
        std::vector<int> hits;
        RE2::Set::ErrorInfo error{};
        if (p.words->Match(title, &hits, &error))
        {
            // The set reports in no particular order; labels go in list order.
            std::sort(hits.begin(), hits.end());
            for (int i : hits)
                out.add(p.wordLabels[static_cast<std::size_t>(i)]);
            return;
        }
        // No match and no error means the title holds none of the words, so the slower search
        // would find nothing either.
        if (error.kind == RE2::Set::kNoError)
            return;
        // The set's automaton ran out of memory on this title: ask each pattern instead.
    }
    addWordVoicesOneByOne(title, out);
}

// Codes go first, so their labels lead the result and a word repeating one of them adds nothing.
std::vector<std::string> parseVoices(const Patterns& p, std::string_view title)
{
    LabelList out;
    addCodeVoices(p, title, out);
    addWordVoices(p, title, out);
    return out.take();
}

std::string parseSeason(const Patterns& p, std::string_view title)
{
    // The whole match plus four pairs; this must grow with the pattern's groups.
    re2::StringPiece groups[9];
    if (!p.season->Match(title, 0, title.size(), RE2::UNANCHORED, groups, 9))
        return {};
    for (int pair = 0; pair < 4; ++pair)
    {
        std::string_view first = groups[1 + 2 * pair];
        std::string_view last = groups[2 + 2 * pair];
        // A first number has at least one digit whenever its alternative matched, so an empty one
        // means another spelling was used.
        if (first.empty())
            continue;
        // Season 0 holds specials, not a season a viewer picks; a range that starts or ends at
        // zero would otherwise come out as "-2" or "1-".
        auto from = dropLeadingZeros(first);
        if (from.empty())
            return {};
        std::string out(from);
        // "S01-03" arrives as "01" and "03" and leaves as "1-3". A missing or zero end leaves just
        // the first number.
        auto to = dropLeadingZeros(last);
        if (!to.empty())
        {
            out += '-';
            out += to;
        }
        return out;
    }
    return {};
}

} // namespace

Info parse(std::string_view title)
{
    const Patterns& p = patterns();
    Info info;
    info.quality = firstLabel(p.quality, title);
    if (info.quality.empty() && found(*p.qualityFallback, title))
        info.quality = "SD";
    info.source = firstLabel(p.source, title);
    info.codec = firstLabel(p.codec, title);
    info.hdr = firstLabel(p.hdr, title);
    info.voice = parseVoices(p, title);
    info.season = parseSeason(p, title);
    return info;
}

void warmUp()
{
    (void)patterns();
}

// Keeps the codes-before-words order of parseVoices, so the two results can be compared element by
// element.
std::vector<std::string> detail::voicesOneByOne(std::string_view title)
{
    LabelList out;
    addCodeVoices(patterns(), title, out);
    addWordVoicesOneByOne(title, out);
    return out.take();
}

} // namespace nemra::trackers
