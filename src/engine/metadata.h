#pragma once

#include <string>
#include <vector>

#include <libtorrent/download_priority.hpp>
#include <libtorrent/torrent_info.hpp>

#include "engine/types.h"

namespace nemra::engine
{

// The torrent's file list under `hash`. Pad files (zeros that align hybrid and v2 torrents' files
// to pieces) are left out; ids stay libtorrent's file indexes.
TorrentInfo describeTorrent(const std::string& hash, const libtorrent::torrent_info& ti);

// A file a reader may open: in range and no pad file.
bool streamableFile(const libtorrent::torrent_info& ti, int file);

// The priorities right after the metadata: only the first piece of the largest file (where a
// player looks first) stays wanted, at a low priority below every reader window.
std::vector<libtorrent::download_priority_t> headPriorities(const libtorrent::torrent_info& ti);

} // namespace nemra::engine
