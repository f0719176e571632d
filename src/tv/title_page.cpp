/*
 * Builds the page of one title: description, a row with the play button and the choices, and for
 * series the episode buttons. What the row offers depends on whether a release was found and on
 * how far the file listing has come, so the same page is loaded again through its refresh action
 * until the files are there. fileToPlay() picks what the main button starts, and playURL() writes
 * the address that parsePlay() later reads. The code keeps at least one selectable item in every
 * state, since the app refuses a page without one.
 */
#include "tv/title_page.h"

#include <fmt/format.h>

#include "core/text.h"
#include "tv/markup.h"
#include "tv/pages.h"

namespace nemra::tv
{

namespace
{

// A longer overview becomes 359 characters and an ellipsis.
constexpr std::size_t kOverviewRunes = 360;
constexpr std::size_t kHeadGenres = 3;
// Each episode button is two cells wide, so six fill the twelve columns.
constexpr int kEpisodesPerRow = 6;

// The wide backdrop is preferred and the poster stands in for it; with neither, the result is
// empty.
std::string backgroundOf(std::string_view base, const catalog::Title& t)
{
    if (!t.backdrop.empty())
        return imageURL(base, "w1280", t.backdrop);
    if (!t.poster.empty())
        return imageURL(base, "w500", t.poster);
    return {};
}

// Gives for instance "1998 · фильм · боевик, драма · ★ 7.5". Braces are replaced once, over the
// joined line.
std::string headLine(const catalog::Title& t)
{
    std::vector<std::string> parts;
    if (t.year > 0)
        parts.push_back(fmt::format("{}", t.year));
    // The kind keeps its place even when the word is empty, as the other parts do.
    parts.emplace_back(kindWord(t.kind));
    if (!t.genres.empty())
    {
        std::vector<std::string> genres;
        for (std::size_t i = 0; i < t.genres.size() && i < kHeadGenres; ++i)
            genres.push_back(lowerFirst(t.genres[i]));
        parts.push_back(fmt::format("{}", fmt::join(genres, ", ")));
    }
    if (t.rating > 0)
        parts.push_back(fmt::format("★ {:.1f}", t.rating));
    return plainText(fmt::format("{}", fmt::join(parts, " · ")));
}

// The file the play button plays: the film, or the episode to go on with in the release last
// played (the next one when that was watched to the end), or the first episode.
const PlayFile* fileToPlay(const PlayList& files, const std::optional<release::Progress>& resume)
{
    if (files.movie)
        return &*files.movie;
    // The result points into files, so the listing must outlive it; null means there is nothing to
    // play.
    if (files.episodes.empty())
        return nullptr;
    // The saved file index is compared only within the same torrent, as another release may number
    // its files differently.
    if (resume && resume->hash == files.hash)
    {
        for (std::size_t i = 0; i < files.episodes.size(); ++i)
        {
            if (files.episodes[i].id != resume->file)
                continue;
            // With episodes 1 to 3, a finished 2 leads to 3, while a finished 3 has no successor
            // and is offered again. A saved file that is not in the list falls through to the
            // first episode.
            if (resume->finished && i + 1 < files.episodes.size())
                return &files.episodes[i + 1];
            return &files.episodes[i];
        }
    }
    return &files.episodes.front();
}

bool resumesHere(const PlayList& files, const std::optional<release::Progress>& resume)
{
    return resume && resume->hash == files.hash;
}

json button(std::string layout, std::string label, std::string action)
{
    return json{{"type", "button"}, {"layout", std::move(layout)}, {"label", std::move(label)}, {"action", std::move(action)}};
}

} // namespace

// The parameter names must match those parsePlay() looks up. It needs hash and file to accept the
// request; season and episode ride along for the stored progress.
std::string playURL(std::string_view base, std::string_view id, std::string_view hash, const PlayFile& f)
{
    return fmt::format("{}/msx/play/{}?hash={}&file={}&season={}&episode={}", base, text::pathEscape(id), hash, f.id, f.season,
                       f.episode);
}

json notFoundDocument()
{
    json items = json::array(
        {json{{"type", "space"}, {"layout", "0,0,12,1"}, {"title", "Этот фильм больше недоступен"}}, backButton("0,1,3,1")});
    return json{{"type", "pages"}, {"headline", "Не найдено"}, {"pages", json::array({json{{"items", std::move(items)}}})}};
}

json titleDocument(std::string_view base, const catalog::Title& title, const release::Options& options,
                   const std::optional<FilesSoon>& files)
{
    const std::string name = plainText(title.title);
    // Works only because the document returned below carries the same kTitleFlag.
    const std::string refresh = fmt::format("replace:content:{}:{}", kTitleFlag, titleURL(base, title.id));
    json items = json::array();
    items.push_back(json{{"type", "space"}, {"layout", "0,0,12,1"}, {"titleFooter", headLine(title)}});
    items.push_back(json{{"type", "space"},
                         {"layout", "0,1,10,2"},
                         {"text", plainText(shortRunes(title.overview, kOverviewRunes))},
                         {"truncation", "text"}});

    // Item lists of the second and later pages, filled only when the episodes outgrow the first.
    std::vector<json> morePages;
    if (!options.found)
    {
        // A failed source and a search that found nothing get different messages, since only the
        // first is a matter of trying again soon.
        items.push_back(json{{"type", "space"},
                             {"layout", "0,3,12,1"},
                             {"title", !options.failed.empty() ? "Источники сейчас недоступны — попробуйте позже."
                                                               : "Этого пока нет в хорошем качестве. Загляните позже."}});
        // Something to select, or the app would not show the page; a later look may find one.
        json retry = button("0,4,4,1", "{ico:refresh} Проверить снова", refresh);
        retry["focus"] = true;
        items.push_back(std::move(retry));
    }
    else
    {
        // Without an answer from the file listing the page says the video is being prepared.
        static const FilesSoon kPending;
        // No listing at all and one that is not ready thus take the same branch below, and fl is
        // never null.
        const FilesSoon* fl = files ? &*files : &kPending;
        // The next free column in row 3. The main item is six cells wide and leaves room for two
        // choices; the short play button moves this to 3 and leaves room for three.
        int column = 6;
        // Null also while the listing is pending or failed, so those two cases are tested before
        // play.
        const PlayFile* play = fl->usable() ? fileToPlay(fl->files, options.resume) : nullptr;
        if (!fl->ready)
        {
            json b = button("0,3,6,1", "{ico:refresh} Видео готовится… Обновить", refresh);
            b["focus"] = true;
            items.push_back(std::move(b));
        }
        else if (fl->error)
        {
            json b = button("0,3,6,1", "{ico:refresh} Не загрузилось. Повторить", refresh);
            b["focus"] = true;
            items.push_back(std::move(b));
        }
        else if (play)
        {
            column = 3;
            // The episode is named only when this release was played before; a first visit shows
            // the plain word, though the button starts the first episode. A film with episode 0
            // gets the plain word as well.
            bool episodeText = play->episode >= 1 && resumesHere(fl->files, options.resume);
            // The app draws every button alike, so the play button is told by its coloured icon.
            json b = button("0,3,3,1",
                            fmt::format("{{ico:{}:play-arrow}} {}", kAccent,
                                        episodeText ? fmt::format("Смотреть · серия {}", play->episode) : "Смотреть"),
                            "video:" + playURL(base, title.id, fl->files.hash, *play));
            b["playerLabel"] = episodeText ? fmt::format("{} · серия {}", name, play->episode) : name;
            b["focus"] = true;
            items.push_back(std::move(b));
        }
        else
        {
            items.push_back(json{
                {"type", "space"}, {"layout", "0,3,6,1"}, {"title", "Здесь нет видео — выберите другую озвучку или качество"}});
        }

        const bool listed = fl->usable();
        // A usable listing has the last word, even when its value is empty. Until then the
        // viewer's selection counts, and without one the value picked for them.
        auto current = [&](const std::string& fromFiles, const std::string& selected, const std::string& picked)
        {
            if (listed)
                return fromFiles;
            return selected.empty() ? picked : selected;
        };
        const std::string voice = current(fl->files.choice.voice, options.selected.voice, options.picked.voice);
        const std::string quality = current(fl->files.choice.quality, options.selected.quality, options.picked.quality);
        const std::string choose = fmt::format("panel:{}/msx/choose/{}/", base, text::pathEscape(title.id));
        std::vector<json> choices;
        // A choice is offered only when there is more than one value to choose from and the
        // current one is known. The layout stays empty until the loop below knows the column.
        if (!voice.empty() && options.voices.size() > 1)
            choices.push_back(button("", "Озвучка: " + voice, choose + "voice"));
        if (!quality.empty() && options.qualities.size() > 1)
            choices.push_back(button("", "Качество: " + quality, choose + "quality"));
        if (title.kind != "movie" && options.seasons.size() > 1)
            choices.push_back(button("", fmt::format("Сезон {}", options.selected.season), choose + "season"));
        bool anyChoice = false;
        // Voice, quality and season are placed in that order, so the season is what drops out when
        // only two places are free.
        for (json& c : choices)
        {
            if (column >= 12)
                break;
            c["layout"] = fmt::format("{},3,3,1", column);
            items.push_back(std::move(c));
            column += 3;
            anyChoice = true;
        }
        // The message that there is no video cannot be selected, so without a choice the back
        // button has to hold the focus. Column 6 is free then, as that message ends there.
        if (listed && !play && !anyChoice)
            items.push_back(backButton("6,3,3,1"));

        if (listed && title.kind != "movie")
        {
            // The limit assumes that the two episode constants agree with the rows laid out below:
            // two rows of six on the first page, six rows of six on the others.
            const PlayList& list = fl->files;
            // The app drops pages past its limit anyway; episodes beyond them are not written.
            const std::size_t maxEpisodes = kFirstPageEpisodes + (kMaxPages - 1) * static_cast<std::size_t>(kPageEpisodes);
            // Points to the list that takes the next button. It is set anew after each push_back
            // into morePages, which may move the elements.
            json* page = &items;
            int row = 4;
            for (std::size_t j = 0; j < list.episodes.size() && j < maxEpisodes; ++j)
            {
                if (j > 0 && j % kEpisodesPerRow == 0)
                    ++row;
                // Rows 0 to 5 fit on a page. The first page starts at row 4, so episode 13 (j =
                // 12) reaches row 6 and opens the second page at row 0; the third opens at j = 48.
                if (row == 6)
                {
                    morePages.push_back(json::array());
                    page = &morePages.back();
                    row = 0;
                }
                const PlayFile& e = list.episodes[j];
                json b = button(fmt::format("{},{},2,1", 2 * (j % kEpisodesPerRow), row), fmt::format("Серия {}", e.episode),
                                "video:" + playURL(base, title.id, list.hash, e));
                b["playerLabel"] = fmt::format("{} · серия {}", name, e.episode);
                // Marks the one episode last played from this release: a check when it was watched
                // to the end, the play icon otherwise.
                if (resumesHere(list, options.resume) && options.resume->file == e.id)
                {
                    b["stamp"] = options.resume->finished ? "{ico:check}" : "{ico:play-arrow}";
                    b["stampColor"] = kAccent;
                }
                page->push_back(std::move(b));
            }
        }
    }

    json pages = json::array();
    // items is moved away here, so anything meant for the first page has to be added before this
    // line.
    pages.push_back(json{{"items", std::move(items)}});
    for (json& p : morePages)
        pages.push_back(json{{"items", std::move(p)}});
    return json{{"type", "pages"},
                {"headline", name},
                {"flag", kTitleFlag},
                {"background", backgroundOf(base, title)},
                {"pages", std::move(pages)}};
}

} // namespace nemra::tv
