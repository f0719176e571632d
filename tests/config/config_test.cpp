/*
 * Checks how a config.toml in a directory becomes a Config, and when loading writes that file
 * back. Most tests put text into a Sandbox directory, call loadFrom on it and compare the returned
 * record or the error text, and many then read the file again to see whether it was rewritten or
 * left byte for byte. toToml supplies the expected text after a rewrite, and defaultConfig() is
 * the base from which the expected records are built, so a changed default reaches many tests at
 * once. Table-driven tests make a Sandbox for each row, so rows do not share a file.
 */
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include "config/config.h"
#include "config/toml_writer.h"
#include "support/log_capture.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;
using nemra::config::Config;
using nemra::config::defaultConfig;
using nemra::config::loadFrom;
using nemra::test::LogCapture;
using nemra::test::readFile;
using nemra::test::Sandbox;
using nemra::test::writeFile;

TEST(Config, DefaultsHoldTheDocumentedValues)
{
    Config c = defaultConfig();
    EXPECT_EQ(c.listen, "0.0.0.0:9200");
    EXPECT_EQ(c.cacheMB, 1024);
    EXPECT_EQ(c.readaheadMB, 256);
    EXPECT_EQ(c.uploadKiB, 100);
    EXPECT_EQ(c.idleDropSecs, 300);
    EXPECT_EQ(c.version, 1);
    EXPECT_TRUE(c.trackers.rutor);
    EXPECT_TRUE(c.trackers.nnm);
    ASSERT_TRUE(c.updateURL.starts_with("https://"));
    EXPECT_TRUE(c.updateURL.ends_with("/catalog"));

    // Scheme, port and path of each announce URL are fixed; only the hosts are ours to pick.
    struct Shape
    {
        std::string scheme;
        std::string port; // empty: default port
        std::string path;
    };
    // Order matters: row i is compared with extraTrackers[i]. The two equal udp 6969 rows stand
    // for two separate entries, so dropping one as a duplicate shifts the rest and breaks the size
    // check.
    const Shape shapes[] = {
        {"http", "", "/announce"},    {"http", "", "/ann?magnet"},  {"udp", "2710", ""},           {"udp", "1337", "/announce"},
        {"udp", "6969", "/announce"}, {"udp", "6969", "/announce"}, {"http", "6961", "/announce"}, {"http", "", "/announce"},
    };
    // This has to be an ASSERT, because the loop takes its bound from shapes and would index past
    // the end of a shorter list.
    ASSERT_EQ(c.extraTrackers.size(), std::size(shapes));
    for (std::size_t i = 0; i < std::size(shapes); ++i)
    {
        SCOPED_TRACE(c.extraTrackers[i]);
        const std::string& url = c.extraTrackers[i];
        auto sep = url.find("://");
        ASSERT_NE(sep, std::string::npos);
        EXPECT_EQ(url.substr(0, sep), shapes[i].scheme);
        std::string rest = url.substr(sep + 3);
        auto slash = rest.find('/');
        std::string authority = rest.substr(0, slash);
        std::string path = slash == std::string::npos ? "" : rest.substr(slash);
        // The first colon ends the host, which suits names and IPv4 addresses. A default tracker
        // with a bracketed IPv6 host would be split in the wrong place here.
        auto colon = authority.find(':');
        std::string port = colon == std::string::npos ? "" : authority.substr(colon + 1);
        EXPECT_EQ(port, shapes[i].port);
        EXPECT_EQ(path, shapes[i].path);
        // Without a port, colon is npos and the whole authority counts as the host, so this one
        // check serves both forms.
        EXPECT_FALSE(authority.substr(0, colon).empty());
    }
}

