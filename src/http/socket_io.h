#pragma once

#include <utility> // Boost 1.74's Asio needs it ahead of itself under C++20 and later

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace nemra::http
{

// strerror's text with Go's lower-case first letter ("address already in use").
std::string errnoText(int err);

// A blocking socket as Beast's synchronous reader wants it, with an optional deadline that
// bounds every read.
struct SocketStream
{
    using Clock = std::chrono::steady_clock;

    int fd;
    std::optional<Clock::time_point> deadline;

    // One read into the first non-empty buffer; timed_out once the deadline has passed.
    std::size_t readInto(void* data, std::size_t size, boost::system::error_code& ec);

    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec)
    {
        ec = {};
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it)
            if (boost::asio::mutable_buffer mb(*it); mb.size() > 0)
                return readInto(mb.data(), mb.size(), ec);
        return 0;
    }

    template <class MutableBufferSequence>
    std::size_t read_some(const MutableBufferSequence& buffers)
    {
        boost::system::error_code ec;
        std::size_t n = read_some(buffers, ec);
        if (ec)
            throw boost::system::system_error(ec);
        return n;
    }
};

// Sends everything or fails (false) on the first error; never raises SIGPIPE.
bool sendAll(int fd, std::vector<iovec> iov);
bool sendAll(int fd, std::string_view a, std::string_view b = {});

// Half-closes and reads what the client still sends for a moment, so that the kernel does not
// answer unread input with a reset that would destroy the error reply before it is read.
void lingerClose(int fd);

// The peer's IP address as text, IPv4-mapped addresses as IPv4, with a zone for link-local IPv6.
std::string peerAddress(const sockaddr_storage& sa);

// No Nagle delay, and keep-alive probes for peers that vanish without closing.
void tuneConnection(int fd);

} // namespace nemra::http
