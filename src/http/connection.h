#pragma once

#include <memory>
#include <string>

#include "http/connection_set.h"
#include "http/message.h"
#include "http/transport.h"

namespace nemra::http
{

// What every connection of a listener shares; kept alive by the connections' threads, which
// may outlive the listener by a moment.
struct ConnectionShared
{
    TransportOptions options;
    Handler handler;
    std::shared_ptr<ConnectionSet> connections;
};

// Serves requests on an admitted connection until the client or the listener ends it, then
// releases and closes the socket. Runs on the connection's own thread.
void serveConnection(const std::shared_ptr<const ConnectionShared>& shared, int fd, const std::string& remote);

} // namespace nemra::http
