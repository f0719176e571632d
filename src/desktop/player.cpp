/*
 * Finds an external player for a stream and decides how it is started. findPlayer walks a fixed
 * list of candidates, lookUp checks each one against the disk, and the first hit comes back with
 * the argument builder that fits its name. When nothing is found, the error carries noPlayerText,
 * and isNoPlayer knows it by that same text. No result is kept, so each search looks at the disk
 * again.
 */
#include "desktop/player.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/platform.h"
#include "update/site.h"

namespace nemra::desktop
{
namespace fs = std::filesystem;

namespace
{

#ifdef _WIN32
constexpr char kPathSeparator = ';';
#else
constexpr char kPathSeparator = ':';
#endif

bool isExecutableFile(const fs::path& p)
{
    std::error_code ec;
    if (!fs::is_regular_file(p, ec))
        return false;
#ifdef _WIN32
    return true;
#else
    auto perms = fs::status(p, ec).permissions();
    // A failed status gives unknown permissions, which have the execute bits set, so ec must be
    // checked as well.
    return !ec && (perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none;
#endif
}

// A path with a folder must name an executable file; a bare name is looked up on the search
// path, the first folder that holds it winning.
std::optional<fs::path> lookUp(const fs::path& candidate, std::string_view searchPath)
{
    if (candidate.has_parent_path())
    {
        if (isExecutableFile(candidate))
            return candidate;
        return std::nullopt;
    }
    std::size_t from = 0;
    // The bound is inclusive so that the last entry ends the loop cleanly: "a:b" gives from = 0,
    // then 2, then 4, which is past size 3.
    while (from <= searchPath.size())
    {
        std::size_t to = searchPath.find(kPathSeparator, from);
        if (to == std::string_view::npos)
            to = searchPath.size();
        std::string_view dir = searchPath.substr(from, to - from);
        // An empty entry is skipped; joined with the name it would give a bare relative path and
        // match a file in the working directory.
        if (!dir.empty() && isExecutableFile(fs::path(dir) / candidate))
            return fs::path(dir) / candidate;
        from = to + 1;
    }
    return std::nullopt;
}

} // namespace

PlayerSearch PlayerSearch::current()
{
    PlayerSearch where;
    if (auto exe = platform::executablePath())
    {
        std::error_code ec;
        // Links are resolved first, so a program started through a symlink looks beside its real
        // file; if that fails, the unresolved path serves.
        auto real = fs::canonical(*exe, ec);
        where.programDir = (ec ? *exe : real).parent_path();
    }
    // getenv gives null for an unset variable, and a string must not be assigned from null.
    if (const char* path = std::getenv("PATH"))
        where.searchPath = path;
    return where;
}

std::string noPlayerText()
{
    return fmt::format("Не найден встроенный плеер. Скачайте nemra заново с {}.", update::kDownloadHost);
}

bool isNoPlayer(const Error& e)
{
    return e.what() == noPlayerText();
}

std::string playerStartFailedText()
{
    return fmt::format("Не получилось открыть плеер. Переустановите nemra с {}.", update::kDownloadHost);
}

fs::path watchLaterDir()
{
    auto base = platform::userConfigDir();
    return (base ? *base : platform::tempDir()) / "nemra" / "watch_later";
}

std::vector<std::string> mpvArgs(const std::string& title, const std::string& address)
{
    // --watch-later-directory, not its newer alias: mpv before 0.37 stops at an option it does
    // not know, and Debian 12 ships 0.35.
    return {
        "--force-media-title=" + title,
        "--save-position-on-quit",
        "--watch-later-directory=" + watchLaterDir().string(),
        "--hwdec=auto-safe",
        "--cache=yes",
        "--demuxer-max-bytes=256MiB",
        "--msg-level=all=error",
        address,
    };
}

std::vector<std::string> vlcArgs(const std::string& title, const std::string& address)
{
    // --play-and-exit ends VLC's process with the stream instead of leaving its window open.
    return {"--meta-title=" + title, "--play-and-exit", address};
}

Result<Player> findPlayer(const PlayerSearch& where)
{
    // The shipped player's name tells this system's executable suffix: "mpv.exe" or "mpv".
    fs::path shipped = platform::shippedPlayerFileName();
    std::string mpvFile = shipped.filename().string();
    struct Candidate
    {
        const char* name;
        fs::path path;
    };
    std::vector<Candidate> candidates;
    // With an empty folder these joins would turn into relative paths or a bare name, and no
    // longer mean the program's own folder.
    if (!where.programDir.empty())
    {
        candidates.push_back({"mpv", where.programDir / shipped});
        candidates.push_back({"mpv", where.programDir / mpvFile});
    }
    candidates.push_back({"mpv", mpvFile});
#ifdef _WIN32
    candidates.push_back({"VLC", R"(C:\Program Files\VideoLAN\VLC\vlc.exe)"});
    candidates.push_back({"VLC", R"(C:\Program Files (x86)\VideoLAN\VLC\vlc.exe)"});
    candidates.push_back({"VLC", "vlc.exe"});
#else
    candidates.push_back({"VLC", "vlc"});
#endif
    for (const Candidate& c : candidates)
    {
        auto found = lookUp(c.path, where.searchPath);
        if (!found)
            continue;
        Player p{c.name, *found, {}};
        // The name alone picks the options: a candidate called anything but "mpv" gets VLC's.
        if (p.name == "mpv")
            p.args = mpvArgs;
        else
            p.args = vlcArgs;
        return p;
    }
    return fail(noPlayerText());
}

} // namespace nemra::desktop
