/*
 * Checks the two steps that decide when uploading is on: summarizePeers reduces a peer list to
 * whether somebody wants data and how many are unchoked, and gateStep turns that summary and the
 * present state into the next state and the actions to take. The tables walk the gate from closed
 * to open, through closing, and back to closed.
 */
#include "engine/upload_gate.h"

#include <gtest/gtest.h>

namespace nemra::engine
{
namespace
{

TEST(UploadGate, WantedMeansAnInterestedPeerThatIsNoSeed)
{
    struct Case
    {
        std::vector<PeerView> peers;
        bool wanted;
        // Counts every peer that is not choked, whether or not it is interested or a seed: the
        // fourth row has two such peers although nobody wants data.
        int unchoked;
    } cases[] = {
        {{}, false, 0},
        {{{.interested = true, .seed = true, .choked = true}}, false, 0},
        {{{.interested = true, .seed = false, .choked = true}}, true, 0},
        {{{.interested = false, .seed = false, .choked = false}, {.interested = true, .seed = true, .choked = false}},
         false,
         2},
        {{{.interested = false, .seed = true, .choked = true}, {.interested = true, .seed = false, .choked = false}}, true, 1},
    };
    for (const auto& c : cases)
    {
        const auto s = summarizePeers(c.peers);
        EXPECT_EQ(s.wanted, c.wanted) << c.peers.size() << " peers";
        EXPECT_EQ(s.unchoked, c.unchoked) << c.peers.size() << " peers";
    }
}

TEST(UploadGate, OpensLimitsFirstAndClosesSlotsFirst)
{
    // The first flag is limitsOn, the second slotsOpen. Closing is the state between: slots are
    // shut, but the limits stay until the unchoked count is 0, since peers still unchoked could
    // otherwise upload without a limit.
    const GateState closed{false, false}, open{true, true}, closing{true, false};
    struct Case
    {
        const char* what;
        GateState now;
        PeerSummary peers;
        GateState next;
        bool applyLimits, openSlots, closeSlots, liftLimits;
    } cases[] = {
        {"closed, nobody wants", closed, {false, 0}, closed, false, false, false, false},
        {"closed, a leecher wants", closed, {true, 0}, open, true, true, false, false},
        // The limits again every round: torrents opened since have none.
        {"open, still wanted", open, {true, 3}, open, true, false, false, false},
        {"open, no longer wanted", open, {false, 3}, closing, false, false, true, false},
        {"closing, peers still unchoked", closing, {false, 2}, closing, false, false, false, false},
        {"closing, every peer choked", closing, {false, 0}, closed, false, false, false, true},
        // Wanted again before the limits were lifted: the slots must open again.
        {"closing, wanted again", closing, {true, 1}, open, true, true, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each row is a single step from a given state, so no row depends on the one before it.
        const GateStep step = gateStep(c.now, c.peers);
        EXPECT_EQ(step.next.limitsOn, c.next.limitsOn);
        EXPECT_EQ(step.next.slotsOpen, c.next.slotsOpen);
        EXPECT_EQ(step.applyLimits, c.applyLimits);
        EXPECT_EQ(step.openSlots, c.openSlots);
        EXPECT_EQ(step.closeSlots, c.closeSlots);
        EXPECT_EQ(step.liftLimits, c.liftLimits);
        // Nobody is ever unchoked without the limit on.
        EXPECT_TRUE(!step.next.slotsOpen || step.next.limitsOn);
    }
}

} // namespace
} // namespace nemra::engine
