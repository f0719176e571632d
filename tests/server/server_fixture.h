#pragma once

#include "server/server.h"

namespace nemra::test
{

// Service options for tests: a catalog database shared by the whole test process (laid out once),
// an engine on loopback without DHT, and no background tasks reaching out.
server::ServerOptions testServerOptions();

} // namespace nemra::test
