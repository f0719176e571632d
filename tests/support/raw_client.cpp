/*
 * Speaks HTTP/1.x to a loopback server over a bare blocking socket and parses the reply by hand.
 * Received bytes pass through one buffer: fill() appends what arrives, and line(), read() and
 * readUpTo() cut from its front, so bytes past the current response stay for the next call. Public
 * reads turn their timeout into one absolute deadline shared by the waits inside. Apart from that,
 * TakenPort occupies a port.
 */
#include "support/raw_client.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nemra::test
{

using Clock = std::chrono::steady_clock;

RawConn::RawConn(std::uint16_t port)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    {
        ::close(fd_);
        // -1 is the mark for "no socket" that connected(), close(), reset() and fill() test.
        fd_ = -1;
    }
}

RawConn::~RawConn()
{
    close();
}

void RawConn::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second close, such as the destructor's, do nothing instead of closing a number that
    // now belongs to another socket.
    fd_ = -1;
}

void RawConn::reset()
{
    if (fd_ < 0)
        return;
    // Lingering for zero seconds makes the close send a reset and discard unsent data, so it must
    // be set first.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
}

bool RawConn::send(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        // The kernel may take part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error instead of a SIGPIPE that kills the test.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// One wait and one recv. False means deadline, end or error; eof_ tells a finished connection from
// a mere timeout.
bool RawConn::fill(Clock::time_point until)
{
    if (eof_ || fd_ < 0)
        return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    // A negative value would make poll() wait forever.
    if (left <= 0)
        return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0)
        return false;
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0)
    {
        eof_ = true;
        return false;
    }
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> RawConn::line(Clock::time_point until)
{
    for (;;)
    {
        // Searching before reading returns a buffered line even after the peer has closed.
        auto pos = buf_.find("\r\n");
        if (pos != std::string::npos)
        {
            std::string l = buf_.substr(0, pos);
            buf_.erase(0, pos + 2);
            return l;
        }
        if (!fill(until))
            return std::nullopt;
    }
}

std::optional<RawResponse> RawConn::read(bool headOnly, std::chrono::milliseconds timeout)
{
    auto until = Clock::now() + timeout;
    RawResponse r;
    auto status = line(until);
    // "HTTP/1.1 200" has 12 characters, the code being the three from offset 9.
    if (!status || status->size() < 12 || !status->starts_with("HTTP/1."))
        return std::nullopt;
    r.status = std::stoi(status->substr(9, 3));
    for (;;)
    {
        auto l = line(until);
        if (!l)
            return std::nullopt;
        if (l->empty())
            break;
        auto colon = l->find(':');
        if (colon == std::string::npos)
            return std::nullopt;
        std::string name = l->substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = l->substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        r.headers[name] = value;
    }
    // These carry no body, so waiting for one would run into the timeout.
    if (headOnly || r.status == 204 || r.status == 304 || r.status < 200)
        return r;
    if (r.header("transfer-encoding") == "chunked")
    {
        for (;;)
        {
            auto sizeLine = line(until);
            if (!sizeLine)
                return std::nullopt;
            // Hexadecimal; parsing stops at the first other character, so "1a;x" gives 26.
            std::size_t size = std::stoul(*sizeLine, nullptr, 16);
            // The two extra bytes are the CRLF after the chunk's data.
            while (buf_.size() < size + 2)
                if (!fill(until))
                    return std::nullopt;
            r.body += buf_.substr(0, size);
            buf_.erase(0, size + 2);
            if (size == 0)
                return r;
        }
    }
    if (r.headers.contains("content-length"))
    {
        std::size_t size = std::stoul(r.header("content-length"));
        while (buf_.size() < size)
            if (!fill(until))
                return std::nullopt;
        r.body = buf_.substr(0, size);
        buf_.erase(0, size);
        return r;
    }
    // Without a length the body runs until the close; a timeout also ends it and returns what
    // came.
    while (fill(until))
    {
    }
    r.body = std::move(buf_);
    buf_.clear();
    return r;
}

std::string RawConn::readUpTo(std::size_t n, std::chrono::milliseconds timeout)
{
    auto until = Clock::now() + timeout;
    while (buf_.size() < n && fill(until))
    {
    }
    std::string out = buf_.substr(0, std::min(n, buf_.size()));
    buf_.erase(0, out.size());
    return out;
}

bool RawConn::closedWithin(std::chrono::milliseconds timeout)
{
    auto until = Clock::now() + timeout;
    while (!eof_)
    {
        buf_.clear();
        // fill() sets eof_ in the same call that returns false, so eof_ must be looked at again
        // here.
        if (!fill(until) && !eof_)
            return false;
    }
    return true;
}

std::optional<RawResponse> fetch(std::uint16_t port, const std::string& method, const std::string& target,
                                 const std::string& extraHeaders)
{
    RawConn c(port);
    if (!c.connected())
        return std::nullopt;
    // extraHeaders must hold whole lines, each ending in CRLF.
    c.send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "Connection: close\r\n\r\n");
    return c.read(method == "HEAD");
}

TakenPort::TakenPort()
{
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 in sa, so the kernel picks a free one, which getsockname() then reports.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 1) != 0)
        throw std::runtime_error("can't hold a loopback port");
    socklen_t len = sizeof sa;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    address_ = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
}

TakenPort::~TakenPort()
{
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace nemra::test
