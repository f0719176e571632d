#pragma once

#include <cstddef>
#include <cstdint>

namespace nemra::text::detail
{

// Code points first, first+stride, ... last lower-case to cp + delta.
struct LowerRun
{
    char32_t first;
    char32_t last;
    std::int32_t delta;
    std::int32_t stride;
};

struct CodeRange
{
    char32_t lo;
    char32_t hi;
};

// Sorted by first / lo, non-overlapping.
extern const LowerRun kLowerRuns[];
extern const std::size_t kLowerRunCount;
extern const CodeRange kLetterRanges[];
extern const std::size_t kLetterRangeCount;
extern const CodeRange kDigitRanges[];
extern const std::size_t kDigitRangeCount;

} // namespace nemra::text::detail
