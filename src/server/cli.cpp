/*
 * Picks the program's role from the first argument and turns its outcome into an exit status. No
 * argument or "after-update" starts the desktop daemon, which gets the service as a runner;
 * "serve" runs the service directly until a signal or an error; "ui" opens a window on a given
 * address. Both ways of running the service go through serveWith, which loads the configuration,
 * builds the server, ties the stop context to its shutdown and blocks in run.
 */
#include "server/cli.h"

#include <ostream>
#include <stop_token>

#include <fmt/format.h>

#include "config/config.h"
#include "core/log.h"
#include "core/quote.h"
#include "core/text.h"
#include "core/version.h"
#include "server/descriptor_limit.h"
#include "server/server.h"
#include "server/stop_signals.h"

namespace nemra::server
{
namespace
{

constexpr std::string_view kNoDesktop = "desktop window not available in this build";

// Both the desktop role and serveWith read the configuration through here, so a test's directory
// applies to both.
Result<config::Config> loadConfig(const CliHooks& hooks)
{
    return hooks.configDir ? config::loadFrom(*hooks.configDir) : config::load();
}

} // namespace

std::string localBase(std::string_view listen)
{
    // The last colon is the one before the port, even with an IPv6 host: "[::1]:8080" gives
    // "8080".
    auto colon = listen.rfind(':');
    std::string_view port = colon == std::string_view::npos ? listen : listen.substr(colon + 1);
    return fmt::format("http://127.0.0.1:{}", port);
}

Error serveWith(std::function<void()> quit, const CliHooks& hooks, const Context& stop)
{
    auto cfg = loadConfig(hooks);
    if (!cfg)
        return cfg.error();
    ServerOptions options;
    // Has to run before create, which takes the options by move.
    if (hooks.tuneServer)
        hooks.tuneServer(options);
    auto server = Server::create(*cfg, std::move(options));
    if (!server)
        return server.error();
    (*server)->quit = std::move(quit);
    log::info("starting", {{"cache_mb", cfg->cacheMB}, {"readahead_mb", cfg->readaheadMB}});
    if (hooks.onServer)
        hooks.onServer(**server);
    // Declared after the server, so it is gone before the server is destroyed.
    std::stop_callback onStop(stop.stopToken(), [s = server->get()] { s->shutdown(); });
    // If stop had already been requested, the callback above ran shutdown during its construction,
    // before this call.
    return (*server)->run();
}

int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const CliHooks& hooks)
{
    auto failWith = [&](std::string_view message)
    {
        err << "nemra: " << message << '\n';
        err.flush();
        return 1;
    };
    // The configuration is read first even where the build has no window, so a broken file is
    // reported as such.
    auto desktop = [&](bool afterUpdate)
    {
        auto cfg = loadConfig(hooks);
        if (!cfg)
            return failWith(cfg.error().what());
        if (!hooks.desktop.daemon)
            return failWith(kNoDesktop);
        std::string base = localBase(cfg->listen);
        // After an update the old service may still be answering at this address, so the wait
        // comes before the daemon starts.
        if (afterUpdate && hooks.desktop.waitGone)
            hooks.desktop.waitGone(base);
        // Holds hooks by reference, so it must not be called after runCli's caller lets go of
        // them. Each call loads the configuration again through serveWith.
        ServiceRunner runner = [&hooks](std::function<void()> quit, const Context& stop)
        {
            return serveWith(std::move(quit), hooks, stop);
        };
        if (auto e = hooks.desktop.daemon(base, std::move(runner)))
            return failWith(e->what());
        return 0;
    };

    if (args.empty())
        return desktop(false);
    const std::string& word = args[0];
    if (word == "after-update")
        return desktop(true);
    if (word == "serve")
    {
        StopSignals signals; // before the service starts its threads
        raiseDescriptorLimit();
        // With a null quit, the quit endpoint answers 403 in this role.
        Error e = serveWith(nullptr, hooks, signals.stopped());
        // A signal decides the outcome: whatever serveWith returned is dropped and the status is
        // 0. Without one, its return counts as a failure with status 1.
        if (signals.signal() != 0)
        {
            log::info("stopped", {{"signal", signalName(signals.signal())}});
            return 0;
        }
        return failWith(e.what());
    }
    if (word == "ui")
    {
        if (args.size() < 2)
            return failWith("usage: nemra ui <server url>");
        if (!hooks.desktop.window)
            return failWith(kNoDesktop);
        if (auto e = hooks.desktop.window(args[1]))
            return failWith(e->what());
        return 0;
    }
    if (word == "version" || word == "--version")
    {
        out << "nemra " << programVersion() << '\n';
        out.flush();
        return 0;
    }
    return failWith(fmt::format("unknown command {}; usage: nemra [serve | ui <url>]", text::quote(word)));
}

} // namespace nemra::server
