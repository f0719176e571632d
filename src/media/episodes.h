#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/types.h"

namespace nemra::media
{

// One file of a torrent as its path reads: the season and episode numbers found in it (0 when
// none) and the name to show. Special marks openings, endings, trailers and other extras.
struct Episode
{
    engine::FileEntry file;
    int season = 0;
    int number = 0;
    std::string name;
    bool special = false;
};

struct SeasonGroup
{
    int season = 0;
    std::vector<Episode> episodes; // ascending number
};

// How a torrent's files split into numbered episodes and extras. When the numbers can't be
// trusted (repeated, or too few of them), numbered is false and both lists are empty.
struct Grouping
{
    std::vector<SeasonGroup> groups; // ascending season
    std::vector<Episode> extras;     // ascending byte order of name
    bool numbered = false;
};

// The file's last path element without its extension and bracketed tags, dots and underscores
// as blanks; the element itself when nothing would be left.
std::string cleanName(std::string_view path);

// The season (from the folders or the file name) and episode number of a file.
Episode parseEpisode(const engine::FileEntry& file);

Grouping groupEpisodes(const std::vector<engine::FileEntry>& files);

} // namespace nemra::media
