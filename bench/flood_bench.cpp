// Ping latency and memory of a running service while a crowd of clients stalls: some send their
// headers a line at a time, others declare a body and never finish it. Closed stallers are
// reopened, so the pressure holds for the whole run. Loopback only; ends by itself.
//
// usage: flood_bench PORT PID [SLOW_HEADERS] [STALLED_BODIES] [SECONDS]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Blocking connect to the loopback address. The caller owns the descriptor returned and must close
// it; on -1 nothing is left open.
int connectTo(std::uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    {
        ::close(fd);
        return -1;
    }
    // Sends small writes at once, so a single header line isn't held back until earlier data is
    // acknowledged.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One non-blocking attempt, true only when the kernel took the whole string; a full buffer or a
// partial send gives false and isn't retried. MSG_NOSIGNAL turns a write to a closed connection
// into an error instead of a signal that would end the bench.
bool sendAll(int fd, const std::string& s)
{
    return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(s.size());
}

// True when the server has closed (or answered and closed) the connection.
bool ended(int fd)
{
    char buf[512];
    // Reads and drops whatever the server sent, because the close only shows once the waiting
    // bytes are gone. EAGAIN means the connection is open but quiet; other errors, such as a
    // reset, count as ended.
    for (;;)
    {
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0)
            return true;
        if (n < 0)
            return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

// One slot of the crowd. The kind stays fixed for the run, while the descriptor and line count
// start over with each reopening; fd is -1 while there is no connection.
struct Staller
{
    int fd = -1;
    bool body = false;
    int lines = 0;
};

// Stops before the empty line that ends the headers, so the server has to keep waiting for more of
// them.
const std::string kSlowStart = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n";
// Headers are complete here, but only 9 of the 1000 declared body bytes follow, and the rest never
// comes.
const std::string kBodyStart =
    "POST /api/progress HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Nemra: 1\r\nContent-Type: application/json\r\n"
    "Content-Length: 1000\r\n\r\n{\"hash\":\"";

// Overwrites the descriptor, so an old one must be closed first. False can also mean connected but
// not fully sent: the descriptor is then kept, and main's loop judges it through ended().
bool open(Staller& s, std::uint16_t port)
{
    s.fd = connectTo(port);
    s.lines = 0;
    return s.fd >= 0 && sendAll(s.fd, s.body ? kBodyStart : kSlowStart);
}

struct Sample
{
    long rssKiB = 0;
    long threads = 0;
};

// Reads the kernel's status text for the process. If it can't be opened, both figures stay 0.
Sample sampleProcess(int pid)
{
    Sample s;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key)
    {
        if (key == "VmRSS:")
            in >> s.rssKiB;
        else if (key == "Threads:")
            in >> s.threads;
        // Drops the rest of the line so the next key is read from a line start: after "VmRSS:" and
        // its number, the trailing "kB" goes here.
        std::string rest;
        std::getline(in, rest);
    }
    return s;
}

// One GET /api/ping on a fresh connection, as a window or a player that just connected; the time
// from connect to the whole reply, or a negative value when it failed.
double pingMs(std::uint16_t port)
{
    auto start = Clock::now();
    int fd = connectTo(port);
    if (fd < 0)
        return -1;
    std::string req = "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string got;
    bool ok = ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size());
    while (ok)
    {
        // The five seconds bound each wait for more data, not the reply as a whole.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
        {
            ok = false;
            break;
        }
        char buf[1024];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // The request asks for the connection to be closed, so end of stream marks the end of the
        // reply. An error also lands here; the content check below then decides.
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The blank line before the word ties it to the header end, so the body must be exactly that
    // word.
    if (!ok || !got.starts_with("HTTP/1.1 200 ") || !got.ends_with("\r\n\r\nnemra"))
        return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Nearest rank, with p from 0 to 1. The vector is a copy, so sorting leaves the caller's order
// alone. For five values, p = 0.5 gives 0.5 * 4 + 0.5 = 2.5, cut to index 2, the middle one.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: %s PORT PID [SLOW_HEADERS] [STALLED_BODIES] [SECONDS]\n", argv[0]);
        return 2;
    }
    auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    int pid = std::atoi(argv[2]);
    int slowHeaders = argc > 3 ? std::atoi(argv[3]) : 2000;
    int stalledBodies = argc > 4 ? std::atoi(argv[4]) : 2000;
    int seconds = std::clamp(argc > 5 ? std::atoi(argv[5]) : 20, 1, 300);

    // Thousands of sockets: more than the usual soft limit of 1,024.
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    // A process may raise its soft limit up to the hard one without privileges. The limit is then
    // read back, so the check below uses what is really in force.
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    ::getrlimit(RLIMIT_NOFILE, &lim);
    // The 64 spare cover the standard streams, the ping connection and the status file; the
    // defaults need 2000 + 2000 + 64 = 4064.
    auto need = static_cast<rlim_t>(slowHeaders + stalledBodies + 64);
    if (lim.rlim_cur < need)
    {
        std::fprintf(stderr, "flood: the descriptor limit %llu is below the %llu needed\n",
                     static_cast<unsigned long long>(lim.rlim_cur), static_cast<unsigned long long>(need));
        return 1;
    }

    // Taken before the first staller connects, as the baseline for the peak.
    Sample idle = sampleProcess(pid);
    std::vector<Staller> stallers(static_cast<std::size_t>(slowHeaders + stalledBodies));
    for (std::size_t i = 0; i < stallers.size(); ++i)
        stallers[i].body = i >= static_cast<std::size_t>(slowHeaders);
    auto openStart = Clock::now();
    int opened = 0;
    for (Staller& s : stallers)
        opened += open(s, port) ? 1 : 0;
    double openSecs = std::chrono::duration<double>(Clock::now() - openStart).count();

    // The only state both threads touch while running. The latencies and the failure count belong
    // to the pinger until join(), so they need no lock.
    std::atomic<bool> done{false};
    std::vector<double> latencies;
    int pingFailures = 0;
    std::thread pinger(
        [&]
        {
            while (!done.load())
            {
                double ms = pingMs(port);
                if (ms < 0)
                    ++pingFailures;
                else
                    latencies.push_back(ms);
                std::this_thread::sleep_for(20ms);
            }
        });

    Sample peak = sampleProcess(pid);
    long reopened = 0;
    auto until = Clock::now() + std::chrono::seconds(seconds);
    auto nextLine = Clock::now() + 2s;
    while (Clock::now() < until)
    {
        std::this_thread::sleep_for(250ms);
        bool lineDue = Clock::now() >= nextLine;
        // Steps from the planned time, not from now, so slow passes don't stretch the two-second
        // rhythm.
        if (lineDue)
            nextLine += 2s;
        for (Staller& s : stallers)
        {
            if (s.fd >= 0 && !ended(s.fd))
            {
                // The result is ignored: if the server has closed the connection, ended() finds
                // out on a later pass. No empty line is ever sent, so the headers stay unfinished.
                if (lineDue && !s.body)
                    sendAll(s.fd, "X-Slow-" + std::to_string(s.lines++) + ": 1\r\n");
                continue;
            }
            if (s.fd >= 0)
                ::close(s.fd);
            ++reopened;
            open(s, port);
        }
        Sample now = sampleProcess(pid);
        peak.rssKiB = std::max(peak.rssKiB, now.rssKiB);
        peak.threads = std::max(peak.threads, now.threads);
    }
    done = true;
    // Must come before the latencies are read, as the pinger may still be adding one.
    pinger.join();
    for (Staller& s : stallers)
        if (s.fd >= 0)
            ::close(s.fd);

    std::printf("flood: %d slow-header and %d stalled-body connections (%d opened in %.2f s, %ld reopened after "
                "the service closed them), %d s\n",
                slowHeaders, stalledBodies, opened, openSecs, reopened, seconds);
    std::printf("flood: ping from a fresh connection: %zu answered, %d failed; p50 %.2f ms, p99 %.2f ms, max %.2f ms "
                "(target p99 < 50 ms)\n",
                latencies.size(), pingFailures, percentile(latencies, 0.50), percentile(latencies, 0.99),
                percentile(latencies, 1.0));
    std::printf("flood: service RSS %.1f MiB idle, %.1f MiB peak (target < 300 MiB); threads %ld idle, %ld peak\n",
                static_cast<double>(idle.rssKiB) / 1024, static_cast<double>(peak.rssKiB) / 1024, idle.threads, peak.threads);
    // Resident memory is in KiB, so the limit is 300 * 1024 = 307200. The verdict is only printed;
    // the exit code doesn't carry it.
    bool met = pingFailures == 0 && percentile(latencies, 0.99) < 50 && peak.rssKiB < 300 * 1024;
    std::printf("flood: %s\n", met ? "targets met" : "TARGETS MISSED");
    return 0;
}
