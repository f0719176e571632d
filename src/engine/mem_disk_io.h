#pragma once

#include <utility> // before any Boost.Asio header (g++ 12)

#include <memory>

#include <libtorrent/disk_interface.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/session_params.hpp>

namespace nemra::engine
{

class MemStore;

// libtorrent's disk subsystem backed by the MemStore: every torrent's pieces live in memory,
// nothing ever touches the disk (no part files, no resume data).
libtorrent::disk_io_constructor_type memDiskConstructor(std::shared_ptr<MemStore> store);

} // namespace nemra::engine
