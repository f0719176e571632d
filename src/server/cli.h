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

// Seams for tests: where the configuration lives, and a look at the service before it listens.
struct CliHooks
{
    std::optional<std::filesystem::path> configDir;
    std::function<void(ServerOptions&)> tuneServer;
    std::function<void(Server&)> onServer;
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
