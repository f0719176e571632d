#pragma once

#include <vector>

namespace nemra::engine
{

// A rate limiter on a torrent also meters our own request messages, handing out quota once per
// tick: with it, a seek waits ticks for its requests and the download tops out near limit / 17
// bytes per 16 KiB block. So with an upload limit the per-torrent limits are on only while some
// peer wants our data, and the session's unchoke slots open only while the limits hold.

// What the gate looks at of one peer connection.
struct PeerView
{
    bool interested = false; // the peer wants pieces we have
    bool seed = false;
    bool choked = true; // we choke it
};

// What the gate looks at of all connections.
struct PeerSummary
{
    bool wanted = false; // a peer that is no seed wants our data
    int unchoked = 0;
};

PeerSummary summarizePeers(const std::vector<PeerView>& peers);

struct GateState
{
    bool limitsOn = false;  // every torrent carries the upload limit
    bool slotsOpen = false; // the session unchokes peers
};

// One round of the gate, in the order to apply: limits on, then slots open (so nobody is unchoked
// before the limit holds); closing goes the other way round, lifting the limits only once every
// peer is choked again.
struct GateStep
{
    GateState next;
    bool applyLimits = false; // (again) on every torrent: new torrents need it too
    bool openSlots = false;
    bool closeSlots = false;
    bool liftLimits = false;
};

GateStep gateStep(GateState now, PeerSummary peers);

// Unchoke slots while the gate is open.
inline constexpr int gateSlots = 8;

} // namespace nemra::engine
