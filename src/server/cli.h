#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace nemra::server
{

class Server;
struct ServerOptions;

// "http://127.0.0.1:" and whatever follows the last ':' of the listen value (all of it when
// there is none): the window always reaches its own service over loopback.
std::string localBase(std::string_view listen);

// Runs the service until it fails or stop ends; quit is what the quit endpoint calls.
using ServiceRunner = std::function<Error(std::function<void()> quit, const Context& stop)>;

// The desktop roles, supplied by the window module where the build has one: the service
// module itself never links a GUI toolkit. Each gives an error or none.
struct DesktopRoles
{
    // The tray daemon on the local base address, running the service through the runner.
    std::function<std::optional<Error>(const std::string& base, ServiceRunner runner)> daemon;
    // Returns once no service answers at the base address any more (or after its limit).
    std::function<void(const std::string& base)> waitGone;
    // The window against a service address.
    std::function<std::optional<Error>(const std::string& url)> window;
};

// Seams for tests: where the configuration lives, and a look at the service before it listens.
struct CliHooks
{
    std::optional<std::filesystem::path> configDir;
    std::function<void(ServerOptions&)> tuneServer;
    std::function<void(Server&)> onServer;
    // Empty in a build without the window: the desktop roles then end with a message.
    DesktopRoles desktop;
};

// The service runner of the serve role and the desktop daemon: loads the configuration,
// assembles the service, hands it quit, and serves until listening fails or stop ends; the
// service is destroyed (its databases closed) before it returns.
Error serveWith(std::function<void()> quit, const CliHooks& hooks = {}, const Context& stop = Context::background());

// The program's entry: args are the words after the program name. Writes the version line to
// out and "nemra: <error>" to err; returns the exit status (0 when SIGTERM or SIGINT ended the
// serve role).
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliHooks& hooks = {});

} // namespace nemra::server
