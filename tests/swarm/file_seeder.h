#pragma once

#include <memory>
#include <string>

#include <libtorrent/torrent_info.hpp>

namespace nemra::test
{

// Seeds real files from a folder with libtorrent's own disk storage on 127.0.0.1, for content
// a player must decode (the generated swarm's bytes are a pattern, not media).
class FileSeeder
{
public:
    FileSeeder();
    ~FileSeeder();
    // A torrent of one file, or of a folder's files, seeded from the file's parent folder.
    std::shared_ptr<const libtorrent::torrent_info> add(const std::string& path, int pieceLength = 256 * 1024);
    [[nodiscard]] std::string magnet(const libtorrent::torrent_info& ti) const;
    [[nodiscard]] int port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace nemra::test
