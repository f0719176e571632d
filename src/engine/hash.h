#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <libtorrent/info_hash.hpp>
#include <libtorrent/sha1_hash.hpp>

namespace nemra::engine
{

// The engine's key of a torrent, also its name in text: the v1 info-hash when the torrent has
// one, else its v2 hash cut to 20 bytes (libtorrent's own short form of a v2 hash). libtorrent
// itself prefers the v2 hash once a hybrid torrent's metadata is in, so never take its
// get_best() for a name. A v2 magnet of a hybrid torrent is named by the cut v2 hash until the
// metadata shows the v1 hash.
using TorrentKey = libtorrent::sha1_hash;
TorrentKey torrentKey(const libtorrent::info_hash_t& ih);

// A torrent's name everywhere: 40 hex digits, accepted in either case.
std::optional<libtorrent::sha1_hash> parseHash(std::string_view hex);

// 40 lower-case hex digits.
std::string hashText(const libtorrent::sha1_hash& h);

} // namespace nemra::engine