TEST(Config, FirstStartCreatesTheFileWithEveryKey)
{
    Sandbox sb;
    // The test creates none of these levels itself, so loadFrom has to make the whole chain of
    // directories and not just the last one.
    fs::path dir = sb / "deep/er/nemra";
    auto cfg = loadFrom(dir);
    ASSERT_TRUE(cfg) << cfg.error().what();
    EXPECT_EQ(*cfg, defaultConfig());

    std::string text = readFile(dir / "config.toml");
    // The expected prefix stops at the opening bracket because the announce URLs are not spelled
    // out here. The next check picks up again at the closing bracket.
    std::string want = "listen = \"0.0.0.0:9200\"\n"
                       "cache_mb = 1024\n"
                       "readahead_mb = 256\n"
                       "upload_kib = 100\n"
                       "idle_drop_secs = 300\n"
                       "extra_trackers = [";
    ASSERT_TRUE(text.starts_with(want)) << text;
    // update_url and config_version must come before [trackers]: in TOML a plain key after a table
    // header belongs to that table, so a later position would turn them into trackers.update_url
    // and trackers.config_version.
    EXPECT_NE(text.find("]\nupdate_url = \"" + defaultConfig().updateURL +
                        "\"\nconfig_version = 1\n\n[trackers]\n"
                        "  rutor = true\n  nnm = true\n"),
              std::string::npos)
        << text;

    // umask can only be read by setting it, so it is set to 0 and put back at once. The value
    // belongs to the whole process, so no other thread should create files between the two calls.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // The expected mode follows the umask of whoever runs the test: 022 leaves 0755, while 077
    // leaves 0700. Masking with perms::all drops bits such as setgid, which a directory can
    // inherit from its parent.
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms(0755 & ~mask));
    // The written file reads back to the same record, announce list in order.
    auto again = loadFrom(dir);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, defaultConfig());
}

TEST(Config, MigrationAndPartialFiles)
{
    struct Case
    {
        std::string name;
        std::string file;
        // The whole record is compared, so a load that disturbs an unrelated field fails the row
        // as well.
        Config want;
        // True when loading must replace the file with the writer's output, false when the text
        // must stay exactly as it was.
        bool rewritten;
    };
    Config d = defaultConfig();
    // Each call edits a new copy of the defaults, so one row's change does not leak into the next.
    auto with = [&](auto edit)
    {
        Config c = d;
        edit(c);
        return c;
    };
    const Case cases[] = {
        {"legacy loopback listen is moved to the default", "listen = \"127.0.0.1:9200\"\n", d, true},
        {"other listen stays", "listen = \"127.0.0.1:8080\"\n", with([](Config& c) { c.listen = "127.0.0.1:8080"; }), true},
        {"layout 1 is left alone", "config_version = 1\nlisten = \"127.0.0.1:9200\"\n",
         with([](Config& c) { c.listen = "127.0.0.1:9200"; }), false},
        {"negative layout migrates", "config_version = -3\nlisten = \"127.0.0.1:9200\"\n", d, true},
        {"empty announce list replaces the defaults", "config_version = 1\nextra_trackers = []\n",
         with([](Config& c) { c.extraTrackers.clear(); }), false},
        {"list replaces whole", "config_version = 1\nextra_trackers = [\"udp://x:1\"]\n",
         with([](Config& c) { c.extraTrackers = {"udp://x:1"}; }), false},
        {"upload off and updates off", "config_version = 1\nupload_kib = 0\nupdate_url = \"\"\n",
         with(
             [](Config& c)
             {
                 // Zero and the empty string are real settings here. If the loader took them for
                 // missing keys, the defaults of 100 and the https URL would come back.
                 c.uploadKiB = 0;
                 c.updateURL.clear();
             }),
         false},
        {"one tracker switch keeps the other", "config_version = 1\n[trackers]\nnnm = false\n",
         with([](Config& c) { c.trackers.nnm = false; }), false},
        {"unknown keys are ignored", "config_version = 1\nfuture = 3\n[other]\nx = 1\n[trackers]\nzzz = 1\n", d, false},
        {"escaped strings survive", "config_version = 1\nupdate_url = \"https://h/\\\"q\\\"\\\\\\t\u0444\"\n",
         with([](Config& c) { c.updateURL = "https://h/\"q\"\\\t\u0444"; }), false},
    };
    for (const Case& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        Sandbox sb;
        writeFile(sb / "config.toml", tc.file);
        auto cfg = loadFrom(sb.path());
        ASSERT_TRUE(cfg) << cfg.error().what();
        EXPECT_EQ(*cfg, tc.want);
        std::string after = readFile(sb / "config.toml");
        if (tc.rewritten)
        {
            // The rewritten file must hold the complete record, including keys the user's text did
            // not have.
            EXPECT_EQ(after, nemra::config::toToml(tc.want));
            // The rewritten text carries config_version = 1, so a second load has nothing left to
            // migrate and must give the same record.
            auto reread = loadFrom(sb.path());
            ASSERT_TRUE(reread);
            EXPECT_EQ(*reread, tc.want);
        }
        else
            EXPECT_EQ(after, tc.file);
    }
}

