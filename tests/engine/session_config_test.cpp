/*
 * Checks how sessionSettings turns the program's own Settings into a libtorrent settings pack, by
 * reading single entries back from the pack. One test covers the choice of transport for each
 * direction, the other the three upload modes: off, held back at first, and limited from the
 * start.
 */
#include "engine/session_config.h"

#include <string>

#include <gtest/gtest.h>

namespace lt = libtorrent;
using nemra::engine::sessionSettings;
using nemra::engine::Settings;

namespace
{

struct TransportCase
{
    std::string name;
    Settings settings;
    bool outgoingUtp;
    bool incomingUtp;
};

Settings with(bool utp, bool outgoingUtp)
{
    Settings s;
    s.utp = utp;
    s.outgoingUtp = outgoingUtp;
    return s;
}

} // namespace

// Outgoing connections start over TCP: a uTP attempt to a peer that refuses it holds the first
// byte back until the attempt times out. Peers may still come to us over uTP.
TEST(SessionSettings, OutgoingConnectionsUseTcpWhileUtpStaysOpenForIncoming)
{
    // The first row takes the default Settings, so changing a default shows up here. In the last
    // row the outgoing wish is set but has no effect, because utp off rules out both directions.
    const TransportCase cases[] = {
        {"as shipped", Settings{}, false, true},
        {"uTP off", with(false, false), false, false},
        {"outgoing uTP asked for", with(true, true), true, true},
        {"outgoing uTP without uTP", with(false, true), false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto sp = sessionSettings(c.settings);
        EXPECT_EQ(sp.get_bool(lt::settings_pack::enable_outgoing_utp), c.outgoingUtp);
        EXPECT_EQ(sp.get_bool(lt::settings_pack::enable_incoming_utp), c.incomingUtp);
        EXPECT_TRUE(sp.get_bool(lt::settings_pack::enable_outgoing_tcp));
        EXPECT_TRUE(sp.get_bool(lt::settings_pack::enable_incoming_tcp));
    }
}

TEST(SessionSettings, UploadIsOffAtZeroAndLimitedOnlyWhenAskedFromTheStart)
{
    Settings off;
    off.uploadKiB = 0;
    auto sp = sessionSettings(off);
    EXPECT_EQ(sp.get_int(lt::settings_pack::unchoke_slots_limit), 0);
    // Peers may fetch allowed-fast pieces even while choked, so zero unchoke slots alone would not
    // stop all upload.
    EXPECT_EQ(sp.get_int(lt::settings_pack::allowed_fast_set_size), 0);

    Settings gated; // the upload gate opens slots later
    gated.uploadKiB = 100;
    sp = sessionSettings(gated);
    EXPECT_EQ(sp.get_int(lt::settings_pack::unchoke_slots_limit), 0);
    // Zero means unlimited to libtorrent; it is the zero slots above that hold the upload back in
    // this mode.
    EXPECT_EQ(sp.get_int(lt::settings_pack::upload_rate_limit), 0);

    Settings atStart = gated;
    atStart.uploadLimitAtStart = true;
    sp = sessionSettings(atStart);
    EXPECT_EQ(sp.get_int(lt::settings_pack::upload_rate_limit), 100 * 1024);
    EXPECT_NE(sp.get_int(lt::settings_pack::unchoke_slots_limit), 0);
}
