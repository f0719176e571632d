#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace nemra::test
{

// A fresh temporary directory, removed with everything in it when the Sandbox goes away.
class Sandbox
{
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Polls pred every few milliseconds until it holds or the timeout passes; returns pred().
bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& content);

// The shared fixtures folder beside the project (tracker pages and data); the environment
// variable NEMRA_SHARED_DIR, when set, names another one. Tests that need it skip without it on
// a developer's machine, but fail on CI (see onCI).
std::filesystem::path sharedDir();

// True when the environment says CI=true: a fixture missing there is a broken checkout, and a
// skip would let the tests that need it pass unseen.
bool onCI();

} // namespace nemra::test

// Ends the current test's set-up when a shared fixture is missing: a failure on CI, a skip
// elsewhere. Only for SetUp() or a test body (it returns from the function).
#define NEMRA_REQUIRE_FIXTURE(present, where)                                                                                  \
    do                                                                                                                         \
    {                                                                                                                          \
        if (!(present))                                                                                                        \
        {                                                                                                                      \
            if (::nemra::test::onCI())                                                                                         \
                FAIL() << "fixture not found in " << (where) << " (CI=true: the tests that need it must run)";                 \
            GTEST_SKIP() << "fixture not found in " << (where);                                                                \
        }                                                                                                                      \
    } while (false)
