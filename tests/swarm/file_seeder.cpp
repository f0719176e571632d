/*
 * Serves files on disk through a loopback libtorrent session: add() hashes them into a v1 torrent
 * and seeds it, and magnet() names this session as the peer to contact.
 */
#include "swarm/file_seeder.h"

#include <filesystem>

#include <libtorrent/create_torrent.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>

#include "swarm/swarm.h"

namespace nemra::test
{

namespace lt = libtorrent;

struct FileSeeder::Impl
{
    std::unique_ptr<lt::session> ses;
};

FileSeeder::FileSeeder()
    : impl_(std::make_unique<Impl>())
{
    impl_->ses = std::make_unique<lt::session>(lt::session_params(loopbackSessionSettings()));
}

FileSeeder::~FileSeeder() = default;

std::shared_ptr<const lt::torrent_info> FileSeeder::add(const std::string& path, int pieceLength)
{
    const std::filesystem::path p(path);
    lt::file_storage fs;
    lt::add_files(fs, p.string());
    lt::create_torrent ct(fs, pieceLength, lt::create_torrent::v1_only);
    // Names in the storage start at the last path component, so the root is the parent:
    // /m/film.mkv is stored as film.mkv under /m.
    lt::set_piece_hashes(ct, p.parent_path().string());
    std::vector<char> buf;
    lt::bencode(std::back_inserter(buf), ct.generate());
    auto ti = std::make_shared<lt::torrent_info>(buf, lt::from_span);
    lt::add_torrent_params atp;
    atp.ti = ti;
    atp.save_path = p.parent_path().string();
    // Skips the initial check, since the pieces have just been hashed from these same files.
    atp.flags |= lt::torrent_flags::seed_mode;
    impl_->ses->add_torrent(std::move(atp));
    return ti;
}

std::string FileSeeder::magnet(const lt::torrent_info& ti) const
{
    return lt::make_magnet_uri(ti) + "&x.pe=127.0.0.1:" + std::to_string(impl_->ses->listen_port());
}

int FileSeeder::port() const
{
    return impl_->ses->listen_port();
}

} // namespace nemra::test
