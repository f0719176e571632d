#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace nemra::desktop
{

// One player the window can start: its name ("mpv" or "VLC"), the file to run, and how it is
// told the title to show and the address to play.
struct Player
{
    std::string name;
    std::filesystem::path path;
    std::function<std::vector<std::string>(const std::string& title, const std::string& address)> args;
};

// Where players are looked for: the program's own folder and the executable search path
// (entries separated as the system separates them).
struct PlayerSearch
{
    std::filesystem::path programDir;
    std::string searchPath;

    // The running program's folder and the process's PATH.
    static PlayerSearch current();
};

// The text shown when no player is found, which names the site to get the program again from.
std::string noPlayerText();
// Whether e is the missing player error (its text is shown to the viewer as it is).
bool isNoPlayer(const Error& e);
// The reinstall advice when a found player does not start.
std::string playerStartFailedText();

// mpv's resume files for the window's streams: "watch_later" in the program's configuration
// folder, or in the temporary folder when the system names no configuration folder.
std::filesystem::path watchLaterDir();

// mpv's options for the stream: the title, resume files in our own folder, a generous cache for
// a stream that stalls while pieces arrive, and only errors on its output.
std::vector<std::string> mpvArgs(const std::string& title, const std::string& address);
std::vector<std::string> vlcArgs(const std::string& title, const std::string& address);

// The first player found: mpv shipped with the program, then mpv on the search path, then VLC.
Result<Player> findPlayer(const PlayerSearch& where = PlayerSearch::current());

} // namespace nemra::desktop
