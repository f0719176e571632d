/*
 * Checks the stream with real programs: ffmpeg makes a short clip, FileSeeder seeds it, the engine
 * opens it from the magnet, and ffprobe and mpv read it over HTTP. SetUp prepares the clip and its
 * URL, and the tests then compare what the players, the raw stream and the track list report with
 * what went into the clip.
 */
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "stream/fixture.h"
#include "support/sandbox.h"

namespace nemra::test
{
namespace
{

using namespace std::chrono_literals;

// The shell's command -v exits with 0 when the tool is found. The name goes into the command
// unquoted, so it must be a plain word.
bool have(const char* tool)
{
    return std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) == 0;
}

struct Output
{
    // Stays -1 when the command could not be started or its shell did not exit normally.
    int status = -1;
    std::string text;
};

// Runs a shell command with a hard limit, so a hung player fails the test instead of the run.
Output run(const std::string& cmd, int seconds = 60)
{
    Output out;
    // timeout sends TERM after the limit and KILL 5 s later. It guards one command, so cmd should
    // not be a pipeline. Error output is merged into the text.
    FILE* p = ::popen(fmt::format("timeout -k 5 {} {} 2>&1", seconds, cmd).c_str(), "r");
    if (!p)
        return out;
    std::array<char, 4096> buf{};
    // Reads to the end before pclose, so that the command is not stuck on a full pipe.
    while (auto n = std::fread(buf.data(), 1, buf.size(), p))
        out.text.append(buf.data(), n);
    int st = ::pclose(p);
    out.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// Keeps spaces and & away from the shell; s must not contain a single quote itself.
std::string shellQuote(const std::string& s)
{
    return "'" + s + "'";
}

// A real player reading the stream: a few seconds of Matroska made by ffmpeg, seeded from disk
// by libtorrent and served through /stream/.
class PlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skip returns from SetUp, and the test body is then not run.
        for (const char* tool : {"ffmpeg", "ffprobe", "mpv"})
            if (!have(tool))
                GTEST_SKIP() << tool << " is not installed";
        clip_ = (box_ / "clip.mkv").string();
        // Four seconds at 25 frames with a key frame at least every 25 give the player places to
        // seek to. The one sine input is mapped twice, so the two audio tracks differ by title and
        // language, which the tracks test reads back.
        auto made = run(
            fmt::format("ffmpeg -nostdin -v error -f lavfi -i testsrc=duration=4:size=320x240:rate=25 "
                        "-f lavfi -i sine=frequency=440:duration=4 -map 0:v -map 1:a -map 1:a -c:v libx264 -preset ultrafast "
                        "-g 25 -c:a aac -metadata:s:a:0 title=Дубляж -metadata:s:a:0 language=rus "
                        "-metadata:s:a:1 title=Original -metadata:s:a:1 language=eng -y {}",
                        shellQuote(clip_)));
        ASSERT_EQ(made.status, 0) << made.text;
        ti_ = seeder_.add(clip_, 64 * 1024);
        auto info = svc_.engine().open(Context::background(), seeder_.magnet(*ti_));
        ASSERT_TRUE(info) << info.error().message;
        url_ = fmt::format("{}/stream/{}/0", svc_.base(), info->hash);
        hash_ = info->hash;
    }

    // Destroyed in reverse: the service goes first, then the seeder, and the directory with the
    // clip last.
    Sandbox box_;
    FileSeeder seeder_;
    StreamService svc_;
    std::string clip_, url_, hash_;
    std::shared_ptr<const libtorrent::torrent_info> ti_;
};

TEST_F(PlayerTest, MpvPlaysAndSeeksFfprobeReadsTheDuration)
{
    // csv=p=0 prints the bare number, which std::stod can read.
    auto probe = run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + shellQuote(url_));
    ASSERT_EQ(probe.status, 0) << probe.text;
    EXPECT_NEAR(std::stod(probe.text), 4.0, 0.2) << probe.text;

    const std::string mpv = "mpv --no-config --vo=null --ao=null --really-quiet --msg-level=all=error ";
    auto whole = run(mpv + shellQuote(url_));
    EXPECT_EQ(whole.status, 0) << whole.text;
    // Starts about 2 s in, so data from the middle is needed. The file name after the index must
    // lead to the same file.
    auto seek = run(mpv + "--start=50% --length=1 " + shellQuote(url_ + "/clip.mkv"));
    EXPECT_EQ(seek.status, 0) << seek.text;

    // The bytes served are the file's.
    auto r = svc_.call("GET", "/stream/" + hash_ + "/0");
    EXPECT_EQ(r.body, readFile(clip_));
}

TEST_F(PlayerTest, AudioTracksOfTheStreamedFile)
{
    auto r = svc_.call("GET", "/api/tracks/" + hash_ + "/0");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"([{"number":1,"name":"Дубляж","language":"rus"},{"number":2,"name":"Original","language":"eng"}])"
                      "\n");
}

} // namespace
} // namespace nemra::test
