/*
 * Returns a view into the caller's text, except for "2160p".
 */
#include "release/quality.h"

namespace nemra::release
{

std::string_view qualityLabel(std::string_view quality)
{
    return quality == "2160p" ? kQualityLabels[0] : quality;
}

} // namespace nemra::release
