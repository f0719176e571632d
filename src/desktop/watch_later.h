#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nemra::desktop
{

// What mpv's resume file of a stream says: where the viewer stopped and which audio track was
// chosen during playback (0: left as it was started).
struct WatchLater
{
    int aid = 0;
    bool found = false;
    double start = 0;

    bool operator==(const WatchLater&) const = default;
};

// The name mpv gives the resume file of address: the MD5 of its bytes in upper-case hex.
std::string watchLaterName(std::string_view address);
// Reads "key=value" lines; "aid" and "start" count, a later line overriding an earlier one, a
// value that is not a number reading as 0. Found is set.
WatchLater parseWatchLater(std::string_view text);
// The resume file of address in dir (watchLaterDir() by default); not found when it can't be
// read.
WatchLater watchLater(std::string_view address);
WatchLater watchLater(std::string_view address, const std::filesystem::path& dir);

} // namespace nemra::desktop
