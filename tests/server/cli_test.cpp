/*
 * Drives the command line in process: a test hands runCli a word list and hooks, then checks the
 * exit code and the text written to both streams. The hooks move the configuration folder into a
 * Sandbox, swap in test server options and stand in for the desktop window, so the chosen role can
 * be observed through recorded calls. The serve tests also capture the log, whose lines show how
 * far startup got before it failed or began to listen. Two table tests call the quoting and
 * address helpers directly.
 */
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/log.h"
#include "core/quote.h"
#include "core/text.h"
#include "server/cli.h"
#include "server/server.h"
#include "server_fixture.h"
#include "support/log_capture.h"
#include "support/raw_client.h"
#include "support/sandbox.h"

using namespace std::chrono_literals;
using namespace nemra::server;
using nemra::test::Sandbox;
using nemra::test::writeFile;

namespace
{

struct CliRun
{
    int code;
    std::string out;
    std::string err;
};

// Returns only when runCli does, so a serve run that starts successfully blocks here until its
// server is shut down.
CliRun run(const std::vector<std::string>& args, const CliHooks& hooks = {})
{
    std::ostringstream out, err;
    int code = runCli(args, out, err, hooks);
    return {code, out.str(), err.str()};
}

using nemra::test::LogCapture;

// Finds the first line containing needle and returns lines.size() when there is none. Callers test
// presence with "less than size" and absence with "equal to size".
std::size_t indexOf(const std::vector<std::string>& lines, const std::string& needle)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(needle) != std::string::npos)
            return i;
    return lines.size();
}

// Expected when a desktop role is chosen but the hooks leave desktop unset.
const std::string kNoDesktop = "nemra: desktop window not available in this build\n";
// Starts in the middle of a message: each row puts the quoted unknown word in front of it.
const std::string kUnknown = "; usage: nemra [serve | ui <url>]\n";

} // namespace

