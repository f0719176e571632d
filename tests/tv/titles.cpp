/*
 * Builds the sample titles, episode lists and watch options that tests of the TV pages share.
 * tvCases() combines them into a table: offer() derives the chosen values from the lists it is
 * given, and ready() wraps a finished file listing. Values are built anew on each call, so a test
 * may change its copy freely.
 */
#include "titles.h"

#include <fmt/format.h>

namespace nemra::test
{

catalog::Title film()
{
    catalog::Title t;
    t.id = "m603";
    t.kind = "movie";
    // The braces here and in the overview are plain text; a page that used either as a format
    // string would take them for replacement fields.
    t.title = "Матрица {Перезагрузка}";
    t.year = 1999;
    t.poster = "/poster.jpg";
    t.backdrop = "/back.jpg";
    t.rating = 8.2;
    t.genres = {"Боевик", "НФ и Фэнтези", "Триллер", "Драма", "Приключения"};
    t.overview = "Хакер {Нео} узнаёт правду.";
    return t;
}

catalog::Title series()
{
    catalog::Title t;
    t.id = "t1399";
    t.kind = "tv";
    t.title = "Игра престолов";
    t.year = 2011;
    t.poster = "/got.jpg";
    // Two decimals, so a page that shows one has to round: 7.26 becomes 7.3.
    t.rating = 7.26;
    t.genres = {"Драма"};
    // 400 characters without a space, so there is no word boundary to cut or wrap at.
    t.overview = std::string(400, 'x');
    return t;
}

// Year, backdrop, genres and overview stay unset, so pages must cope without them.
catalog::Title anime()
{
    catalog::Title t;
    // The space has to be escaped wherever the id goes into a URL.
    t.id = "a1 b";
    t.kind = "anime";
    t.title = "Ковбой Бибоп";
    t.poster = "shiki:/system/animes/original/1.jpg";
    t.rating = 5.9;
    return t;
}

// File id and episode number differ by 9, so mixing them up shows: episode 4 is file 13. With n of
// 0 or less the list is empty.
std::vector<tv::PlayFile> episodes(int n)
{
    std::vector<tv::PlayFile> out;
    for (int i = 1; i <= n; ++i)
        out.push_back(
            tv::PlayFile{.id = 9 + i, .season = 1, .episode = i, .label = fmt::format("Серия {}", i), .size = 1 << 20});
    return out;
}

namespace
{

// Leaves the selected voice and quality empty and puts the first of each list into picked. Seasons
// {1, 2} give selected season 1; no seasons give 0. A release counts as found when there is at
// least one voice.
release::Options offer(std::string kind, std::vector<std::string> voices, std::vector<std::string> qualities,
                       std::vector<int> seasons)
{
    release::Options o;
    o.kind = std::move(kind);
    o.voices = std::move(voices);
    o.qualities = std::move(qualities);
    o.seasons = std::move(seasons);
    // Reads from o and not from the parameters, which have already been moved from.
    o.selected = {.voice = "", .quality = "", .season = o.seasons.empty() ? 0 : o.seasons.front()};
    o.picked = {.voice = o.voices.empty() ? "" : o.voices.front(),
                .quality = o.qualities.empty() ? "" : o.qualities.front(),
                .season = 0};
    o.found = !o.voices.empty();
    return o;
}

// Ready without an error says only that the listing arrived; the list itself may still hold no
// video.
tv::FilesSoon ready(tv::PlayList list)
{
    return tv::FilesSoon{.ready = true, .error = std::nullopt, .files = std::move(list)};
}

} // namespace

std::vector<TvCase> tvCases()
{
    std::vector<TvCase> cases;
    auto filmOffer = offer("movie", {"Дубляж", "Многоголосый"}, {"1080p", "720p"}, {});
    cases.push_back({"film ready", film(), filmOffer,
                     ready({.hash = kHash,
                            .movie = tv::PlayFile{.id = 0, .season = 0, .episode = 0, .label = "Матрица", .size = 1},
                            .episodes = {},
                            .choice = {.voice = "Дубляж", .quality = "1080p", .season = 0}})});
    // A default FilesSoon and the nullopt of the next case are different states: a listing object
    // with nothing in it, and no listing object at all.
    cases.push_back({"film pending", film(), filmOffer, tv::FilesSoon{}});
    cases.push_back({"film no answer", film(), filmOffer, std::nullopt});
    cases.push_back(
        {"film failed", film(), filmOffer, tv::FilesSoon{.ready = true, .error = "no video in the release", .files = {}}});
    // Two voices and two qualities leave the viewer something else to pick; the next case has one
    // of each.
    cases.push_back(
        {"film no video, choices", film(), filmOffer, ready({.hash = kHash, .movie = {}, .episodes = {}, .choice = {}})});
    cases.push_back({"film no video, no choices", film(), offer("movie", {"Дубляж"}, {"1080p"}, {}),
                     ready({.hash = kHash, .movie = {}, .episodes = {}, .choice = {}})});

    auto seriesOffer = offer("tv", {"Дубляж", "LostFilm", "Субтитры"}, {"1080p", "SD"}, {1, 2});
    // File 13 is episode 4 in the list from episodes(), so the resume point matches a real entry.
    // 600 of 2400 is a quarter watched.
    seriesOffer.resume = release::Progress{
        .titleId = "t1399", .hash = kHash, .file = 13, .season = 1, .episode = 4, .position = 600, .duration = 2400};
    auto list = tv::PlayList{
        .hash = kHash, .movie = {}, .episodes = episodes(10), .choice = {.voice = "LostFilm", .quality = "1080p", .season = 1}};
    cases.push_back({"series resumed", series(), seriesOffer, ready(list)});
    // A copy, because later cases still need seriesOffer with the episode unfinished.
    auto finished = seriesOffer;
    finished.resume->finished = true;
    cases.push_back({"series finished episode", series(), finished, ready(list)});
    auto many = list;
    many.episodes = episodes(2500);
    cases.push_back({"series with 2500 episodes", series(), seriesOffer, ready(many)});
    cases.push_back({"series pending", series(), seriesOffer, tv::FilesSoon{}});

    // The offer has no seasons, so the selected season is 0 although the episodes themselves carry
    // season 1.
    cases.push_back({"anime ready", anime(), offer("anime", {"Субтитры"}, {"720p"}, {}),
                     ready({.hash = kHash,
                            .movie = {},
                            .episodes = episodes(3),
                            .choice = {.voice = "Субтитры", .quality = "720p", .season = 0}})});

    auto none = offer("movie", {}, {}, {});
    cases.push_back({"no release", film(), none, std::nullopt});
    // The case before already holds its own copy, so the failed site appears in the next one only.
    none.failed = {"RuTor"};
    cases.push_back({"no release, a site failed", film(), none, std::nullopt});
    return cases;
}

} // namespace nemra::test
