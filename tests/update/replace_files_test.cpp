#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "folder_snapshot.h"
#include "support/sandbox.h"
#include "update/replace_files.h"

using namespace nemra;
namespace fs = std::filesystem;

namespace
{

const std::vector<std::string> kPaths = {"nemra.exe", "mpv/mpv.exe"};

// An installed program and an unpacked release beside it.
class ReplaceFilesTest : public ::testing::Test
{
protected:
    test::Sandbox sandbox;
    fs::path folder = sandbox / "program";
    fs::path source = sandbox / "program" / ".nemra-update-1" / "nemra";

    void SetUp() override
    {
        test::writeFile(folder / "nemra.exe", "old program");
        test::writeFile(folder / "mpv" / "mpv.exe", "old player");
        test::writeFile(folder / "mpv" / "mpv.conf", "settings");
        test::writeFile(source / "nemra.exe", "new program");
        test::writeFile(source / "mpv" / "mpv.exe", "new player");
    }
};

} // namespace

TEST_F(ReplaceFilesTest, SwapsEachFileKeepingTheOldOneAside)
{
    ASSERT_TRUE(update::replaceFiles(source, folder, kPaths));

    auto after = test::snapshot(folder);
    EXPECT_EQ(after["nemra.exe"], "new program");
    EXPECT_EQ(after["nemra.exe.old"], "old program");
    EXPECT_EQ(after["mpv/mpv.exe"], "new player");
    EXPECT_EQ(after["mpv/mpv.exe.old"], "old player");
    EXPECT_EQ(after["mpv/mpv.conf"], "settings");
    EXPECT_FALSE(fs::exists(source / "nemra.exe"));
}

TEST_F(ReplaceFilesTest, SkipsWhatTheReleaseLacksAndReplacesLeftoversOfAnEarlierUpdate)
{
    fs::remove(source / "mpv" / "mpv.exe");
    test::writeFile(folder / "nemra.exe.old", "older program");

    ASSERT_TRUE(update::replaceFiles(source, folder, kPaths));

    auto after = test::snapshot(folder);
    EXPECT_EQ(after["nemra.exe"], "new program");
    EXPECT_EQ(after["nemra.exe.old"], "old program");
    EXPECT_EQ(after["mpv/mpv.exe"], "old player");
    EXPECT_EQ(after.count("mpv/mpv.exe.old"), 0u);
}

TEST_F(ReplaceFilesTest, InstallsIntoAFolderTheOldProgramLacked)
{
    fs::remove_all(folder / "mpv");

    ASSERT_TRUE(update::replaceFiles(source, folder, kPaths));

    auto after = test::snapshot(folder);
    EXPECT_EQ(after["mpv/mpv.exe"], "new player");
    EXPECT_EQ(after.count("mpv/mpv.exe.old"), 0u);
}

// The program is replaced first; then the player can't be, and everything must be put back.
TEST_F(ReplaceFilesTest, AFailureHalfWayPutsEveryReplacedFileBack)
{
    struct Case
    {
        std::string name;
        std::function<void()> breakIt;
        std::string error;
    };
    const std::vector<Case> cases = {
        // The player's ".old" name is taken by a folder that can't be deleted (not empty), so
        // the player can't be moved aside: root is not stopped by permissions, but by this.
        {"old name taken", [&] { test::writeFile(folder / "mpv" / "mpv.exe.old" / "keep", "x"); },
         "moving " + (folder / "mpv" / "mpv.exe").string() + " aside: "},
        // The player's folder is a file, so the player has nowhere to go.
        {"folder is a file",
         [&]
         {
             fs::remove_all(folder / "mpv");
             test::writeFile(folder / "mpv", "not a folder");
         },
         "creating " + (folder / "mpv").string() + ": "},
        // The release holds a folder where the player's file should be.
        {"not a file in the release",
         [&]
         {
             fs::remove(source / "mpv" / "mpv.exe");
             test::writeFile(source / "mpv" / "mpv.exe" / "inner", "x");
         },
         "replacing mpv/mpv.exe: not a file in the archive"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(sandbox.path() / "program");
        SetUp();
        c.breakIt();
        auto before = test::snapshot(folder);

        auto r = update::replaceFiles(source, folder, kPaths);

        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().what().starts_with(c.error)) << r.error().what();
        auto after = test::snapshot(folder);
        // The new program's file went back into the release folder's place or was deleted;
        // only the installed side must be exactly as before.
        for (auto* m : {&before, &after})
            std::erase_if(*m, [](const auto& kv) { return kv.first.starts_with(".nemra-update-1"); });
        EXPECT_EQ(after, before);
        EXPECT_EQ(after["nemra.exe"], "old program");
    }
}
