#pragma once

#include <string_view>

namespace nemra::update
{

// The public half of the key that signs release archives (tools/release-sign.sh). Only an
// archive signed with its private half is ever unpacked; that half is kept off the repository.
inline constexpr std::string_view kReleasePublicKey = "-----BEGIN PUBLIC KEY-----\n"
                                                      "MCowBQYDK2VwAyEAOkfmzBMrlBCZqYVN6oUSD6dLELtMh9g717RMwKDVAl4=\n"
                                                      "-----END PUBLIC KEY-----\n";

} // namespace nemra::update