TEST(Config, WriterEscapesWhatTomlNeeds)
{
    Config c = defaultConfig();
    // The quote, backslash, newline and the two control characters must be escaped in a TOML basic
    // string, while the Cyrillic letter may stand as it is. A hex escape in C++ swallows all hex
    // digits after it, so keep a backslash or a non-hex character behind \x01 and \x7f when
    // editing this.
    c.listen = "a\"b\\c\nd\x01\x7f\u0416";
    c.extraTrackers = {"x", "y\tz"};
    c.trackers.rutor = false;
    // The text is parsed directly and not through loadFrom, which would refuse this listen value
    // because it is not host:port.
    auto parsed = toml::parse(nemra::config::toToml(c));
    EXPECT_EQ(parsed["listen"].value_or(std::string()), c.listen);
    EXPECT_EQ(parsed["extra_trackers"][1].value_or(std::string()), "y\tz");
    // The fallback is the opposite of the expected value, so a missing key fails the check instead
    // of passing as false.
    EXPECT_EQ(parsed["trackers"]["rutor"].value_or(true), false);
}

TEST(Config, ErrorsNameTheProblem)
{
    struct Case
    {
        std::string name;
        std::string file;
        std::string needle;
    };
    // None of these files has a config_version, and a valid file without one gets rewritten. The
    // unchanged text checked at the end of the loop therefore shows that the error came before any
    // write.
    const Case cases[] = {
        {"bad syntax", "listen = \"0.0.0.0:9200\"\ncache_mb = = 3\n", "line 2"},
        {"unterminated string", "listen = \"0.0.0.0\n", "line 1"},
        {"string for integer", "cache_mb = \"lots\"\n", "\"cache_mb\": expected an integer, found a string"},
        {"float for integer", "readahead_mb = 1.5\n", "\"readahead_mb\""},
        {"integer for string", "listen = 9200\n", "\"listen\": expected a string"},
        {"mixed announce list", "extra_trackers = [\"a\", 1]\n", "\"extra_trackers\""},
        {"string for announce list", "extra_trackers = \"a\"\n", "\"extra_trackers\""},
        {"trackers not a table", "trackers = 1\n", "\"trackers\": expected a table"},
        {"switch not a boolean", "[trackers]\nrutor = \"yes\"\n", "\"trackers.rutor\": expected a boolean"},
    };
    for (const Case& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        Sandbox sb;
        writeFile(sb / "config.toml", tc.file);
        auto cfg = loadFrom(sb.path());
        ASSERT_FALSE(cfg);
        EXPECT_NE(cfg.error().what().find(tc.needle), std::string::npos) << cfg.error().what();
        EXPECT_NE(cfg.error().what().find("config.toml"), std::string::npos) << cfg.error().what();
        // A broken file is never overwritten: the user's text is kept for fixing.
        EXPECT_EQ(readFile(sb / "config.toml"), tc.file);
    }
}

TEST(Config, UnreadableFileIsAnError)
{
    {
        // This first case has its own scope and Sandbox, so its directory called config.toml does
        // not stand in the way of the regular file below.
        Sandbox sb;
        fs::create_directory(sb / "config.toml");
        auto cfg = loadFrom(sb.path());
        ASSERT_FALSE(cfg);
        EXPECT_EQ(cfg.error().what(), "read " + (sb / "config.toml").string() + ": is a directory");
    }
    Sandbox sb;
    fs::path file = sb / "config.toml";
    writeFile(file, "listen = \"1.2.3.4:5\"\n");
    fs::permissions(file, fs::perms::none);
    // Root can read a file whatever its mode bits say, so the open would succeed and the expected
    // error could not occur. The directory case above has already run by then.
    if (::access(file.c_str(), R_OK) == 0)
        GTEST_SKIP() << "running with privileges that read any file";
    auto cfg = loadFrom(sb.path());
    ASSERT_FALSE(cfg);
    EXPECT_EQ(cfg.error().what(), "open " + file.string() + ": permission denied");
}

