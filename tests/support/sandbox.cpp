/*
 * Gives tests a throwaway directory, a polling wait, whole-file reads and writes, and the lookup
 * of the shared fixtures.
 */
#include "support/sandbox.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <stdlib.h>

namespace nemra::test
{

Sandbox::Sandbox()
{
    // mkdtemp() replaces the X's in place, so afterwards tmpl holds the real path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "nemra-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

Sandbox::~Sandbox()
{
    std::error_code ec;
    // A test may have made the directory read-only, which would block removing its entries. Errors
    // go to ec because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!pred())
    {
        // Asking once more catches a condition that came true during the last sleep.
        if (std::chrono::steady_clock::now() >= until)
            return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::filesystem::path& p, const std::string& content)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

std::filesystem::path sharedDir()
{
    // A variable that is set but empty counts as unset, leaving the compiled-in path.
    if (const char* dir = std::getenv("NEMRA_SHARED_DIR"); dir && *dir)
        return dir;
    return NEMRA_SHARED_DIR;
}

bool onCI()
{
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

} // namespace nemra::test
