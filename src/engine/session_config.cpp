#include "engine/session_config.h"

#include <boost/asio/ip/address.hpp>

#include <libtorrent/alert.hpp>
#include <libtorrent/session.hpp>

namespace nemra::engine
{

namespace lt = libtorrent;

lt::settings_pack sessionSettings(const Settings& s)
{
    lt::settings_pack sp;
    sp.set_str(lt::settings_pack::listen_interfaces, s.listenInterfaces);
    sp.set_bool(lt::settings_pack::enable_upnp, false);
    sp.set_bool(lt::settings_pack::enable_natpmp, false);
    sp.set_bool(lt::settings_pack::enable_lsd, false);
    sp.set_bool(lt::settings_pack::enable_dht, s.dht);
    sp.set_bool(lt::settings_pack::enable_outgoing_utp, s.utp && s.outgoingUtp);
    sp.set_bool(lt::settings_pack::enable_incoming_utp, s.utp);
    sp.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, s.multipleConnectionsPerIp);
    // Only what the engine acts on; libtorrent's own log categories stay off.
    sp.set_int(lt::settings_pack::alert_mask, lt::alert_category::status | lt::alert_category::error |
                                                  lt::alert_category::storage | lt::alert_category::piece_progress);
    // A dropped piece alert would leave a piece unevictable; room for a few hundred MiB of them.
    sp.set_int(lt::settings_pack::alert_queue_size, 20000);
    // Files start at priority 0, so a torrent is "finished" as soon as its windows are in; the
    // default would then drop every seed.
    sp.set_bool(lt::settings_pack::close_redundant_connections, false);
    // The first outgoing connection waits for a tick: 100 ms instead of 500 ms to metadata.
    sp.set_int(lt::settings_pack::tick_interval, 100);
    // After a recheck the seeds must come back in a second, not the default minute.
    sp.set_int(lt::settings_pack::min_reconnect_time, 1);
    // Otherwise the download's ACK overhead is charged to the upload limiter.
    sp.set_bool(lt::settings_pack::rate_limit_ip_overhead, false);
    if (s.uploadKiB > 0 && s.uploadLimitAtStart)
        sp.set_int(lt::settings_pack::upload_rate_limit, s.uploadKiB * 1024);
    // Nobody is unchoked: no upload at all. With a limit the upload gate opens the slots only
    // while someone wants our data. A rate limit of 1 B/s would not do for "off": the limiter
    // counts protocol bytes and would starve our own handshakes.
    // Without allowed-fast pieces, choked peers get nothing either.
    if (!(s.uploadKiB > 0 && s.uploadLimitAtStart))
        sp.set_int(lt::settings_pack::unchoke_slots_limit, 0);
    sp.set_int(lt::settings_pack::allowed_fast_set_size, 0);
    return sp;
}

lt::ip_filter globalPeerClasses()
{
    lt::ip_filter classes;
    const std::uint32_t global = 1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id);
    classes.add_rule(boost::asio::ip::make_address("0.0.0.0"), boost::asio::ip::make_address("255.255.255.255"), global);
    classes.add_rule(boost::asio::ip::make_address("::"),
                     boost::asio::ip::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), global);
    return classes;
}

} // namespace nemra::engine
