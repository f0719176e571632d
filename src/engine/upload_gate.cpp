/*
 * Pure decisions for the upload gate: peer views shrink to a summary, which together with the
 * caller's current state gives the next step; nothing is remembered here between calls.
 */
#include "engine/upload_gate.h"

namespace nemra::engine
{

PeerSummary summarizePeers(const std::vector<PeerView>& peers)
{
    PeerSummary s;
    for (const auto& p : peers)
    {
        if (p.interested && !p.seed)
            s.wanted = true;
        if (!p.choked)
            ++s.unchoked;
    }
    return s;
}

GateStep gateStep(GateState now, PeerSummary peers)
{
    GateStep step;
    step.next = now;
    if (peers.wanted)
    {
        step.applyLimits = true;
        step.openSlots = !now.slotsOpen;
        step.next = {true, true};
    }
    else if (now.slotsOpen)
    {
        // The limits stay on this round; a later one lifts them.
        step.closeSlots = true;
        step.next.slotsOpen = false;
    }
    else if (now.limitsOn && peers.unchoked == 0)
    {
        step.liftLimits = true;
        step.next.limitsOn = false;
    }
    return step;
}

} // namespace nemra::engine
