#pragma once

#include <string>
#include <string_view>

namespace nemra::catalog
{

// The search form of a text: lower case, "ё" as "е", every run of characters that are neither
// letters nor decimal digits as one blank, no blanks at the ends. Stored search names and
// queries both go through it, so that the two sides meet; release-name comparison uses it too.
std::string normalize(std::string_view text);

} // namespace nemra::catalog
