#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalog/types.h"
#include "release/options.h"
#include "tv/files_view.h"

namespace nemra::test
{

inline constexpr const char* kBase = "http://192.168.1.5:9200";
inline const std::string kHash = "0123456789abcdef0123456789abcdef01234567";

// One title as the TV pages see it: the catalog entry, its watch options and the file listing.
struct TvCase
{
    std::string name;
    catalog::Title title;
    release::Options options;
    std::optional<tv::FilesSoon> files;
};

catalog::Title film();
catalog::Title series();
catalog::Title anime();

// n episodes of season 1, file ids 10, 11, …
std::vector<tv::PlayFile> episodes(int n);

// The table every document is checked against: a film, a series with two seasons and progress
// in episode 4, an anime, a title with no release, and each state of the file listing.
std::vector<TvCase> tvCases();

} // namespace nemra::test
