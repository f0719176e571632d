/*
 * Joins two 32-bit random draws into one number, printed zero-padded to fixed width.
 */
#include "update/temp_name.h"

#include <random>

#include <fmt/format.h>

namespace nemra::update
{

std::string tempName()
{
    std::random_device rd;
    std::uint64_t r = (std::uint64_t{rd()} << 32) | rd();
    return fmt::format(".nemra-update-{:016x}", r);
}

} // namespace nemra::update
