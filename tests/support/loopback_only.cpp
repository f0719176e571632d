/*
 * Puts the calling process into a fresh network namespace and raises the loopback interface there,
 * returning an empty string on success or the step that failed with its errno text.
 */
#include "support/loopback_only.h"

#include <cerrno>
#include <cstring>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nemra::test
{

std::string isolateToLoopback()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string("socket: ") + std::strerror(errno);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    std::string err;
    if (::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0)
        err = std::string("reading the loopback flags: ") + std::strerror(errno);
    else
    {
        // A new namespace starts with its loopback down; the flags read above are kept and these
        // added.
        ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
        if (::ioctl(fd, SIOCSIFFLAGS, &ifr) != 0)
            err = std::string("bringing the loopback up: ") + std::strerror(errno);
    }
    ::close(fd);
    return err;
}

} // namespace nemra::test
