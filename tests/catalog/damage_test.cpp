/*
 * Checks that opening a catalog recovers from a damaged database file. Each case lays out a fresh
 * database from the same large snapshot, closes it, damages the file and opens it again with the
 * same options. The second open must then serve full data, and the folder and the captured log
 * must show exactly one file set aside and one warning, or neither for the undamaged case.
 */
#include <random>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "fixture.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

using namespace nemra;
using namespace nemra::catalog;
using namespace nemra::catalog::test;
using nemra::test::LogCapture;
using nemra::test::Sandbox;
namespace fs = std::filesystem;

namespace
{

// Big enough (a few megabytes) that 64 KiB in the middle of the file lands on table pages.
Snapshot bulkySnapshot()
{
    // The generated ids run from m10000 to m12999, clear of the small snapshot's m1 to m8. The
    // overviews alone add 3000 * 600 = 1.8 million bytes, which keeps the file above the size the
    // test asserts.
    Snapshot s = smallSnapshot();
    for (int i = 0; i < 3000; ++i)
    {
        Title t = makeTitle("m" + std::to_string(10000 + i), "movie", "Фильм номер " + std::to_string(i), 1 + i % 97, 6.5, 400,
                            {"драма"}, 1990 + i % 30, "Film number " + std::to_string(i));
        t.overview = std::string(600, 'x');
        s.titles.push_back(std::move(t));
    }
    return s;
}

std::string noise(std::size_t n)
{
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 gen(7);
    std::string out(n, '\0');
    for (auto& c : out)
        c = static_cast<char>(gen());
    return out;
}

// Mode "r+b" writes in place without truncating, so the bytes around the range survive. A failed
// ASSERT here leaves only this helper, not the calling test.
void overwrite(const fs::path& p, std::uintmax_t at, const std::string& bytes)
{
    std::FILE* f = std::fopen(p.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, static_cast<long>(at), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

std::vector<fs::path> setAside(const fs::path& dir)
{
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("catalog.db.damaged-"))
            out.push_back(e.path());
    return out;
}

} // namespace

// The database is a cache of the built-in snapshot: a damaged file must neither stop the
// service nor leave it answering empty lists, but be moved aside, reported and laid out again.
TEST(CatalogDamage, DamagedFileIsSetAsideReportedAndLaidOutAgain)
{
    struct Case
    {
        std::string name;
        std::function<void(const fs::path&)> damage;
        bool damaged;
    };
    // The middle offset is rounded down to a multiple of 4096: a file of 5,000,000 bytes gives
    // 2,500,000 / 4096 = 610, and so offset 2,498,560.
    const Case cases[] = {
        {"sound file", [](const fs::path&) {}, false},
        {"64 KiB of garbage in the middle",
         [](const fs::path& p) { overwrite(p, fs::file_size(p) / 2 / 4096 * 4096, noise(64 << 10)); }, true},
        {"truncated to a third", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 3); }, true},
        {"garbage throughout", [](const fs::path& p) { overwrite(p, 0, noise(fs::file_size(p))); }, true},
        {"header overwritten", [](const fs::path& p) { overwrite(p, 0, noise(100)); }, true},
    };
    const Snapshot snap = bulkySnapshot();
    const std::string gz = gzip(snapshotJSON(snap));
    for (const Case& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        Sandbox box;
        const fs::path path = box / "catalog.db";
        OpenOptions o{.path = path, .snapshotGzip = gz};
        {
            // The inner scope closes this catalog before the damage is done, so the second open
            // starts from the file alone.
            auto first = Catalog::open(Context::background(), o);
            ASSERT_TRUE(first) << first.error().what();
        }
        ASSERT_GT(fs::file_size(path), 1u << 20);
        tc.damage(path);
        // Measured after the damage, because truncation changes the size and the file set aside
        // must match the damaged one.
        const auto damagedSize = fs::file_size(path);

        // Capturing starts only now, so the lines checked below exclude those of the first layout.
        LogCapture log;
        auto c = Catalog::open(Context::background(), o);
        ASSERT_TRUE(c) << c.error().what();
        auto ctx = Context::background();
        auto found = (*c)->search(ctx, "бэтмен", 60);
        ASSERT_TRUE(found) << found.error().what();
        EXPECT_EQ(found->size(), 2u);
        auto page = (*c)->browse(ctx, {.kind = "movie", .limit = 500});
        ASSERT_TRUE(page) << page.error().what();
        EXPECT_EQ(page->size(), 500u);
        // The title generated for i = 42; its long overview shows that the bulk rows are whole
        // again, not just the small snapshot's.
        auto title = (*c)->get(ctx, "m10042");
        ASSERT_TRUE(title) << title.error().what();
        EXPECT_EQ(title->value_or(Title{}).overview, std::string(600, 'x'));

        auto aside = setAside(box.path());
        std::vector<std::string> warnings;
        for (const auto& line : log.lines())
            if (line.find(" WARN ") != std::string::npos)
                warnings.push_back(line);
        // The control case: reopening a sound file must neither move it nor warn.
        if (!tc.damaged)
        {
            EXPECT_TRUE(aside.empty());
            EXPECT_TRUE(warnings.empty());
            continue;
        }
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(fs::file_size(aside[0]), damagedSize) << "the damaged file is kept as it was";
        ASSERT_EQ(warnings.size(), 1u);
        // The single warning must name both paths, the original and the one where the damaged file
        // now lies.
        EXPECT_NE(warnings[0].find("path=" + path.string()), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(aside[0].string()), std::string::npos) << warnings[0];
        // SQLite lists every bad page; the log keeps the first few.
        EXPECT_LT(warnings[0].size(), 1000u) << warnings[0];
    }
}
