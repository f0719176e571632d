#pragma once

namespace nemra::server
{

// Raises this process's soft limit on open descriptors to the hard limit. Many systems still
// start programs at 1,024, which a few hundred streams, peers and cached files reach; the
// service's own cap on connections then scales with what is allowed.
void raiseDescriptorLimit();

} // namespace nemra::server
