// The player's pieces that need no service: the resume file, the video filter, the command
// lines and the search for a player.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/human.h"
#include "desktop/player.h"
#include "desktop/videos.h"
#include "desktop/watch_later.h"
#include "playback_support.h"
#include "support/sandbox.h"

using namespace nemra::desktop;
using nemra::test::Sandbox;
namespace fs = std::filesystem;

// The parser takes text and does not touch the disk, so each case compares a whole WatchLater:
// audio track, whether a file was found, and start in seconds. Zero stands for a value that is
// missing or can't be read.
TEST(WatchLaterFile, ReadsTheLastStartAndAudioTrack)
{
    struct Case
    {
        const char* name;
        std::string text;
        WatchLater want;
    };
    // Text that was parsed counts as found even when it is empty. "start=7=8" is split into
    // "start" and "7=8", which is not a number, so the start is 0 while the next line still gives
    // track 4. The line of 70000 characters stops the reading, so the start of 3 before it is kept
    // and the "aid=2" after it is never seen.
    const Case cases[] = {
        {"as mpv writes it", "# http://x/stream/h/0\nstart=312.480000\naid=2\nvolume=80\n", {2, true, 312.48}},
        {"start only", "start=5.000000\n", {0, true, 5}},
        {"later lines win", "start=1\naid=1\nstart=2.5\naid=3\n", {3, true, 2.5}},
        {"split at the first '='", "start=7=8\naid=4\n", {4, true, 0}},
        {"not numbers", "start=soon\naid=auto\n", {0, true, 0}},
        {"aid off", "aid=no\nstart=10\n", {0, true, 10}},
        {"no line feed at the end", "aid=5", {5, true, 0}},
        {"empty", "", {0, true, 0}},
        {"lines without '='", "start\naid 2\n", {0, true, 0}},
        {"a line too long ends the reading", "start=3\n" + std::string(70000, 'x') + "\naid=2\n", {0, true, 3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseWatchLater(c.text), c.want);
    }
}

TEST(WatchLaterFile, FoundUnderTheUpperCaseMd5OfTheAddress)
{
    Sandbox dir;
    const std::string address = "http://127.0.0.1:9200/stream/0123456789abcdef0123456789abcdef01234567/0";
    // A fixed pair of address and name. mpv looks for its resume file under this name, so a change
    // in how the address is hashed or written would lose the saved positions.
    EXPECT_EQ(watchLaterName(address), "0E5BE2FF8A4894A63E622697F522922F");
    EXPECT_EQ(watchLater(address, dir.path()), WatchLater{}) << "no file: not found";
    nemra::test::writeFile(dir / "0E5BE2FF8A4894A63E622697F522922F", "start=42.000000\naid=2\n");
    EXPECT_EQ(watchLater(address, dir.path()), (WatchLater{2, true, 42}));
    // One more character gives another hash and so another name. The file written above must not
    // be taken for this address.
    EXPECT_EQ(watchLater(address + "x", dir.path()).found, false);

    // The checks so far passed the folder in. Only the default folder depends on the environment,
    // so it is redirected just for the last one.
    nemra::test::ConfigHome home;
    EXPECT_EQ(watchLaterDir(), home.path() / "nemra" / "watch_later");
}

TEST(Videos, ByExtensionOfTheLastPathElement)
{
    struct Case
    {
        const char* path;
        bool video;
    };
    // Case is ignored and only the end of the last path element counts. A bare "mkv" has no
    // extension, "x.mkv.part" ends in another one, and a folder called "Film.mkv" does not make
    // its contents videos.
    const Case cases[] = {
        {"Movie.MKV", true},
        {"a/b/film.mp4", true},
        {"x.avi", true},
        {"x.mov", true},
        {"x.m4v", true},
        {"x.wmv", true},
        {"x.ts", true},
        {"x.m2ts", true},
        {"x.webm", true},
        {"x.srt", false},
        {"x.mka", false},
        {"mkv", false},
        {"Film.mkv/readme", false},
        {"Film.mkv/cover.jpg", false},
        {"x.mkv.part", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isVideo(c.path), c.video) << c.path;

    // The videos are picked out and sorted by path in byte order, where capital "B" (66) comes
    // before small "a" (97). Each entry keeps its own id and size: "S/a.mkv" moves to place 1 but
    // is still file 2 with size 20.
    std::vector<nemra::engine::FileEntry> files = {
        {0, "S/b.mkv", 10}, {1, "S/cover.jpg", 1}, {2, "S/a.mkv", 20}, {3, "S/B.mkv", 30}, {4, "S/sub/a.srt", 1}};
    auto videos = videosOf(files);
    std::vector<std::string> paths;
    for (const auto& v : videos)
        paths.push_back(v.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"S/B.mkv", "S/a.mkv", "S/b.mkv"})) << "byte order";
    EXPECT_EQ(videos[1].id, 2);
    EXPECT_EQ(videos[1].size, 20);
}

