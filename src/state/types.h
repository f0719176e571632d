#pragma once

#include <cstdint>
#include <string>

#include "catalog/types.h"

namespace nemra::state
{

// The viewer's preferred voice, quality and season for one title; what they pick next time.
struct Prefs
{
    std::string voice;   // "voice": a voice label, may be empty
    std::string quality; // "quality": "4K", "1080p", "720p", "SD" or empty
    int season = 0;      // "season": 0 for none

    bool operator==(const Prefs&) const = default;
};

// How far the viewer got in one title: the torrent and file last played and the position in it.
struct Progress
{
    std::string titleId;      // "title_id"
    std::string hash;         // "hash": info-hash of the torrent
    int file = 0;             // "file": index in that torrent's file list
    int season = 0;           // "season": 0 for none
    int episode = 0;          // "episode": 0 for a film or an unknown episode
    double position = 0;      // "position": seconds
    double duration = 0;      // "duration": seconds, 0 when unknown
    bool finished = false;    // "finished": the viewer reached the end
    std::int64_t updated = 0; // "updated": Unix seconds of the last write, set by the store

    bool operator==(const Progress&) const = default;
};

// One entry of the row of titles to continue watching.
struct ContinueItem
{
    catalog::Title title; // without its overview
    Progress progress;
};

} // namespace nemra::state
