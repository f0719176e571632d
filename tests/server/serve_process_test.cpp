/*
 * Runs the built program as a child process and judges it from outside, by its HTTP answers, exit
 * status and log. A test picks a port, ServeProcess writes a configuration with it and spawns the
 * program, and the test waits for an answer, sends a signal and waits for the exit. The ServeRole
 * fixture must isolate the network before the spawn, because the child inherits the network of the
 * process that starts it.
 */
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/loopback_only.h"
#include "support/raw_client.h"
#include "support/sandbox.h"

// POSIX leaves this declaration to the program; ServeProcess copies the inherited variables from
// it.
extern char** environ;

using namespace std::chrono_literals;
using nemra::test::RawConn;
using nemra::test::Sandbox;
using nemra::test::waitFor;

namespace
{

// Binds a socket with port 0, which makes the kernel choose a free port, and reads the choice back
// with getsockname. The socket is closed before returning so that the program can bind the same
// port.
std::uint16_t freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

// `nemra serve` as the user runs it, with its home, configuration and cache in a sandbox and
// its log in a file there; killed if a test leaves it running.
class ServeProcess
{
public:
    // Writes the configuration, builds the environment and spawns the program, in that order,
    // since the child may read both at once. A failed spawn is not reported here but leaves pid_
    // at -1, which started() exposes.
    explicit ServeProcess(const std::string& listen)
    {
        nemra::test::writeFile(sb_ / "config/nemra/config.toml",
                               "config_version = 1\nlisten = \"" + listen + "\"\nupdate_url = \"\"\ncache_mb = 64\n");
        // HOME and the XDG variables are set here and skipped when the inherited ones are copied.
        // Otherwise the child would see duplicates and might use the real directories of whoever
        // runs the tests.
        std::vector<std::string> env = {"HOME=" + sb_.path().string(), "XDG_CONFIG_HOME=" + (sb_ / "config").string(),
                                        "XDG_CACHE_HOME=" + (sb_ / "cache").string()};
        for (char** e = environ; *e; ++e)
            if (std::string_view v(*e); !v.starts_with("HOME=") && !v.starts_with("XDG_"))
                env.emplace_back(v);
        // Filled only after env is complete: it holds pointers into those strings, and growing env
        // could move them.
        std::vector<char*> envp;
        for (auto& v : env)
            envp.push_back(v.data());
        // The array has to end with a null pointer, like argv below.
        envp.push_back(nullptr);
        std::string program = NEMRA_PROGRAM, word = "serve", log = (sb_ / "serve.log").string();
        char* argv[] = {program.data(), word.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // Whatever runs the tests may ignore or block the stop signals; the program must see
        // them as a terminal's user would send them.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, stops;
        sigemptyset(&none);
        sigemptyset(&stops);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGINT);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &stops);
        // Without these flags posix_spawn ignores the signal mask and the default set prepared
        // above.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // posix_spawn returns an error number and may leave the pid unspecified on failure, so it
        // is reset.
        if (posix_spawn(&pid_, program.c_str(), &actions, &attr, argv, envp.data()) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    // Skips a process that was already reaped, since its pid may belong to another process by
    // then. Otherwise it kills and waits, which leaves no zombie and ends the program before sb_
    // is destroyed.
    ~ServeProcess()
    {
        if (pid_ > 0 && !status_)
        {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would kill and reap the same pid a second time.
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0; }
    void signal(int sig) const { ::kill(pid_, sig); }
    // The exit status once the process has ended within the timeout; -1 for a death by signal.
    std::optional<int> exitWithin(std::chrono::milliseconds timeout)
    {
        // Polls with WNOHANG so that the timeout holds. Once the process is reaped the status is
        // kept, because a second waitpid would fail; later calls return the stored value. An empty
        // result means it is still running.
        waitFor(
            [&]
            {
                int st = 0;
                if (!status_ && ::waitpid(pid_, &st, WNOHANG) == pid_)
                    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                return status_.has_value();
            },
            timeout);
        return status_;
    }
    [[nodiscard]] std::string log() const { return nemra::test::readFile(sb_ / "serve.log"); }

private:
    Sandbox sb_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// False while nothing accepts the connection, so it can be polled during startup. Comparing the
// body makes sure that the program itself is answering.
bool answersPing(std::uint16_t port)
{
    auto r = nemra::test::fetch(port, "GET", "/api/ping");
    return r && r->body == "nemra";
}

// The program runs as it ships, DHT and local discovery included: each test gets a network of
// its own with only the loopback in it.
class ServeRole : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string err = nemra::test::isolateToLoopback();
        // The helper returns an error text, empty on success.
        ASSERT_TRUE(err.empty()) << err;
    }
};

} // namespace

TEST_F(ServeRole, StopSignalsEndTheServiceCleanly)
{
    for (int sig : {SIGTERM, SIGINT})
    {
        const std::string name = sig == SIGTERM ? "SIGTERM" : "SIGINT";
        SCOPED_TRACE(name);
        std::uint16_t port = freePort();
        ServeProcess serve("127.0.0.1:" + std::to_string(port));
        ASSERT_TRUE(serve.started());
        // The signal may only be sent once the service answers; an earlier one would test startup
        // instead of shutdown.
        ASSERT_TRUE(waitFor([&] { return answersPing(port); }, 60s)) << serve.log();

        // A kept-alive connection and one halfway through its header are ended, not left hanging.
        RawConn idle(port);
        idle.send("GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // Reading the reply first makes sure the connection is idle between requests when the
        // signal arrives.
        ASSERT_TRUE(idle.read());
        RawConn partial(port);
        // The blank line that ends the header is left out, so the server is still waiting for the
        // rest.
        partial.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n");

        serve.signal(sig);
        auto status = serve.exitWithin(20s);
        ASSERT_TRUE(status) << "still running after " << name;
        // Death by the signal itself would give -1, so 0 proves that the program handled it and
        // exited normally.
        EXPECT_EQ(*status, 0) << serve.log();
        EXPECT_TRUE(idle.closedWithin(1s));
        EXPECT_TRUE(partial.closedWithin(1s));
        const std::string log = serve.log();
        auto listening = log.find(" INFO listening addr=127.0.0.1:" + std::to_string(port) + "\n");
        auto shutting = log.find(" INFO shutting down signal=" + name + "\n");
        auto stopped = log.find(" INFO stopped signal=" + name + "\n");
        EXPECT_NE(listening, std::string::npos) << log;
        EXPECT_NE(shutting, std::string::npos) << log;
        EXPECT_NE(stopped, std::string::npos) << log;
        // Needs the checks above: a missing stopped line has position npos, the largest value, and
        // would pass this comparison.
        EXPECT_LT(shutting, stopped) << log;
        EXPECT_EQ(log.find("nemra: "), std::string::npos) << "no error line: " << log;
        EXPECT_FALSE(answersPing(port));
    }
}

TEST_F(ServeRole, FailedBindIsNoListeningAndExitsWithTheError)
{
    // Holds the port for the whole test, so the program's own bind has to fail.
    nemra::test::TakenPort taken;
    ServeProcess serve(taken.address());
    ASSERT_TRUE(serve.started());
    // No signal is sent; the program must give up by itself.
    auto status = serve.exitWithin(60s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    const std::string log = serve.log();
    EXPECT_NE(log.find(" INFO starting "), std::string::npos) << log;
    // The starting line comes before the bind and is expected, but the log must not claim to be
    // listening on a port it never got.
    EXPECT_EQ(log.find("listening"), std::string::npos) << log;
    EXPECT_NE(log.find("nemra: listen tcp " + taken.address() + ": bind: address already in use\n"), std::string::npos) << log;
}