TEST(Cli, WordsOutputsAndExitStatus)
{
    Sandbox sb;
    CliHooks hooks;
    hooks.configDir = sb / "nemra";
    // Assigns the whole object instead of adjusting fields, so whatever the options held before
    // the hook ran is discarded.
    hooks.tuneServer = [](ServerOptions& o)
    {
        o = nemra::test::testServerOptions();
    };
    struct Case
    {
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    };
    // Command words match whole and case-sensitively, so UI and -version are unknown. Surplus
    // words after version or ui are ignored. An empty word is an unknown command, while an empty
    // list selects the desktop role. In the last row the quote, the backslash and byte 0x01 must
    // come out escaped.
    const Case cases[] = {
        {{"version"}, 0, "nemra v" NEMRA_PROJECT_VERSION "\n", ""},
        {{"--version"}, 0, "nemra v" NEMRA_PROJECT_VERSION "\n", ""},
        {{"version", "extra"}, 0, "nemra v" NEMRA_PROJECT_VERSION "\n", ""},
        {{"ui"}, 1, "", "nemra: usage: nemra ui <server url>\n"},
        {{"ui", "http://127.0.0.1:9200"}, 1, "", kNoDesktop},
        {{"ui", "http://a:1", "http://b:2"}, 1, "", kNoDesktop},
        {{}, 1, "", kNoDesktop},
        {{"after-update"}, 1, "", kNoDesktop},
        {{"UI"}, 1, "", "nemra: unknown command \"UI\"" + kUnknown},
        {{"Version"}, 1, "", "nemra: unknown command \"Version\"" + kUnknown},
        {{"-version"}, 1, "", "nemra: unknown command \"-version\"" + kUnknown},
        {{""}, 1, "", "nemra: unknown command \"\"" + kUnknown},
        {{"say \"hi\"\\now\x01"}, 1, "", "nemra: unknown command \"say \\\"hi\\\"\\\\now\\x01\"" + kUnknown},
    };
    for (const Case& c : cases)
    {
        // The row without words has no args[0] to read, hence the placeholder.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        CliRun r = run(c.args, hooks);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Cli, DesktopRolesReportABrokenConfigFirst)
{
    Sandbox sb;
    writeFile(sb / "nemra/config.toml", "listen = \n");
    CliHooks hooks;
    hooks.configDir = sb / "nemra";
    hooks.tuneServer = [](ServerOptions& o)
    {
        o = nemra::test::testServerOptions();
    };
    for (std::vector<std::string> args : {std::vector<std::string>{}, std::vector<std::string>{"after-update"}})
    {
        CliRun r = run(args, hooks);
        EXPECT_EQ(r.code, 1);
        // Only the prefix is compared, leaving the parser's wording free. The next check wants the
        // first newline to be the last character, which keeps the error to one line.
        EXPECT_TRUE(r.err.starts_with("nemra: " + (sb / "nemra/config.toml").string() + ": line 1: ")) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
    }
}

TEST(Cli, DesktopRolesGoToTheWindowModule)
{
    Sandbox sb;
    writeFile(sb / "nemra/config.toml", "config_version = 1\nlisten = \"192.168.1.5:8080\"\n");
    std::vector<std::string> calls;
    CliHooks hooks;
    hooks.configDir = sb / "nemra";
    hooks.desktop.daemon = [&](const std::string& base, ServiceRunner runner) -> std::optional<nemra::Error>
    {
        // The runner is checked but never invoked, so no server starts. Returning an error for an
        // empty one makes the row fail visibly.
        calls.push_back("daemon " + base);
        if (!runner)
            return nemra::Error("no runner");
        return std::nullopt;
    };
    hooks.desktop.waitGone = [&](const std::string& base)
    {
        calls.push_back("waitGone " + base);
    };
    hooks.desktop.window = [&](const std::string& url) -> std::optional<nemra::Error>
    {
        calls.push_back("window " + url);
        if (url == "http://bad")
            return nemra::Error("the window crashed");
        return std::nullopt;
    };
    struct Case
    {
        std::vector<std::string> args;
        int code;
        std::string err;
        std::vector<std::string> calls;
    };
    // The order of calls counts: after-update must call waitGone before daemon, with the same
    // base. For ui only the first address reaches the window, and without an address it fails
    // before a hook runs.
    const Case cases[] = {
        {{}, 0, "", {"daemon http://127.0.0.1:8080"}},
        {{"after-update"}, 0, "", {"waitGone http://127.0.0.1:8080", "daemon http://127.0.0.1:8080"}},
        {{"ui", "http://a:1", "http://b:2"}, 0, "", {"window http://a:1"}},
        {{"ui", "http://bad"}, 1, "nemra: the window crashed\n", {"window http://bad"}},
        {{"ui"}, 1, "nemra: usage: nemra ui <server url>\n", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        // The hooks append to one shared vector, so without this a row would also see the calls of
        // earlier rows.
        calls.clear();
        CliRun r = run(c.args, hooks);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(calls, c.calls);
    }
}

TEST(Cli, QuoteFollowsGoRules)
{
    // Control characters use their short escape if they have one, otherwise two hex digits, and
    // bytes that are not valid UTF-8 are escaped one by one. Valid but unprintable code points get
    // four hex digits, or eight above U+FFFF. The explicit length 5 keeps the x behind the
    // embedded NUL, which would otherwise end the string.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"a\"b", "\"a\\\"b\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
        {std::string("nul\0x", 5), "\"nul\\x00x\""},
        {"\x1b[31m", "\"\\x1b[31m\""},
        {"\x7f", "\"\\x7f\""},
        {"\xff\xfe", "\"\\xff\\xfe\""},
        {"\xd0", "\"\\xd0\""},
        {"\xc0\xaf", "\"\\xc0\\xaf\""},
        {"сериал", "\"сериал\""},
        {"ёлка 🎄", "\"ёлка 🎄\""},
        {"\u00a0", "\"\\u00a0\""},
        {"\u00ad", "\"\\u00ad\""},
        {"\u0085", "\"\\u0085\""},
        {"a\u200bb", "\"a\\u200bb\""},
        {"\u2028", "\"\\u2028\""},
        {"\ufeff", "\"\\ufeff\""},
        {"\ue000", "\"\\ue000\""},
        {"\U000f0000", "\"\\U000f0000\""},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(nemra::text::quote(in), want) << want;
}

TEST(Cli, LocalBaseAlwaysUsesLoopback)
{
    // The port is what follows the final colon, so [::]:9300 gives 9300. Text without a colon is
    // taken as the port, and empty input yields a base with an empty port instead of an error.
    const std::pair<std::string, std::string> cases[] = {
        {"0.0.0.0:9200", "http://127.0.0.1:9200"}, {"192.168.1.5:8080", "http://127.0.0.1:8080"},
        {":9200", "http://127.0.0.1:9200"},        {"[::]:9300", "http://127.0.0.1:9300"},
        {"9200", "http://127.0.0.1:9200"},         {"", "http://127.0.0.1:"},
    };
    for (const auto& [listen, want] : cases)
        EXPECT_EQ(localBase(listen), want) << listen;
}

TEST(Cli, ServeLogsStartingBeforeListeningAndAnswersPing)
{
    Sandbox sb;
    // Port 0 lets the system choose a free port, so the real one has to be learned from the server
    // object.
    writeFile(sb / "nemra/config.toml", "listen = \"127.0.0.1:0\"\ncache_mb = 77\nreadahead_mb = 33\n");
    LogCapture logs;
    // Set on the serving thread and read on the test thread, hence atomic. The test last uses the
    // pointer before it joins that thread.
    std::atomic<Server*> server{nullptr};
    CliHooks hooks;
    hooks.configDir = sb / "nemra";
    hooks.tuneServer = [](ServerOptions& o)
    {
        o = nemra::test::testServerOptions();
    };
    hooks.onServer = [&](Server& s)
    {
        server = &s;
    };

    CliRun result{};
    // result is written without a lock, so it may be read only after the join.
    std::thread t([&] { result = run({"serve"}, hooks); });
    // A non-null pointer alone does not prove that the socket is bound; the port must have become
    // non-zero too.
    ASSERT_TRUE(nemra::test::waitFor([&] { return server.load() && server.load()->port() != 0; }, 10s));
    auto ping = nemra::test::fetch(server.load()->port(), "GET", "/api/ping");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->body, "nemra");
    // The serve role has no quit callback.
    auto quit = nemra::test::fetch(server.load()->port(), "POST", "/api/quit", "X-Nemra: 1\r\n");
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->status, 403);

    // Lets runCli return so that the join can finish. Even this requested stop ends with status 1
    // and the closed-server message.
    server.load()->shutdown();
    t.join();
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, "nemra: http: Server closed\n");

    auto lines = logs.lines();
    std::size_t starting = indexOf(lines, " INFO starting cache_mb=77 readahead_mb=33");
    // The logged address is the configured one, still with port 0.
    std::size_t listening = indexOf(lines, " INFO listening addr=127.0.0.1:0");
    // A missing line has the index lines.size(), which would let the order check pass without a
    // listening line, so presence is asserted first.
    ASSERT_LT(starting, lines.size());
    ASSERT_LT(listening, lines.size());
    EXPECT_LT(starting, listening);
    // Layout 0 was migrated on the way.
    EXPECT_NE(nemra::test::readFile(sb / "nemra/config.toml").find("config_version = 1\n"), std::string::npos);
}

