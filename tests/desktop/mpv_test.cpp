// The real mpv, started by the window on a clip streamed through the real
// service from a loopback seeder. The player's arguments are the window's own;
// the stand-in in the program's folder only adds what a machine without screen
// and sound needs, and a control socket through which the test ends playback as
// a viewer would.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDialog>
#include <QTest>

#include "desktop/playback.h"
#include "desktop/ui.h"
#include "desktop/watch_later.h"
#include "live_service.h"
#include "playback_support.h"
#include "swarm/file_seeder.h"

using namespace std::chrono_literals;
using namespace nemra::desktop;
namespace fs = std::filesystem;

namespace
{

bool have(const char* tool)
{
    return std::system(fmt::format("command -v {} >/dev/null 2>&1", tool).c_str()) == 0;
}

// One JSON command over mpv's control socket; its reply line, or "" when mpv is
// not there.
std::string mpvCommand(const fs::path& socket, const std::string& command)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", socket.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    {
        ::close(fd);
        return {};
    }
    std::string line = command + "\n";
    (void)::write(fd, line.data(), line.size());
    std::string reply;
    std::array<char, 4096> buf{};
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // mpv may send events first; the reply is the line with "error".
    while (true)
    {
        auto n = ::read(fd, buf.data(), buf.size());
        if (n <= 0)
            break;
        reply.append(buf.data(), static_cast<std::size_t>(n));
        auto at = reply.find("\"error\"");
        if (at != std::string::npos && reply.find('\n', at) != std::string::npos)
            break;
    }
    ::close(fd);
    std::size_t start = 0;
    while (start < reply.size())
    {
        auto nl = reply.find('\n', start);
        std::string one = reply.substr(start, nl - start);
        if (one.find("\"error\"") != std::string::npos)
            return one;
        start = nl == std::string::npos ? reply.size() : nl + 1;
    }
    return {};
}

double playbackTime(const fs::path& socket)
{
    auto reply = mpvCommand(socket, R"({"command":["get_property","playback-time"]})");
    if (reply.empty())
        return -1;
    auto j = nlohmann::json::parse(reply, nullptr, false);
    if (j.is_discarded() || !j.contains("data") || !j["data"].is_number())
        return -1;
    return j["data"].get<double>();
}

} // namespace

TEST(RealMpv, PlaysTheStreamAndTheStoredProgressIsItsResumeFile)
{
    for (const char* tool : {"ffmpeg", "mpv"})
        if (!have(tool))
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
    nemra::test::ConfigHome home;
    nemra::test::Sandbox media;
    nemra::test::Sandbox program;
    auto clip = media / "clip.mkv";
    // Long enough to outlive the three seconds that tell a failed start, two
    // voices to choose.
    std::string make = fmt::format("ffmpeg -nostdin -v error -f lavfi -i "
                                   "testsrc=duration=30:size=320x240:rate=25 -f lavfi -i "
                                   "sine=frequency=440:duration=30 -map 0:v -map 1:a -map 1:a "
                                   "-c:v libx264 -preset ultrafast -g 25 -c:a aac "
                                   "-metadata:s:a:0 title=Дубляж -metadata:s:a:0 language=rus "
                                   "-metadata:s:a:1 title=Original "
                                   "-metadata:s:a:1 language=eng -y '{}'",
                                   clip.string());
    ASSERT_EQ(std::system(make.c_str()), 0);

    auto socket = program / "mpv.sock";
    nemra::test::writeScript(program / "mpv" / "mpv",
                             fmt::format("exec mpv --vo=null --ao=null --input-ipc-server='{}' \"$@\"", socket.string()));

    nemra::test::FileSeeder seeder;
    auto ti = seeder.add(clip.string(), 64 * 1024);
    auto& service = nemra::test::sharedService();
    Ui ui(service.url());
    Playback playback(ui, PlayerSearch{program.path(), ""});
    ui.window()->show();

    auto info = ui.client().open({"magnet", seeder.magnet(*ti)});
    ASSERT_TRUE(info) << info.error().what();
    auto shelves = ui.client().home();
    ASSERT_TRUE(shelves && !shelves->empty() && !shelves->front().titles.empty());

    PlayTarget target;
    target.title = shelves->front().titles.front();
    target.hash = info->hash;
    target.file = 0;
    target.voice = "Original";
    bool done = false;
    target.onDone = [&]
    {
        done = true;
    };
    auto actions = playback.actions();
    actions.prepare(actions.dialog({}, target.title), target);

    // mpv plays: its clock runs, on the voice's audio track.
    double t = -1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (t = playbackTime(socket)) > 0; }, 30000)) << "mpv did not start playing";
    auto aid = nlohmann::json::parse(mpvCommand(socket, R"({"command":["get_property","aid"]})"));
    EXPECT_EQ(aid["data"], 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return playbackTime(socket) > 5; }, 20000));
    for (auto* d : ui.window()->findChildren<QDialog*>())
        EXPECT_FALSE(d->isVisible()) << "the dialog goes once the player runs";

    // The viewer switches to the other voice, then closes the player.
    auto switched = nlohmann::json::parse(mpvCommand(socket, R"({"command":["set_property","aid",1]})"));
    EXPECT_EQ(switched["error"], "success");
    mpvCommand(socket, R"({"command":["quit"]})");
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));

    std::string address = ui.client().streamURL(info->hash, 0);
    WatchLater resume = watchLater(address);
    ASSERT_TRUE(resume.found) << "mpv wrote no resume file under " << watchLaterDir();
    EXPECT_GT(resume.start, 4.0);
    EXPECT_EQ(resume.aid, 1) << "the track chosen in the player, read back as the window reads it";
    auto items = ui.client().continueWatching();
    ASSERT_TRUE(items) << items.error().what();
    const nemra::state::ContinueItem* item = nullptr;
    for (const auto& i : *items)
        if (i.title.id == target.title.id)
            item = &i;
    ASSERT_NE(item, nullptr) << "no progress stored for " << target.title.id;
    EXPECT_EQ(item->progress.hash, info->hash);
    EXPECT_EQ(item->progress.file, 0);
    EXPECT_NEAR(item->progress.position, resume.start, 1e-6);
    EXPECT_FALSE(item->progress.finished);
}
