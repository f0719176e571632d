#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "catalog/types.h"
#include "desktop/play_actions.h"
#include "desktop/player.h"
#include "engine/types.h"
#include "media/tracks.h"
#include "trackers/release.h"

class QWidget;

namespace nemra::desktop
{

class Client;
class PlayerDialog;
class Ui;

// The road from a file of a torrent to a running player and back to stored
// progress: the preload behind the dialog, the player's start and its watch,
// the resume file read when it ends. Each playback keeps its own dialog and
// tasks; the window does not limit how many run.
class Playback
{
public:
    // A player that ends this soon after its start did not play: the viewer sees
    // a failure.
    static constexpr std::chrono::seconds kQuickExit{3};

    explicit Playback(Ui& ui, PlayerSearch where = PlayerSearch::current());

    // What the pages call: play a target, open a tracker release.
    [[nodiscard]] PlayActions actions();

    // Preloads the file's head with its progress in the dialog, then plays.
    void prepare(const std::shared_ptr<PlayerDialog>& dialog, const PlayTarget& target);
    // Finds and starts the player on the stream and follows it to its end.
    void play(const std::shared_ptr<PlayerDialog>& dialog, const std::vector<media::Track>& tracks, const PlayTarget& target);
    // Opens a tracker release and plays its only video, or lists its videos.
    void open(const trackers::Release& release, const catalog::Title& title);
    // The videos of a raw release, as episodes when their names number them.
    QWidget* rawFilesPage(const std::string& hash, const std::string& name, const std::vector<engine::FileEntry>& files,
                          const catalog::Title& title);

private:
    void playFile(const QString& subtitle, const catalog::Title& title, const std::string& hash, int file);

    Ui& ui_;
    PlayerSearch where_;
};

// After mpv ended: the position from its resume file as the title's progress
// (finished when there is none after a long watch), and the voice of an audio
// track chosen inside the player as the title's preference. Nothing for a title
// without identifier.
void remember(Client& client, const std::string& address, const std::vector<media::Track>& tracks,
              std::chrono::steady_clock::duration elapsed, const PlayTarget& target);

} // namespace nemra::desktop