TEST(Config, UncreatableDirectoryIsAnError)
{
    Sandbox sb;
    // A regular file in the middle of the path makes creating the directory fail for root too, so
    // unlike the permission test this one needs no skip.
    writeFile(sb / "blocker", "a file where the directory should go");
    auto cfg = loadFrom(sb / "blocker" / "nemra");
    ASSERT_FALSE(cfg);
    EXPECT_NE(cfg.error().what().find("blocker"), std::string::npos) << cfg.error().what();
}

TEST(Config, DirIsNemraUnderTheUserConfigDir)
{
    // Only the last component is checked, because the part before it depends on the user and
    // environment running the test.
    EXPECT_EQ(nemra::config::configDir().filename(), "nemra");
}

// Values that would overflow a cast or make no sense (a cache of nothing, a torrent dropped a
// second after its stream ends) are refused at load, naming the key, the allowed range and the
// line, like a syntax error; the ends of each range are accepted.
TEST(Config, ValuesOutsideTheirRangeAreRefused)
{
    struct Case
    {
        std::string key;
        // Kept as text so that it can go unchanged into the file and the expected message, and so
        // that the 64-bit extremes need no C++ literal.
        std::string value;
        std::string range; // empty: accepted
    };
    // Each key is tried at both ends of its range and one step beyond them. The 64-bit extremes
    // catch a check made after narrowing: cut to 32 bits, -9223372036854775808 becomes 0, which
    // upload_kib accepts.
    const Case cases[] = {
        {"cache_mb", "0", "64..65536"},
        {"cache_mb", "-1", "64..65536"},
        {"cache_mb", "63", "64..65536"},
        {"cache_mb", "65537", "64..65536"},
        {"cache_mb", "9223372036854775807", "64..65536"},
        {"cache_mb", "64", ""},
        {"cache_mb", "65536", ""},
        {"readahead_mb", "0", "1..4096"},
        {"readahead_mb", "-256", "1..4096"},
        {"readahead_mb", "4097", "1..4096"},
        {"readahead_mb", "1", ""},
        {"readahead_mb", "4096", ""},
        {"upload_kib", "-1", "0..1048576"},
        {"upload_kib", "1048577", "0..1048576"},
        {"upload_kib", "-9223372036854775808", "0..1048576"},
        {"upload_kib", "0", ""},
        {"upload_kib", "1048576", ""},
        {"idle_drop_secs", "0", "1..604800"},
        {"idle_drop_secs", "-300", "1..604800"},
        {"idle_drop_secs", "604801", "1..604800"},
        {"idle_drop_secs", "9223372036854775807", "1..604800"},
        {"idle_drop_secs", "1", ""},
        {"idle_drop_secs", "604800", ""},
    };
    for (const Case& tc : cases)
    {
        SCOPED_TRACE(tc.key + " = " + tc.value);
        Sandbox sb;
        const std::string file = "config_version = 1\n# the value under test\n" + tc.key + " = " + tc.value + "\n";
        writeFile(sb / "config.toml", file);
        auto cfg = loadFrom(sb.path());
        if (tc.range.empty())
        {
            ASSERT_TRUE(cfg) << cfg.error().what();
            const std::int64_t got = tc.key == "cache_mb"       ? cfg->cacheMB
                                     : tc.key == "readahead_mb" ? cfg->readaheadMB
                                     : tc.key == "upload_kib"   ? cfg->uploadKiB
                                                                : cfg->idleDropSecs;
            EXPECT_EQ(std::to_string(got), tc.value);
            continue;
        }
        ASSERT_FALSE(cfg);
        EXPECT_EQ(cfg.error().what(), (sb / "config.toml").string() + ": line 3: key \"" + tc.key + "\": " + tc.value +
                                          " is out of range " + tc.range);
        EXPECT_EQ(readFile(sb / "config.toml"), file);
    }
}

