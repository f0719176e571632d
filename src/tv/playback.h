#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "release/choice.h"
#include "state/types.h"

namespace nemra::tv
{

// The preferences to store from a title page's query: the stored ones with "voice" and
// "quality" replaced by their first values and "season" by its first value as an integer (0
// when not a number), each only when present. Nothing to store when none of the three is
// there; other keys (the app adds "v" and "t" to every request) do not count.
std::optional<state::Prefs> titleQuery(const state::Prefs& stored, release::QueryValues query);

// What a play request asks for, read from its query.
struct PlayRequest
{
    std::string hash;
    int file = 0;
    int season = 0;
    int episode = 0;
};

// The play request when hash has 40 hexadecimal digits and file is an integer; season and episode
// read as 0 when absent or not numbers.
std::optional<PlayRequest> parsePlay(release::QueryValues query);

// The progress to store when playback of this file starts: from 0, except that reopening the
// same unfinished file keeps its position and length.
state::Progress playProgress(std::string_view titleId, const PlayRequest& play, const std::optional<state::Progress>& stored);

// Where the play request sends the player: the stream of the file.
std::string streamLocation(std::string_view base, const PlayRequest& play);

} // namespace nemra::tv
