#include "swarm/swarm.h"

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nemra::test
{

LoopbackTracker::LoopbackTracker(int peerPort)
    : peerPort_(peerPort)
{
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below for announceUrl.
    addr.sin_port = 0;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0)
        return;
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this] { serve(); });
}

LoopbackTracker::~LoopbackTracker()
{
    thread_.request_stop();
    if (thread_.joinable())
        thread_.join();
    if (fd_ >= 0)
        close(fd_);
}

std::string LoopbackTracker::announceUrl() const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/announce";
}

void LoopbackTracker::serve()
{
    auto stop = thread_.get_stop_token();
    while (!stop.stop_requested())
    {
        pollfd p{fd_, POLLIN, 0};
        // The 100 ms limit bounds how long a stop request can go unnoticed, because accept itself
        // would block without end.
        if (poll(&p, 1, 100) <= 0)
            continue;
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0)
            continue;
        std::string req;
        char buf[2048];
        // Reads until the blank line that ends the request headers. One second of silence, an
        // error or a closed connection ends the wait, and the reply is sent even then.
        while (req.find("\r\n\r\n") == std::string::npos)
        {
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 1000) <= 0)
                break;
            const ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            req.append(buf, static_cast<std::size_t>(n));
        }
        // Compact peer list: 127.0.0.1 and the port, big-endian.
        const char peer[6] = {127, 0, 0, 1, static_cast<char>(peerPort_ >> 8), static_cast<char>(peerPort_ & 0xff)};
        // The explicit length 6 matters: the address holds zero bytes, at which a plain C string
        // would end. Port 6881, for example, becomes the bytes 26 and 225, since 26 * 256 + 225 =
        // 6881.
        const std::string body = "d8:intervali1800e5:peers6:" + std::string(peer, 6) + "e";
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        (void)!send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        close(c);
    }
}

} // namespace nemra::test
