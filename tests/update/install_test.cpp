/*
 * Runs whole updates against a sandboxed program folder: a local site publishes a signed zip, and
 * Controller::install downloads, verifies, unpacks and swaps it in through an Updater. Results are
 * judged by the outcome shown to the viewer, snapshots of the folder and the captured log. A
 * successful swap keeps the replaced files as ".old" until update::cleanup runs at the next start,
 * while a failure before the swap must leave the folder unchanged. The last tests cover the check
 * for a writable folder and the built-in release key.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/platform.h"
#include "folder_snapshot.h"
#include "release_site.h"
#include "support/log_capture.h"
#include "update/controller.h"
#include "update/signature.h"
#include "update/texts.h"
#include "update/updater.h"
#include "zip_builder.h"

using namespace nemra;
using nemra::test::HttpRequest;
using nemra::test::HttpResponse;
using nemra::test::ReleaseSite;
using nemra::test::ZipEntry;
namespace fs = std::filesystem;

namespace
{

// Publishing, installing and the archive's path on the site all use this one value; they have to
// agree for the download to be found.
const std::string kVersion = "v0.3.0";

// An installed program (this system's file names) and the download site with its releases.
class InstallTest : public ::testing::Test
{
protected:
    ReleaseSite release;
    test::Sandbox sandbox;
    // Initialised from sandbox, so it has to stay declared after it.
    fs::path folder = sandbox / "program";
    const std::string program = platform::programFileName();
    // A relative path and not a bare name: the snapshots below expect its folder, "mpv", as an
    // entry of its own.
    const std::string player = platform::shippedPlayerFileName();

    void SetUp() override
    {
        test::writeFile(folder / program, "old program");
        test::writeFile(folder / player, "old player");
        // Not part of any release, so an update has to leave it alone.
        test::writeFile(folder / "notes.txt", "the viewer's own file");
    }

    // Each call builds a new Updater for the same folder and site; keep it in a local for as long
    // as the Controller made from it is in use.
    update::Updater updater() { return update::Updater(release.client, release.site(folder)); }

    // The release as the maker packs it: everything under "nemra", one file not installed.
    std::string releaseZip(const std::string& programBytes, std::vector<ZipEntry> extra = {})
    {
        std::vector<ZipEntry> entries = {{"nemra/", "", ZipEntry::Kind::Folder},
                                         {"nemra/" + program, programBytes},
                                         {"nemra/" + player, "new player"},
                                         {"nemra/README.txt", "not installed"}};
        // Extras follow the ordinary entries, so a bad one comes after entries that are acceptable
        // by themselves.
        entries.insert(entries.end(), extra.begin(), extra.end());
        return test::makeZip(entries);
    }

    // Looks at the top level of the program folder only, by name prefix, since the rest of the
    // name can vary.
    bool tempFolderLeft()
    {
        return std::ranges::any_of(fs::directory_iterator(folder),
                                   [](const auto& e) { return e.path().filename().string().starts_with(".nemra-update-"); });
    }
};

} // namespace

TEST_F(InstallTest, SwapsTheFilesStartsTheNewProgramAndTheNextStartRemovesTheOldOnes)
{
    // The install really starts the program it has put in place, so the new program must be a
    // working executable and not just some text.
    const std::string standIn = test::readFile(NEMRA_STAND_IN);
    ASSERT_FALSE(standIn.empty());
    release.publish(kVersion, releaseZip(standIn));
    auto u = updater();
    update::Controller controller(u);
    std::vector<double> progress;
    int restarting = 0;

    auto outcome = controller.install(
        Context::background(), kVersion, [&](double f) { progress.push_back(f); }, [&] { ++restarting; });

    ASSERT_EQ(outcome.kind, update::Outcome::Kind::Restarting) << outcome.title << ": " << outcome.text;
    EXPECT_EQ(restarting, 1);
    ASSERT_FALSE(progress.empty());
    // Progress may repeat a value but never go back, and it has to end at exactly 1.
    EXPECT_TRUE(std::ranges::is_sorted(progress));
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    // The new program started, from the program's folder, with the one word.
    ASSERT_TRUE(test::waitFor([&] { return fs::exists(folder / "started-with.txt"); }, std::chrono::seconds(10)));
    EXPECT_EQ(test::readFile(folder / "started-with.txt"), "after-update\n");
    // The started program wrote this file, not the install, so it goes before the snapshot is
    // compared.
    fs::remove(folder / "started-with.txt");

    // The comparison is exact, so it also shows that README.txt was not installed and that no
    // temporary folder is left. Both replaced files are still there under ".old".
    auto after = test::snapshot(folder);
    EXPECT_EQ(after, (std::map<std::string, std::string>{{program, standIn},
                                                         {program + ".old", "old program"},
                                                         {"mpv", "<folder>"},
                                                         {player, "new player"},
                                                         {player + ".old", "old player"},
                                                         {"notes.txt", "the viewer's own file"}}));
    // The zip's content alone doesn't make a file startable; the owner's execute bit has to be set
    // as well.
    EXPECT_EQ(fs::status(folder / program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

    // The next start.
    update::cleanup(folder);
    // Only the two ".old" files have gone; the new files and the viewer's own one stay.
    EXPECT_EQ(test::snapshot(folder),
              (std::map<std::string, std::string>{
                  {program, standIn}, {"mpv", "<folder>"}, {player, "new player"}, {"notes.txt", "the viewer's own file"}}));
}

// Every way the install can fail before the swap: the viewer is told to download by hand, the
// installed program is exactly as it was, and the temporary folder is gone.
TEST_F(InstallTest, AFailedInstallLeavesTheProgramAsItWas)
{
    struct Case
    {
        std::string name;
        std::function<void()> publish;
        // Part of the log line, not of the text shown: the viewer gets the same advice in every
        // case, and only the log tells the causes apart.
        std::string error;
    };
    const std::string good = releaseZip("new program");
    // Must match the address the updater asks for, or the replies set for this path below would
    // never be served.
    const std::string archivePath = "/downloads/" + kVersion + "/" + update::archive();
    const std::vector<Case> cases = {
        {"signature missing", [&] { release.publish(kVersion, good, ReleaseSite::Signature::Missing); },
         "archive signature: 404 Not Found"},
        {"signed with another key", [&] { release.publish(kVersion, good, ReleaseSite::Signature::OtherKey); },
         "archive signature does not match"},
        {"signature of other bytes", [&] { release.publish(kVersion, good, ReleaseSite::Signature::OtherBytes); },
         "archive signature does not match"},
        {"signature cut short",
         [&]
         {
             release.publish(kVersion, good);
             // Set after publish(), so that this reply takes the place of the published signature.
             // At 63 bytes it is one short of an Ed25519 signature.
             release.server.route("GET", archivePath + ".sig",
                                  [](const HttpRequest&) { return HttpResponse::text(200, std::string(63, 's')); });
         },
         "archive signature: 63 bytes instead of 64"},
        {"archive missing",
         [&]
         {
             release.publish(kVersion, good);
             release.server.route("GET", archivePath, [](const HttpRequest&) { return HttpResponse::text(404, "gone"); });
         },
         "загрузка: 404 Not Found"},
        {"download breaks off",
         [&]
         {
             release.publish(kVersion, good);
             // The handler keeps its own copy of the archive, so it doesn't depend on this
             // function's locals.
             release.server.route("GET", archivePath,
                                  [good](const HttpRequest&)
                                  {
                                      auto r = HttpResponse::text(200, good, "application/zip");
                                      // Half of the archive is sent and then the reply stops, so
                                      // the failure comes in the middle of the body and not from
                                      // the status.
                                      r.truncateBodyAt = good.size() / 2;
                                      return r;
                                  });
         },
         "загрузка прервалась"},
        // Signed by the maker, so only the unpacking stands in the way.
        {"entry climbing out",
         [&] {
             release.publish(kVersion, releaseZip("new program", {{"../../evil", "x"}}));
         },
         "bad path in archive: ../../evil"},
        {"link entry",
         [&] {
             // For a link entry the content is the link's target.
             release.publish(kVersion, releaseZip("new program", {{"nemra/lib", "/usr/lib", ZipEntry::Kind::Link}}));
         },
         "symbolic link in archive: nemra/lib"},
        {"not a zip archive", [&] { release.publish(kVersion, "an archive in name only"); }, "archive: "},
    };
    // Taken once for all the cases, so anything one failed install left behind would make the
    // later ones fail too.
    const auto before = test::snapshot(folder);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.publish();
        // A new capture for each case, made before the install, keeps the line count below to this
        // case alone.
        test::LogCapture logs;
        auto u = updater();
        update::Controller controller(u);
        int restarting = 0;

        // The progress callback is empty here, so install() has to work without one.
        auto outcome = controller.install(Context::background(), kVersion, {}, [&] { ++restarting; });

        EXPECT_EQ(outcome.kind, update::Outcome::Kind::Failed);
        EXPECT_EQ(outcome.title, "Не удалось обновить");
        EXPECT_EQ(outcome.text, "Скачайте новую версию на 127.0.0.1.");
        // The restart callback must not run when there is nothing new to start.
        EXPECT_EQ(restarting, 0);
        EXPECT_EQ(test::snapshot(folder), before);
        // The temporary folder sits inside the program folder, so two steps up from it is the
        // sandbox. That is outside the snapshot and needs its own check.
        EXPECT_FALSE(fs::exists(sandbox / "evil"));
        auto lines = logs.lines();
        // Fatal, because the checks below read lines[0]; one failure must log exactly one line.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("WARN update err="), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.error), std::string::npos) << lines[0];
    }
}

TEST_F(InstallTest, ANewProgramThatDoesNotStartLeavesTheAdviceToReopen)
{
    // A release with the player only: the old program stays, and it is no executable.
    release.publish(kVersion, test::makeZip({{"nemra/" + player, "new player"}}));
    test::LogCapture logs;
    auto u = updater();
    update::Controller controller(u);

    // Both callbacks are empty, which install() has to accept.
    auto outcome = controller.install(Context::background(), kVersion, {}, {});

    EXPECT_EQ(outcome.kind, update::Outcome::Kind::InstalledNotRestarted);
    EXPECT_EQ(outcome.title, "Обновление установлено");
    EXPECT_EQ(outcome.text, "Закройте nemra и откройте его снова — запустится новая версия.");
    EXPECT_EQ(test::readFile(folder / program), "old program");
    // A file gets an ".old" copy only when the release replaces it, and this release brings no
    // program.
    EXPECT_FALSE(fs::exists(folder / (program + ".old")));
    // The failed restart comes after the swap and doesn't undo it, so the new player stays in
    // place.
    EXPECT_EQ(test::readFile(folder / player), "new player");
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("WARN restart after update err="), std::string::npos) << lines[0];
}

TEST_F(InstallTest, SupportedOnlyWhereTheProgramsFolderTakesNewFiles)
{
    auto u = updater();
    ASSERT_TRUE(u.supported());
    // Whatever the check creates to try out the folder must be gone when it returns.
    EXPECT_FALSE(tempFolderLeft());

    // Root writes anywhere permissions allow, so the folder is made unusable another way.
    update::Site gone = release.site(sandbox / "no-such-folder");
    update::Updater nowhere(release.client, gone);
    auto r = nowhere.supported();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().what(), "нет прав на запись в папку с программой — обновите через установщик с сайта");
}

TEST(ReleaseKey, TheBuiltInKeyIsAnEd25519KeyThatRefusesForeignSignatures)
{
    // The signature has the full 64 bytes, so it is refused by the verification itself and not for
    // its length.
    auto r = update::verifySignature(update::kReleasePublicKey, "an archive", std::string(64, '\0'));
    ASSERT_FALSE(r);
    // Not "release key: ...": the key itself was read and accepted.
    EXPECT_EQ(r.error().what(), "archive signature does not match");
}
