#pragma once

#include <string>

#include "core/error.h"

namespace nemra::desktop
{

// The Russian message the viewer sees for an error, chosen by phrases in its text (any letter
// case), the first matching row winning; logs the error itself as a warning.
std::string human(const Error& e);

} // namespace nemra::desktop
