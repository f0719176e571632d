/*
 * Passes the arguments, without the program name, to the command line runner; a desktop build also
 * fills in the hooks that lead to the daemon, the wait and the window.
 */
#include <iostream>
#include <string>
#include <vector>

#include "server/cli.h"

#ifdef NEMRA_HAS_DESKTOP
#include "desktop/roles.h"
#endif

int main(int argc, char** argv)
{
    // With an argc of 0 there is no program name to skip, and starting at argv + 1 would begin
    // past the range's end.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    nemra::server::CliHooks hooks;
#ifdef NEMRA_HAS_DESKTOP
    hooks.desktop.daemon = [](const std::string& base, nemra::server::ServiceRunner runner)
    {
        return nemra::desktop::runDaemon(base, std::move(runner));
    };
    hooks.desktop.waitGone = [](const std::string& base)
    {
        nemra::desktop::waitGone(base);
    };
    hooks.desktop.window = [](const std::string& url)
    {
        return nemra::desktop::runWindow(url);
    };
#endif
    return nemra::server::runCli(args, std::cout, std::cerr, hooks);
}
