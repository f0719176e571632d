#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// assembles the service, hands it quit, and serves until listening fails.
Error serveWith(std::function<void()> quit, const CliHooks& hooks = {});

// The program's entry: args are the words after the program name. Writes the version line to
// out and "nemra: <error>" to err; returns the exit status.
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliHooks& hooks = {});

} // namespace nemra::server