TEST(Config, ListenMustBeHostAndPort)
{
    struct Case
    {
        std::string listen;
        bool ok;
    };
    // Port 0 and an empty host are accepted. An IPv6 address needs its brackets, since in
    // "::1:9200" nothing marks where the address ends and the port begins. 65535 and 65536 lie on
    // either side of the 16-bit port limit.
    const Case cases[] = {
        {"0.0.0.0:9200", true},
        {"127.0.0.1:0", true},
        {"[::1]:9200", true},
        {"[::]:9200", true},
        {":9200", true},
        {"nemra.lan:65535", true},
        {"9200", false},
        {"0.0.0.0", false},
        {"0.0.0.0:", false},
        {"0.0.0.0:http", false},
        {"0.0.0.0:65536", false},
        {"0.0.0.0:-1", false},
        {"0.0.0.0:99999999", false},
        {"::1:9200", false},
        {"[::1:9200", false},
        {"[]:9200", false},
        {"host name:9200", false},
        {"", false},
        {"0.0.0.0:9200 ", false},
    };
    for (const Case& tc : cases)
    {
        SCOPED_TRACE(tc.listen);
        Sandbox sb;
        // The value is pasted in without escaping, so a row with a quote or a backslash would test
        // the TOML syntax instead of the host and port check.
        writeFile(sb / "config.toml", "config_version = 1\nlisten = \"" + tc.listen + "\"\n");
        auto cfg = loadFrom(sb.path());
        if (tc.ok)
        {
            ASSERT_TRUE(cfg) << cfg.error().what();
            EXPECT_EQ(cfg->listen, tc.listen);
            continue;
        }
        ASSERT_FALSE(cfg);
        EXPECT_EQ(cfg.error().what(), (sb / "config.toml").string() + ": line 2: key \"listen\": \"" + tc.listen +
                                          "\" is not host:port (such as \"0.0.0.0:9200\")");
    }
}

// A misspelt key is otherwise dropped without a word and its default silently used.
TEST(Config, UnknownKeysAreReportedWithTheirLine)
{
    Sandbox sb;
    writeFile(sb / "config.toml", "config_version = 1\ncache_MB = 2048\n\n[trackers]\nrutor = false\nrutorr = true\n"
                                  "[other]\nx = 1\n");
    // The capture must exist before loadFrom runs, as the warnings are logged during the load.
    LogCapture log;
    auto cfg = loadFrom(sb.path());
    ASSERT_TRUE(cfg) << cfg.error().what();
    EXPECT_EQ(cfg->cacheMB, defaultConfig().cacheMB);
    EXPECT_FALSE(cfg->trackers.rutor);

    std::vector<std::string> warnings;
    for (const auto& line : log.lines())
        if (line.find(" WARN ") != std::string::npos)
            warnings.push_back(line);
    ASSERT_EQ(warnings.size(), 3u) << ::testing::PrintToString(log.lines());
    const std::string file = "file=" + (sb / "config.toml").string();
    const std::pair<std::string, int> want[] = {{"cache_MB", 2}, {"trackers.rutorr", 6}, {"other", 7}};
    for (const auto& [key, line] : want)
    {
        // Any warning may match, so the order in which the unknown keys are reported does not
        // matter. The blank after the key stops a longer key that merely begins with the same text
        // from matching.
        bool found = false;
        for (const auto& w : warnings)
            found =
                found || (w.find("unknown key") != std::string::npos && w.find(" key=" + key + " ") != std::string::npos &&
                          w.find(" line=" + std::to_string(line)) != std::string::npos && w.find(file) != std::string::npos);
        EXPECT_TRUE(found) << key << " in " << ::testing::PrintToString(warnings);
    }

    // The keys the program knows raise nothing.
    Sandbox clean;
    // Feeding the writer's output to the loader ties the two together: a key added to toToml but
    // not to the loader's known keys shows up here as a warning.
    writeFile(clean / "config.toml", nemra::config::toToml(defaultConfig()));
    LogCapture none;
    ASSERT_TRUE(loadFrom(clean.path()));
    EXPECT_TRUE(none.lines().empty()) << ::testing::PrintToString(none.lines());
}
