/*
 * Builds the list from which a viewer picks a voice, quality or season for a title. The string
 * what selects the dimension throughout and doubles as the query parameter in each entry's action.
 * needsFiles tells whether the current value has to come from the files, currentChoice works it
 * out, and chooseDocument marks it in the list.
 */
#include "tv/choose.h"

#include <fmt/format.h>

#include "core/text.h"
#include "tv/pages.h"

namespace nemra::tv
{

namespace
{

std::string_view chooseHeadline(std::string_view what)
{
    if (what == "voice")
        return "Озвучка";
    if (what == "quality")
        return "Качество";
    if (what == "season")
        return "Сезон";
    return {};
}

// Seasons become text so that all dimensions share one path; an unknown dimension gives no values.
std::vector<std::string> values(std::string_view what, const release::Options& o)
{
    if (what == "voice")
        return o.voices;
    if (what == "quality")
        return o.qualities;
    std::vector<std::string> out;
    if (what == "season")
    {
        for (int s : o.seasons)
            out.push_back(fmt::format("{}", s));
    }
    return out;
}

std::string selectedValue(std::string_view what, const release::Options& o)
{
    if (what == "voice")
        return o.selected.voice;
    if (what == "quality")
        return o.selected.quality;
    if (what == "season")
        return fmt::format("{}", o.selected.season);
    return {};
}

json panelTemplate()
{
    return json{{"type", "button"}, {"layout", "0,0,8,1"}};
}

} // namespace

// True just for the dimensions that currentChoice can fill from files, and only while the viewer
// has selected nothing.
bool needsFiles(std::string_view what, const release::Options& options)
{
    return selectedValue(what, options).empty() && (what == "voice" || what == "quality");
}

std::string currentChoice(std::string_view what, const release::Options& options, const std::optional<FilesSoon>& files)
{
    std::string v = selectedValue(what, options);
    // An explicit selection wins; the files' own choice only fills a gap, and only when they are
    // usable.
    if (v.empty() && files && files->usable())
    {
        if (what == "voice")
            v = files->files.choice.voice;
        else if (what == "quality")
            v = files->files.choice.quality;
    }
    return v;
}

json chooseDocument(std::string_view base, std::string_view id, std::string_view what, const release::Options& options,
                    std::string_view current)
{
    json items = json::array();
    for (const std::string& v : values(what, options))
    {
        // The value is escaped because it becomes part of a URL, while the label shows it as it
        // is.
        json entry{{"label", what == "season" ? "Сезон " + v : v},
                   {"action", fmt::format("[back|replace:content:{}:{}?{}={}]", kTitleFlag, titleURL(base, id), what,
                                          text::queryEscape(v))}};
        // Compares the bare value, so a current season must be "2" and not "Сезон 2". An empty
        // current marks nothing.
        if (!current.empty() && v == current)
        {
            entry["focus"] = true;
            entry["stamp"] = "{ico:check}";
        }
        items.push_back(std::move(entry));
    }
    // Without values the list would offer nothing to select, so it gets an entry that leads back.
    if (items.empty())
        items.push_back(json{{"label", "{ico:arrow-back} Назад"}, {"action", "back"}});
    return json{
        {"type", "list"}, {"headline", chooseHeadline(what)}, {"template", panelTemplate()}, {"items", std::move(items)}};
}

json chooseNotFoundDocument()
{
    json items = json::array({json{{"type", "space"}, {"title", "Этот фильм больше недоступен"}},
                              json{{"label", "{ico:arrow-back} Назад"}, {"action", "back"}}});
    return json{{"type", "list"}, {"headline", "Не найдено"}, {"template", panelTemplate()}, {"items", std::move(items)}};
}

} // namespace nemra::tv
