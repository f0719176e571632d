#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <libtorrent/sha1_hash.hpp>

namespace nemra::engine
{

// A torrent's name everywhere: 40 hex digits, accepted in either case.
std::optional<libtorrent::sha1_hash> parseHash(std::string_view hex);

// 40 lower-case hex digits.
std::string hashText(const libtorrent::sha1_hash& h);

} // namespace nemra::engine
