/*
 * Lifts the open file limit through getrlimit and setrlimit; an unreadable limit or one already at
 * its maximum is left alone, and a refused raise is just logged.
 */
#include "server/descriptor_limit.h"

#include <sys/resource.h>

#include "core/log.h"

namespace nemra::server
{

void raiseDescriptorLimit()
{
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max)
        return;
    rlim_t was = lim.rlim_cur;
    lim.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0)
        log::warn("can't raise the open file limit", {{"limit", static_cast<unsigned long long>(was)}});
}

} // namespace nemra::server
