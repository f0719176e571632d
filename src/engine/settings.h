#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace nemra::engine
{

// What the engine needs from the service's configuration; the server maps its Config onto this
// so the engine does not depend on the config module. The last group only exists for tests and
// benchmarks on loopback.
struct Settings
{
    std::int64_t cacheMB = 1024;
    std::int64_t readaheadMB = 256;
    int uploadKiB = 100;
    int idleDropSecs = 300;
    std::vector<std::string> extraTrackers;

    std::chrono::milliseconds metadataTimeout{90'000};
    std::chrono::milliseconds reapInterval{5'000};
    std::string listenInterfaces = "0.0.0.0:0,[::]:0";
    bool dht = true;
    // uTP for incoming connections: peers behind a NAT reach us over it.
    bool utp = true;
    // Outgoing connections go over TCP. With uTP first, a peer that does not speak it (many
    // seedboxes turn it off) is tried over TCP only once the uTP attempt has timed out, about 4 s
    // later, and the viewer waits that long for the first byte; on loopback the TCP connection
    // also carries several times the throughput.
    bool outgoingUtp = false;
    bool multipleConnectionsPerIp = false;
    // Benchmark comparison only: the session-wide limiter from the start instead of per-torrent
    // limits that are on only while some peer wants our data.
    bool uploadLimitAtStart = false;
};

} // namespace nemra::engine
