#pragma once

#include <chrono>
#include <string>

namespace nemra::desktop
{

// True when a service of this program answers at the base address: GET /api/ping within a
// second whose body starts with "nemra", whatever the status.
bool ping(const std::string& base);

// Returns once ping stops answering, trying up to 80 times a quarter second apart: how a
// freshly updated program waits for the one it replaces.
void waitGone(const std::string& base, int tries = 80, std::chrono::milliseconds pause = std::chrono::milliseconds(250));

} // namespace nemra::desktop
