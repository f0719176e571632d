/*
 * Turns an error into a message for the viewer: the text is lowered and searched for each row's
 * phrases from the top, the first hit deciding, with a general message when nothing matches.
 */
#include "desktop/human.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/log.h"
#include "desktop/player.h"

namespace nemra::desktop
{
namespace
{

struct Row
{
    // Unused slots stay empty. Phrases must be in lower case, since they are compared with lowered
    // text.
    std::array<std::string_view, 5> phrases;
    std::string_view message;
};

// Order matters: a text naming both a missing release and a 404 is about the release.
constexpr std::array<Row, 4> kRows = {{
    {{"no peers answered", "no data from peers", "no magnet", "did not open in time", "no release"},
     "Это видео сейчас не загружается. Попробуйте другую озвучку или качество — или загляните позже."},
    {{"refused", "connection reset"}, "nemra не отвечает. Закройте окно и откройте nemra снова."},
    {{"not open", "404"}, "Видео больше недоступно. Выберите другую озвучку или качество."},
    {{"timeout", "deadline"}, "Сервер долго не отвечает. Проверьте интернет и попробуйте ещё раз."},
}};

constexpr std::string_view kOther = "Что-то пошло не так. Попробуйте ещё раз.";

} // namespace

std::string human(const Error& e)
{
    log::warn("shown to the viewer", {{"err", e.what()}});
    // The one message that is already the viewer's own words.
    if (isNoPlayer(e))
        return e.what();
    std::string lower = e.what();
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const Row& row : kRows)
    {
        // An empty phrase would be found in any text, so without the check the first row with a
        // free slot would match whatever reaches it.
        for (std::string_view p : row.phrases)
            if (!p.empty() && lower.find(p) != std::string::npos)
                return std::string(row.message);
    }
    return std::string(kOther);
}

} // namespace nemra::desktop
