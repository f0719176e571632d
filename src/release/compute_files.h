#pragma once

#include <functional>
#include <span>

#include "catalog/types.h"
#include "core/context.h"
#include "core/error.h"
#include "engine/types.h"
#include "release/files.h"
#include "release/options.h"
#include "trackers/release.h"

namespace nemra::release
{

// A release that opened and its torrent.
struct Opened
{
    trackers::Release release;
    engine::TorrentInfo info;
};

// Opens the first of the given releases that will open (see openFirst).
using OpenFirst = std::function<Result<Opened>(const Context& ctx, std::span<const trackers::Release> releases)>;

// How many of the ranked releases are tried at once.
inline constexpr std::size_t kReleasesTried = 3;

// The playable files of the title's best release under these options: "trackers unavailable:
// ..." or "no release found" when there is none, the opening's error, or "no video in the
// release". A film gives its largest video file, a series its episodes of the chosen season
// and its extras, or every video in path order when the file names carry no usable numbers.
Result<Files> computeFiles(const Context& ctx, const catalog::Title& title, const Options& options, const OpenFirst& openFirst);

// The listing of an opened release, without opening anything.
Result<Files> listFiles(const catalog::Title& title, const Options& options, const Opened& opened);

} // namespace nemra::release
