// From the play action to mpv's first decoded frame: the window's preload dialog, the preload
// through the service, the track listing and mpv's start, on a fresh clip each round seeded
// from 127.0.0.1. mpv runs as the window starts it, plus a null video and audio output and a
// control socket through which the first frame is seen and playback is ended.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>

#include "desktop/application.h"
#include "desktop/playback.h"
#include "desktop/ui.h"
#include "live_service.h"
#include "support/sandbox.h"
#include "swarm/file_seeder.h"

using namespace nemra;
namespace fs = std::filesystem;

namespace
{

constexpr int kRounds = 5;

// The value of an mpv property over its control socket, or null when mpv is not answering.
nlohmann::json property(const fs::path& socket, const std::string& name)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", socket.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    {
        ::close(fd);
        return nullptr;
    }
    std::string cmd = name == "quit" ? R"({"command":["quit"]})"
                                       "\n"
                                     : fmt::format(R"({{"command":["get_property","{}"]}})"
                                                   "\n",
                                                   name);
    (void)::write(fd, cmd.data(), cmd.size());
    std::string reply;
    std::array<char, 4096> buf{};
    timeval tv{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (reply.find("\"error\"") == std::string::npos || reply.back() != '\n')
    {
        auto n = ::read(fd, buf.data(), buf.size());
        if (n <= 0)
            break;
        reply.append(buf.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    for (std::size_t from = 0; from < reply.size();)
    {
        auto nl = reply.find('\n', from);
        auto j = nlohmann::json::parse(reply.substr(from, nl - from), nullptr, false);
        if (!j.is_discarded() && j.contains("error"))
            return j.contains("data") ? j["data"] : nlohmann::json();
        from = nl == std::string::npos ? reply.size() : nl + 1;
    }
    return nullptr;
}

} // namespace

int main()
{
    test::Sandbox box;
    setenv("XDG_CONFIG_HOME", (box / "config").c_str(), 1);
    auto app = desktop::makeApplication();
    auto socket = box / "mpv.sock";
    fs::create_directories(box / "program" / "mpv");
    test::writeFile(box / "program" / "mpv" / "mpv",
                    fmt::format("#!/bin/sh\nexec mpv --vo=null --ao=null --input-ipc-server='{}' \"$@\"\n", socket.string()));
    fs::permissions(box / "program" / "mpv" / "mpv", fs::perms::owner_all);

    test::FileSeeder seeder;
    test::LiveService service;
    desktop::Ui ui(service.url());
    desktop::Playback playback(ui, {box / "program", ""});
    ui.window()->show();

    std::vector<double> ms;
    for (int round = 0; round < kRounds; ++round)
    {
        // A clip of its own each round, so nothing of it is in the service's memory yet.
        auto clip = box / fmt::format("clip{}.mkv", round);
        auto make = fmt::format("ffmpeg -nostdin -v error -f lavfi -i testsrc=duration=20:size=1280x720:rate=25 -f lavfi "
                                "-i sine=frequency={}:duration=20 -c:v libx264 -preset ultrafast -g 50 -c:a aac -y '{}'",
                                300 + 40 * round, clip.string());
        if (std::system(make.c_str()) != 0)
        {
            std::puts("player: ffmpeg failed");
            return 1;
        }
        auto ti = seeder.add(clip.string(), 256 * 1024);
        auto info = ui.client().open({"magnet", seeder.magnet(*ti)});
        if (!info)
        {
            std::printf("player: open: %s\n", info.error().what().c_str());
            return 1;
        }
        desktop::PlayTarget target;
        target.title.title = "bench";
        target.hash = info->hash;
        bool done = false;
        target.onDone = [&]
        {
            done = true;
        };

        auto clicked = std::chrono::steady_clock::now();
        auto actions = playback.actions();
        actions.prepare(actions.dialog({}, target.title), target);
        bool played = QTest::qWaitFor(
            [&]
            {
                auto frame = property(socket, "estimated-frame-number");
                return frame.is_number() && frame.get<int>() > 0;
            },
            30000);
        auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - clicked).count();
        if (!played)
        {
            std::puts("player: mpv showed no frame within 30 s");
            return 1;
        }
        ms.push_back(took);
        // Past the three seconds that tell a failed start, then closed as a viewer would.
        QTest::qWait(3500);
        property(socket, "quit");
        QTest::qWaitFor([&] { return done; }, 20000);
        fs::remove(socket);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("player: play action to mpv's first frame (preload included), %d rounds: median %.0f ms, max %.0f ms "
                "(target < 1500 ms)\n",
                kRounds, ms[ms.size() / 2], ms.back());
    return 0;
}
