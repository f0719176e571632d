#pragma once

#include <string_view>

#include "core/error.h"

namespace nemra::update
{

// Checks a detached Ed25519 signature (64 raw bytes) of data against a public key in PEM. A key
// of any other kind is refused, so a swapped-in key type can't weaken the check.
Result<void> verifySignature(std::string_view publicKeyPem, std::string_view data, std::string_view signature);

} // namespace nemra::update
