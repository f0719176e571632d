#pragma once

#include <string>

namespace nemra::test
{

// Moves the calling process (and every child it starts afterwards) into a network namespace of
// its own with only the loopback interface up, so a real program under test (with DHT, local
// peer discovery and port mapping on, as it ships) can't reach anything but this machine.
// Needs root, as the tests and CI run; gives the reason when it can't.
[[nodiscard]] std::string isolateToLoopback();

} // namespace nemra::test
