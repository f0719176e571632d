#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QString>

#include "catalog/types.h"
#include "trackers/release.h"

namespace nemra::desktop
{

// What to play: one file of one torrent, for a title (whose id is empty for a tracker search).
struct PlayTarget
{
    catalog::Title title;
    std::string hash;
    int file = 0;
    int season = 0;  // 0 when unknown
    int episode = 0; // 0 when unknown
    std::string voice;
    // Runs on the event thread after the player ended normally.
    std::function<void()> onDone;
};

// The modal "getting the video ready" dialog as the pages see it: a status line with a
// fraction, or a spinner for a value below 0, and the viewer's cancel.
class PlayDialog
{
public:
    virtual ~PlayDialog() = default;
    virtual void setStatus(const QString& text, double value) = 0;
    // Read on any thread.
    [[nodiscard]] virtual bool cancelled() const = 0;
    virtual void hide() = 0;
};

// How the pages start playback. The window gives them the real player launch; tests give
// recorders.
struct PlayActions
{
    // Shows the dialog for the title, its line naming the subtitle when one is given.
    std::function<std::shared_ptr<PlayDialog>(const QString& subtitle, const catalog::Title& title)> dialog;
    // Preloads the target's file with the dialog showing progress, then plays it.
    std::function<void(std::shared_ptr<PlayDialog> dialog, const PlayTarget& target)> prepare;
    // Opens a tracker release, then plays its only video or lists its videos.
    std::function<void(const trackers::Release& release, const catalog::Title& title)> open;
};

} // namespace nemra::desktop