TEST(PlayerCommandLine, MpvAndVlcArguments)
{
    // mpvArgs puts the resume folder into its options, so the environment has to be redirected
    // before the expected path is built and the arguments are made.
    nemra::test::ConfigHome home;
    auto dir = (home.path() / "nemra" / "watch_later").string();
    EXPECT_EQ(
        mpvArgs("Дюна · Серия 2", "http://127.0.0.1:9200/stream/h/3"),
        (std::vector<std::string>{"--force-media-title=Дюна · Серия 2", "--save-position-on-quit",
                                  "--watch-later-directory=" + dir, "--hwdec=auto-safe", "--cache=yes",
                                  "--demuxer-max-bytes=256MiB", "--msg-level=all=error", "http://127.0.0.1:9200/stream/h/3"}));
    // VLC gets no resume options, only the title, the order to quit at the end, and the address,
    // which comes last for both players.
    EXPECT_EQ(vlcArgs("Дюна", "http://a/stream/h/0"),
              (std::vector<std::string>{"--meta-title=Дюна", "--play-and-exit", "http://a/stream/h/0"}));
}

TEST(PlayerSearch, FirstFoundInTheFixedOrder)
{
    Sandbox program;
    Sandbox bin;
    Sandbox bin2;
    // The search path has the form of PATH: folders joined by colons, with the earlier one
    // searched first.
    const std::string path = bin.path().string() + ":" + bin2.path().string();
    auto script = [](const fs::path& p)
    {
        nemra::test::writeScript(p, "exit 0");
    };

    // Nothing anywhere: the message naming the site, shown to the viewer as it is.
    auto none = findPlayer({program.path(), path});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().what(), "Не найден встроенный плеер. Скачайте nemra заново с nemra.app.");
    // human has to pass this message through unchanged, because it is already worded for the
    // viewer.
    EXPECT_EQ(human(none.error()), none.error().what());

    struct Step
    {
        const char* name;
        std::function<void()> add;
        std::string player;
        fs::path path;
    };
    // The steps build on each other: what one adds stays for the next, so each new player has to
    // win over all those before it. The order from weakest to strongest is VLC on the path, mpv on
    // the path, mpv beside the program, and mpv in its own folder.
    const Step steps[] = {
        {"VLC on the search path", [&] { script(bin2 / "vlc"); }, "VLC", bin2 / "vlc"},
        {"mpv on the search path wins over VLC, the first folder first",
         [&]
         {
             script(bin2 / "mpv");
             script(bin / "mpv");
         },
         "mpv", bin / "mpv"},
        // A file that can't be run is no player.
        {"not executable beside the program", [&] { nemra::test::writeFile(program / "mpv", "x"); }, "mpv", bin / "mpv"},
        {"beside the program",
         [&]
         {
             fs::remove(program / "mpv");
             script(program / "mpv");
         },
         "mpv", program / "mpv"},
        // On this system the shipped player's folder and the file beside the program share a
        // name, so the folder takes the file's place.
        {"shipped in its own folder",
         [&]
         {
             // A file and a folder can't share the name "mpv", so the script from the step before
             // has to go before the folder can be made.
             fs::remove(program / "mpv");
             script(program / "mpv" / "mpv");
         },
         "mpv", program / "mpv" / "mpv"},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.name);
        s.add();
        auto found = findPlayer({program.path(), path});
        ASSERT_TRUE(found) << found.error().what();
        EXPECT_EQ(found->name, s.player);
        EXPECT_EQ(found->path, s.path);
        // The player found brings its own way to build a command line. It has to be the one that
        // goes with its name, or mpv's options would be handed to VLC.
        auto args = found->args("T", "http://a/stream/h/0");
        EXPECT_EQ(args, s.player == "mpv" ? mpvArgs("T", "http://a/stream/h/0") : vlcArgs("T", "http://a/stream/h/0"));
    }
}
