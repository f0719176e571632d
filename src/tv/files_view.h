#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "release/choice.h"

namespace nemra::tv
{

// What the TV pages need of the playable files of a title's picked release. The service maps
// its file listing onto these, so the pages stay plain data.
struct PlayFile
{
    int id = 0; // index in the torrent
    int season = 0;
    int episode = 0;
    std::string label;
    std::int64_t size = 0;
};

struct PlayList
{
    std::string hash; // the opened torrent's info-hash
    std::optional<PlayFile> movie;
    std::vector<PlayFile> episodes; // in play order
    release::Choice choice;         // the voice and quality the list was made with
};

// The file listing after a short wait: not ready while it is still being worked out (it goes
// on in the background), ready with an error when it failed.
struct FilesSoon
{
    bool ready = false;
    std::optional<std::string> error;
    PlayList files;

    [[nodiscard]] bool usable() const { return ready && !error; }
};

} // namespace nemra::tv
