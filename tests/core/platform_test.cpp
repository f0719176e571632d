/*
 * Checks the per-user directory lookup against a table of environment settings, and the temp and
 * executable paths against the real file system. Each table row sets three variables through a
 * guard that lives for one loop pass, so both lookups run while the row's values are in force and
 * the old values are back before the next row.
 */
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/platform.h"

namespace fs = std::filesystem;
namespace platform = nemra::platform;

namespace
{

// Sets or clears environment variables for one test and restores them afterwards.
class EnvGuard
{
public:
    void set(const char* name, const char* value)
    {
        // A second set of the same name leaves the first record alone, so the destructor puts back
        // the value from before the test.
        if (!saved_.contains(name))
        {
            const char* old = std::getenv(name);
            // The value is copied because a later setenv may invalidate the pointer from getenv.
            // An empty optional means the variable was unset, which differs from set to "".
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvGuard()
    {
        for (const auto& [name, value] : saved_)
        {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

} // namespace

TEST(Platform, UserDirsFollowXdgThenHome)
{
    struct Case
    {
        // A null pointer unsets the variable and "" sets it to empty; the table expects the same
        // result from both.
        const char* xdgConfig;
        const char* xdgCache;
        const char* home;
        std::optional<fs::path> config;
        std::optional<fs::path> cache;
    };
    const Case cases[] = {
        {"/x/conf", "/x/cache", "/home/u", fs::path("/x/conf"), fs::path("/x/cache")},
        {nullptr, nullptr, "/home/u", fs::path("/home/u/.config"), fs::path("/home/u/.cache")},
        // A relative XDG value is not trusted.
        {"rel/conf", "", "/home/u", fs::path("/home/u/.config"), fs::path("/home/u/.cache")},
        {nullptr, nullptr, nullptr, std::nullopt, std::nullopt},
        {"", nullptr, "", std::nullopt, std::nullopt},
        {"/only/conf", nullptr, nullptr, fs::path("/only/conf"), std::nullopt},
    };
    for (const auto& c : cases)
    {
        EnvGuard env;
        env.set("XDG_CONFIG_HOME", c.xdgConfig);
        env.set("XDG_CACHE_HOME", c.xdgCache);
        env.set("HOME", c.home);
        EXPECT_EQ(platform::userConfigDir(), c.config);
        EXPECT_EQ(platform::userCacheDir(), c.cache);
    }
}

TEST(Platform, TempDirAndExecutable)
{
    auto tmp = platform::tempDir();
    EXPECT_TRUE(fs::is_directory(tmp)) << tmp;

    auto exe = platform::executablePath();
    ASSERT_TRUE(exe);
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_TRUE(fs::is_regular_file(*exe)) << *exe;
    EXPECT_EQ(exe->filename(), "nemra_core_tests");
}
