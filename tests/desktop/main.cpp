// The desktop tests need one toolkit application for the whole process, made before any test.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include <QApplication>

#include "desktop/application.h"
#include "support/sandbox.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The toolkit wants a private runtime folder; a test run may have none.
    nemra::test::Sandbox runtime;
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr)
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto app = nemra::desktop::makeApplication();
    return RUN_ALL_TESTS();
}
