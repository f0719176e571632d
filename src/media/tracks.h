#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/error.h"
#include "media/byte_stream.h"

namespace nemra::media
{

// An audio track of a Matroska file. Number counts audio tracks only, from 1, in file order:
// the numbering mpv's audio track option uses, not the file's own track numbers.
struct Track
{
    int number = 0;
    std::string name;
    std::string language;

    bool operator==(const Track&) const = default;
};

void to_json(nlohmann::ordered_json& j, const Track& t);
void from_json(const nlohmann::ordered_json& j, Track& t);

// How much of a file's head is searched for its track list.
inline constexpr std::uint64_t kTrackSearchLimit = 8 * 1024 * 1024;

// The audio tracks of a Matroska or WebM file, read from its head up to the Tracks element.
// Errors: "not a Matroska file", "no track list before the media data", or the stream's own.
Result<std::vector<Track>> audioTracks(const Context& ctx, ByteStream& in);

// The reply of the track listing for a file named name (its path in the torrent): an empty
// array for other kinds of file and on any error, null when the file has no audio track, else
// the tracks. Reads at most kTrackSearchLimit bytes of in.
nlohmann::ordered_json trackListing(const Context& ctx, std::string_view name, ByteStream& in);

// The Number of the first track whose name matches the voice label, or 0.
int trackFor(const std::vector<Track>& tracks, std::string_view voice);

// Lower case without blanks, '-', '_' and '.', so that "Red Head Sound" meets "RedHead.Sound".
std::string squash(std::string_view s);

// Lower-level pieces, exposed for tests.

struct ElementHeader
{
    std::uint32_t id = 0;
    std::uint64_t size = 0;
    bool unknownSize = false; // the size's value bits were all ones
    std::size_t length = 0;   // bytes taken by the identifier and the size
};

// Reads one element header from the stream; a malformed one is "not a Matroska file".
Result<ElementHeader> element(const Context& ctx, ByteStream& in);
// Reads one element header from the start of buf, taking the size as written; nullopt when buf
// holds no complete, well-formed header.
std::optional<ElementHeader> elementAt(std::string_view buf);
// The audio tracks in the body of a Tracks element.
std::vector<Track> parseTracks(std::string_view body);

} // namespace nemra::media