TEST(Cli, ServeFailsOnATakenPortAndOnABadConfig)
{
    auto taken = std::make_unique<nemra::test::TakenPort>();
    const std::string addr = taken->address();

    Sandbox sb;
    writeFile(sb / "nemra/config.toml", "config_version = 1\nlisten = \"" + addr + "\"\n");
    CliHooks hooks;
    hooks.configDir = sb / "nemra";
    hooks.tuneServer = [](ServerOptions& o)
    {
        o = nemra::test::testServerOptions();
    };
    {
        // Limited to this block, so the capture in the second half does not contain the starting
        // line logged here.
        LogCapture logs;
        CliRun r = run({"serve"}, hooks);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "nemra: listen tcp " + addr + ": bind: address already in use\n");
        // Starting is present and listening absent, which places the failure between the two.
        EXPECT_LT(indexOf(logs.lines(), "starting"), logs.lines().size());
        EXPECT_EQ(indexOf(logs.lines(), "listening"), logs.lines().size()) << "nothing listens";
    }
    taken.reset();

    // The wrong type is found while the configuration is read, so unlike the taken port it stops
    // the run before the starting line.
    writeFile(sb / "nemra/config.toml", "cache_mb = \"big\"\n");
    LogCapture logs;
    CliRun bad = run({"serve"}, hooks);
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.err,
              "nemra: " + (sb / "nemra/config.toml").string() + ": key \"cache_mb\": expected an integer, found a string\n");
    EXPECT_EQ(indexOf(logs.lines(), "starting"), logs.lines().size()) << "nothing starts on a bad config";
}
