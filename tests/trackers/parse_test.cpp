/*
 * Checks what the title parser reads from release names, how voices are merged over a list of
 * releases, and how the results turn into JSON. The parser tests are tables of titles with
 * expected values, run in a loop with the title attached to each failure. A new rule is covered by
 * adding a row, and the existing rows show which match wins when several fit.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trackers/parse.h"
#include "trackers/release.h"

namespace nemra::trackers
{
namespace
{

using Voices = std::vector<std::string>;

// One title and the four picture values expected from it. An empty string means that the property
// must stay unset.
struct PictureCase
{
    const char* title;
    const char* quality;
    const char* source;
    const char* codec;
    const char* hdr;
};

TEST(Parse, PictureProperties)
{
    // The rows also fix the quality fallbacks. A resolution in the title wins, and 2160p beats
    // 1080p when both appear. UHD without a number gives 2160p, and 1080i counts as 1080p. Without
    // any of these, the BDRip, HDRip, WEB-DLRip and DVDRip titles give SD, while HDTVRip, DVD9 and
    // CAMRip leave the quality empty.
    const PictureCase cases[] = {
        {"Дюна 2 / Dune: Part Two (2024) WEB-DL 2160p HDR | D, P, A | Лицензия", "2160p", "WEB-DL", "", "HDR"},
        {"Матрица (1999) BDRip-AVC 1080p", "1080p", "BDRip", "AVC", ""},
        // hdrip-avc sits in the BDRip row, which is tried before HDRip; the quality falls back.
        {"Матрица (1999) HDRip-AVC", "SD", "BDRip", "AVC", ""},
        {"Фильм (2020) HDRip", "SD", "HDRip", "", ""},
        {"Фильм (2020) WEB-DLRip 720p", "720p", "WEB-DL", "", ""},
        {"Фильм (2020) WEB-DLRip", "SD", "WEB-DL", "", ""},
        {"Фильм (2020) WEB 1080p", "1080p", "WEBRip", "", ""},
        {"Фильм (2020) WEBRip 1080p", "1080p", "WEBRip", "", ""},
        {"Фильм (2020) BDRemux 1080p", "1080p", "BDRemux", "", ""},
        {"Фильм (2020) 4K UHD BluRay", "2160p", "BDRip", "", ""},
        {"Фильм (2020) UHD Blu-Ray", "2160p", "BDRip", "", ""},
        {"Фильм (2020) 1080i HDTV", "1080p", "HDTV", "", ""},
        {"Фильм (2020) HDTVRip", "", "HDTV", "", ""},
        {"Фильм (2020) DVDRip XviD", "SD", "DVDRip", "", ""},
        {"Фильм (2020) DVD9", "", "DVDRip", "", ""},
        {"Фильм (2020) 576p DVD", "SD", "DVDRip", "", ""},
        {"Фильм (2020) CAMRip", "", "CAMRip", "", ""},
        {"Фильм (2020) TS 720p", "720p", "CAMRip", "", ""},
        // "ts" must stand alone: inside a word it is no telesync.
        {"Фильм (2020) Shorts", "", "", "", ""},
        {"Фильм (2020) WEB-DL 2160p 1080p", "2160p", "WEB-DL", "", ""},
        {"Фильм (2020) WEB-DL 2160p x265 10bit", "2160p", "WEB-DL", "HEVC", ""},
        {"Фильм (2020) WEB-DL 1080p H.265", "1080p", "WEB-DL", "HEVC", ""},
        {"Фильм (2020) BDRip H.264", "SD", "BDRip", "AVC", ""},
        {"Фильм (2020) BDRip x264", "SD", "BDRip", "AVC", ""},
        // "avc" only as a word.
        {"Фильм (2020) Javcore", "", "", "", ""},
        {"Фильм (2020) WEB-DL 2160p Dolby Vision HDR10+", "2160p", "WEB-DL", "", "DV"},
        {"Фильм (2020) WEB-DL 2160p DolbyVision", "2160p", "WEB-DL", "", "DV"},
        {"Фильм (2020) WEB-DL 2160p [DV]", "2160p", "WEB-DL", "", "DV"},
        {"Фильм (2020) WEB-DL 2160p HDR10", "2160p", "WEB-DL", "", "HDR"},
        {"Фильм (2020) WEB-DL 2160p SDR", "2160p", "WEB-DL", "", ""},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases)
    {
        // Adds the title to any failure message in this pass, without which a failed row could not
        // be told from the others.
        SCOPED_TRACE(c.title);
        Info info = parse(c.title);
        EXPECT_EQ(info.quality, c.quality);
        EXPECT_EQ(info.source, c.source);
        EXPECT_EQ(info.codec, c.codec);
        EXPECT_EQ(info.hdr, c.hdr);
    }
}

TEST(Parse, HDRipIsNoHDR)
{
    // "hdr" needs a word boundary after it, which HDRip does not give.
    EXPECT_EQ(parse("Фильм (2020) HDRip 720p").hdr, "");
}

// A title and its expected voices. The vectors are compared element by element, so order and
// duplicates matter as well as content.
struct VoiceCase
{
    const char* title;
    Voices voices;
};

TEST(Parse, VoiceCodesWordsAndStudios)
{
    // Kinds of voice-over come before studios in the result, wherever they stand in the title:
    // "(Кубик в Кубе) + субтитры" gives "Субтитры" first. Repeated hits are merged, so "ДУБЛЯЖ,
    // дублированный" gives a single "Дубляж".
    const VoiceCase cases[] = {
        {"Дюна 2 / Dune: Part Two (2024) WEB-DL 2160p HDR | D, P, A | Лицензия", {"Дубляж", "Многоголосый", "Авторский"}},
        {"Фильм (2020) BDRip 720p | P2, L1, L2 |", {"Двухголосый", "Любительский"}},
        {"Фильм (2020) BDRip 720p | A, P1", {"Авторский"}},
        {"Фильм (2020) BDRip 720p |D|", {"Дубляж"}},
        // Codes are upper case only, and codes outside the table give nothing.
        {"Фильм (2020) BDRip 720p | d, p |", {}},
        {"Фильм (2020) BDRip 720p | D1 |", {}},
        {"Фильм (2020) BDRip 720p | D1, P |", {"Многоголосый"}},
        // Only the first code list counts.
        {"Фильм | D | 2020 | P |", {"Дубляж"}},
        {"Фильм (2020) WEB-DL 1080p Dub + Original + Sub", {"Дубляж", "Оригинал", "Субтитры"}},
        {"Фильм (2020) WEB-DL 1080p MVO (LostFilm)", {"Многоголосый", "LostFilm"}},
        {"Фильм (2020) WEB-DL 1080p (Dream Cast, RHS)", {"DreamCast", "Red Head Sound"}},
        {"Фильм (2020) WEB-DL 1080p | P | Red Head Sound, RHS", {"Многоголосый", "Red Head Sound"}},
        {"Фильм (2020) WEB-DLRip | Профессиональный многоголосый, двухголосый, одноголосый",
         {"Многоголосый", "Двухголосый", "Авторский"}},
        {"Фильм (2020) ДУБЛЯЖ, дублированный", {"Дубляж"}},
        {"Фильм (2020) Любительский (Кубик в Кубе) + субтитры", {"Любительский", "Субтитры", "Кубик в Кубе"}},
        {"Фильм (2020) кубик в кубе", {"Кубик в Кубе"}},
        {"Фильм (2020) Rus, Eng, Jpn + Subs", {"Оригинал", "Субтитры"}},
        // Whole words only: neither "English", "Dubbing", "Subtitles", "Дубл" nor a glued "2xDub".
        {"Фильм (2020) English Dubbing Subtitles Дубл 2xDub", {}},
        {"Фильм (2020) LostFilm.TV", {"LostFilm"}},
        {"Фильм (2020) Lostfilmtv", {}},
        // Studios come in list order, not in title order.
        {"Фильм (2020) Кураж-Бамбей, Jaskier, HDrezka Studio", {"HDrezka", "Jaskier", "Кураж-Бамбей"}},
        // The Cyrillic spelling of the pseudonym reports under the Latin one, once.
        {"Фильм (2020) Авторский (Гоблин)", {"Авторский", "Goblin"}},
        {"Фильм (2020) Goblin, Гоблин", {"Goblin"}},
        {"Фильм (2020) AVO Володарский + Гаврилов", {"Авторский", "Володарский", "Гаврилов"}},
        {"Аниме (2020) [AniLibria, Crunchyroll] JAP + SUB", {"Оригинал", "Субтитры", "AniLibria", "Crunchyroll"}},
        {"Фильм (2020) Pajama JAMs", {}},
        {"Фильм (2020)", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(parse(c.title).voice, c.voices);
        // The combined pattern set and the patterns one by one agree.
        EXPECT_EQ(detail::voicesOneByOne(c.title), c.voices);
    }
}

TEST(Parse, Season)
{
    // Each pair is a title and the expected season text. Leading zeros go, so S01-S03 becomes
    // "1-3", and episode numbers are dropped, so S02E05-E08 is just "2". When two notations meet,
    // as in "(S03) [05x01]", the S form wins. A zero at the end of a range drops only the end:
    // S01-S00 gives "1". In "PS4" the S stands inside a word and does not count.
    const std::pair<const char*, const char*> cases[] = {
        {"Сериал S01-S03 WEB-DL 1080p", "1-3"},
        {"Сериал S1-3 WEB-DL", "1-3"},
        {"Сериал S01E05 WEB-DL", "1"},
        {"Сериал S02E05-E08", "2"},
        {"Сериал S10", "10"},
        {"Сериал / Сезон: 10 / Серии: 1-5", "10"},
        {"Сериал / Сезоны: 1-4", "1-4"},
        {"Сериал (сезон 2) WEB-DL", "2"},
        {"Сериал 2-4 сезон WEB-DL", "2-4"},
        {"Сериал (2 сезон)", "2"},
        {"Сериал [01x05 из 10]", "1"},
        {"Сериал (S03) [05x01]", "3"},
        // Season 0 holds specials: no season, also as the start of a range.
        {"Сериал S00", ""},
        {"Сериал S00-S02", ""},
        {"Сериал S01-S00", "1"},
        // No boundary after the digits, no season: "S01x" and the year in a title.
        {"Сериал S01x", ""},
        {"Фильм (2020) BDRip 1080p", ""},
        {"PS4 Game", ""},
    };
    for (const auto& [title, season] : cases)
    {
        SCOPED_TRACE(title);
        EXPECT_EQ(parse(title).season, season);
    }
}

TEST(Parse, InvalidUtf8IsHarmless)
{
    // The bytes FF and FE never occur in UTF-8, and D0 is a lead byte whose second byte is
    // missing. The ASCII parts around them must still be recognised.
    Info info = parse("\xFF\xFE WEB-DL \xD0 1080p | D |");
    EXPECT_EQ(info.quality, "1080p");
}

TEST(Voices, CanonicalFirstThenStudiosByCountAndName)
{
    // "LostFilm" occurs twice and leads the studios. "AlexFilm" and "Jaskier" occur once each, so
    // their names decide the order.
    std::vector<Release> releases(3);
    releases[0].info.voice = {"Дубляж", "LostFilm"};
    releases[1].info.voice = {"Многоголосый", "LostFilm"};
    releases[2].info.voice = {"Авторский", "AlexFilm", "Jaskier"};
    EXPECT_EQ(voices(releases), (Voices{"Дубляж", "Многоголосый", "Авторский", "LostFilm", "AlexFilm", "Jaskier"}));

    // "Субтитры" occurs twice yet stays behind "Оригинал", because the kinds of voice-over follow
    // a fixed order and ignore the counts. The two studios tie at one each, and the Latin name
    // sorts before the Cyrillic one.
    std::vector<Release> mixed(2);
    mixed[0].info.voice = {"Субтитры", "Оригинал", "Любительский", "Двухголосый"};
    mixed[1].info.voice = {"Субтитры", "Кубик в Кубе", "Goblin"};
    EXPECT_EQ(voices(mixed), (Voices{"Двухголосый", "Любительский", "Оригинал", "Субтитры", "Goblin", "Кубик в Кубе"}));
}

TEST(Voices, EmptyWithoutVoices)
{
    EXPECT_TRUE(voices({}).empty());
    // Releases without any voice must give the same empty list as no releases at all.
    std::vector<Release> silent(2);
    EXPECT_TRUE(voices(silent).empty());
}

TEST(Json, InfoLeavesOutEmptyKeys)
{
    // The ordered JSON type keeps keys in the order they were inserted, so comparing the dumped
    // text checks the key order as well as the values.
    nlohmann::ordered_json full = parse("Сериал S01-S03 WEB-DL 2160p HEVC HDR | D | LostFilm");
    EXPECT_EQ(
        full.dump(),
        R"({"quality":"2160p","source":"WEB-DL","codec":"HEVC","hdr":"HDR","voice":["Дубляж","LostFilm"],"season":"1-3"})");
    // An Info with nothing set has to become an empty object, not null.
    nlohmann::ordered_json empty = Info{};
    EXPECT_EQ(empty.dump(), "{}");
}

TEST(Json, ReleaseKeysInOrder)
{
    Release r;
    r.tracker = "NNM-Club";
    r.category = "Зарубежные Фильмы (UHD)";
    r.title = "Матрица 1080p";
    // Larger than 4,294,967,295, so a size squeezed into 32 bits anywhere on the way would change
    // the number.
    r.size = 17395138847;
    r.seeders = 9;
    r.leechers = 1;
    r.source = {"nnm_topic", "1538573"};
    r.info.quality = "1080p";
    // The first literal needs its own delimiter j, because the text contains a closing parenthesis
    // followed by a quote, after "UHD", which would end a plain raw string early.
    EXPECT_EQ(nlohmann::ordered_json(r).dump(),
              R"j({"tracker":"NNM-Club","category":"Зарубежные Фильмы (UHD)","title":"Матрица 1080p","size":17395138847,)j"
              R"("seeders":9,"leechers":1,"source":{"kind":"nnm_topic","value":"1538573"},"info":{"quality":"1080p"}})");

    // Shows which keys may vanish: the empty category is left out, while title, size and both peer
    // counts stay even when empty or zero, and info stays as an empty object.
    Release bare;
    bare.tracker = "RuTor";
    bare.source = {"magnet", "magnet:?xt=urn:btih:abc"};
    EXPECT_EQ(nlohmann::ordered_json(bare).dump(),
              R"({"tracker":"RuTor","title":"","size":0,"seeders":0,"leechers":0,)"
              R"("source":{"kind":"magnet","value":"magnet:?xt=urn:btih:abc"},"info":{}})");
}

} // namespace
} // namespace nemra::trackers
