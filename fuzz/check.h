#pragma once

#include <cstdio>
#include <cstdlib>

namespace nemra::fuzz
{

// A broken invariant is a finding like a crash: libFuzzer saves the input that made it.
inline void require(bool ok, const char* what)
{
    if (ok)
        return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

} // namespace nemra::fuzz
