/*
 * Checks how entry names in an archive become paths, and how a whole archive is unpacked below a
 * folder. The Inside tests feed names straight to the mapping. The Unzip tests build archives in
 * memory with makeZip(), unpack them into a sandbox and compare the resulting tree through
 * listing(), so a stray file shows up as well as a missing one.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "update/unzip.h"
#include "zip_builder.h"

using namespace nemra;
using nemra::test::ZipEntry;
namespace fs = std::filesystem;

namespace
{

// Everything under root, as relative paths; folders end with '/', links with '@'.
std::vector<std::string> listing(const fs::path& root)
{
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
    {
        auto rel = fs::relative(e.path(), root).generic_string();
        // Asked before is_directory(), which follows links and would report a link to a folder as
        // a folder.
        if (e.is_symlink())
            rel += '@';
        else if (e.is_directory())
            rel += '/';
        out.push_back(rel);
    }
    // Directory iteration has no specified order, so sorting is what lets the tests compare
    // against a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(Inside, RefusesEveryNameThatLeavesTheFolder)
{
    test::Sandbox sandbox;
    const auto folder = sandbox / "tmp";
    // Names that resolve to the folder itself, such as "", "./" and "nemra/..", are refused too.
    // So is any backslash or colon here, even in "nemra\\nemra.exe", which would stay inside if
    // the backslash were read as a separator.
    for (std::string name : {"../x.exe", "nemra/../../x.exe", "nemra/../..", "..", "./../x", "/etc/x.exe", "//x", "..\\x.exe",
                             "nemra\\..\\..\\x.exe", "nemra\\nemra.exe", "C:/x.exe", "C:x.exe", "c:\\x.exe",
                             "nemra/nemra.exe:stream", "", ".", "./", "nemra/..", "nemra/../"})
    {
        auto r = update::inside(folder, name);
        ASSERT_FALSE(r) << "accepted \"" << name << "\" as " << r->string();
        EXPECT_EQ(r.error().what(), "bad path in archive: " + name);
    }
}

TEST(Inside, MapsNamesThatStayInsideBelowTheFolder)
{
    test::Sandbox sandbox;
    const auto folder = sandbox / "tmp";
    // Dots and doubled slashes are resolved before the result is compared: in "nemra/x/../mpv.exe"
    // the ".." cancels "x". A trailing slash is dropped, which matters because fs::path treats
    // "mpv/" and "mpv" as different. "..nemra" is an ordinary name, since only a whole ".."
    // element climbs.
    const std::vector<std::pair<std::string, fs::path>> cases = {
        {"nemra/nemra.exe", folder / "nemra" / "nemra.exe"},
        {"nemra/mpv/", folder / "nemra" / "mpv"},
        {"./nemra//mpv/./mpv.exe", folder / "nemra" / "mpv" / "mpv.exe"},
        {"nemra/x/../mpv.exe", folder / "nemra" / "mpv.exe"},
        {"..nemra", folder / "..nemra"},
    };
    for (const auto& [name, want] : cases)
    {
        auto r = update::inside(folder, name);
        ASSERT_TRUE(r) << name << ": " << r.error().what();
        EXPECT_EQ(*r, want) << name;
    }
}

TEST(Unzip, UnpacksFoldersAndFilesInOrder)
{
    test::Sandbox sandbox;
    const auto folder = sandbox / "tmp";
    fs::create_directory(folder);
    // "nemra/mpv" and "nemra/doc" have no entries of their own, so unpacking must create the
    // parents of what it writes.
    auto zip = test::makeZip({{"nemra/", "", ZipEntry::Kind::Folder},
                              {"nemra/nemra", "program"},
                              {"nemra/mpv/mpv", "player"},
                              {"nemra/doc/empty/", "", ZipEntry::Kind::Folder}});

    auto r = update::unzip(zip, folder);

    ASSERT_TRUE(r) << r.error().what();
    EXPECT_EQ(listing(folder), (std::vector<std::string>{"nemra/", "nemra/doc/", "nemra/doc/empty/", "nemra/mpv/",
                                                         "nemra/mpv/mpv", "nemra/nemra"}));
    EXPECT_EQ(test::readFile(folder / "nemra" / "nemra"), "program");
    // makeZip() sets no mode on plain files, so the executable bits expected here don't come from
    // an attribute the test chose.
    EXPECT_EQ(fs::status(folder / "nemra" / "nemra").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(folder / "nemra" / "mpv").permissions(), fs::perms(0755));
}

TEST(Unzip, StopsAtAnEntryThatWouldLandOutsideOrLinkElsewhere)
{
    struct Case
    {
        ZipEntry bad;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"../x.exe", "evil"}, "bad path in archive: ../x.exe"},
        {{"nemra/../../x.exe", "evil"}, "bad path in archive: nemra/../../x.exe"},
        {{"/tmp/x.exe", "evil"}, "bad path in archive: /tmp/x.exe"},
        {{"..\\x.exe", "evil"}, "bad path in archive: ..\\x.exe"},
        {{"C:/x.exe", "evil"}, "bad path in archive: C:/x.exe"},
        {{"../escaped/", "", ZipEntry::Kind::Folder}, "bad path in archive: ../escaped/"},
        // A link inside the folder that points out of it, then a file written through it.
        {{"nemra/out", "../..", ZipEntry::Kind::Link}, "symbolic link in archive: nemra/out"},
        {{"nemra/nemra", "/bin/sh", ZipEntry::Kind::Link}, "symbolic link in archive: nemra/nemra"},
    };
    for (const auto& c : cases)
    {
        test::Sandbox sandbox;
        // Two levels below the sandbox root, so that a climbing entry would still land where
        // listing() looks: "../x.exe" from "program/tmp" would become "program/x.exe". The link
        // "nemra/out" to "../.." also leads to "program", so writing "nemra/out/x.exe" through it
        // would show up there.
        const auto folder = sandbox / "program" / "tmp";
        fs::create_directories(folder);
        // The good entry in front shows that unpacking had begun, and the one behind shows that it
        // stopped at the bad entry instead of skipping it.
        auto zip = test::makeZip({{"nemra/first", "fine"}, c.bad, {"nemra/out/x.exe", "through the link"}});

        auto r = update::unzip(zip, folder);

        ASSERT_FALSE(r) << c.bad.name;
        EXPECT_EQ(r.error().what(), c.error);
        // The entry before the bad one was unpacked, nothing after it, and nothing outside.
        EXPECT_EQ(listing(sandbox.path()),
                  (std::vector<std::string>{"program/", "program/tmp/", "program/tmp/nemra/", "program/tmp/nemra/first"}))
            << c.bad.name;
    }
}

TEST(Unzip, RefusesWhatIsNotAZipArchive)
{
    test::Sandbox sandbox;
    // Starts with the signature of a zip local file header, so looking at the first four bytes is
    // not enough to refuse it.
    auto r = update::unzip("PK\x03\x04 but not really a zip archive", sandbox.path());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().what().starts_with("archive: ")) << r.error().what();
    EXPECT_TRUE(fs::is_empty(sandbox.path()));
}
